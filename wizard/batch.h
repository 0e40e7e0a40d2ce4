// The Patch command: the tool's command line, the one-line batch file that
// holds it, and the start of that batch file.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "system/system.h"

namespace qm {

// A file name as one argument of a batch line: in double quotes, with every
// percent sign doubled so that the interpreter hands it on literally.
std::wstring quoteForBatch(const std::wstring& name);

// True when the name can stand inside double quotes on a batch line as it
// is: no quote, no line break or other control character.
bool fitsInQuotes(const std::wstring& name);

// "ApplyPPF.exe "<image>" "<patch>"".
std::wstring composeCommandLine(const std::wstring& image, const std::wstring& patch);

// The command line that starts the working directory's batch file through
// the interpreter, with delayed expansion off so that '!' stays literal.
std::wstring batchStartCommandLine();

enum class PatchOutcome {
    Started,          // batch file written and started
    StillRunning,     // the batch of an earlier press still runs: nothing done
    Unrepresentable,  // a name cannot be written safely into the batch: nothing done
    WriteFailed,      // the batch file could not be written: nothing started
    ToolMissing,      // written, but the interpreter would not find the tool: not started
    StartFailed,      // written, but the interpreter could not be started
};

struct PatchResult {
    PatchOutcome outcome = PatchOutcome::Started;
    ErrorCode error = 0;        // for WriteFailed and StartFailed
    std::wstring fileName;      // for Unrepresentable: the name at fault
    std::vector<std::wstring> searched;  // for ToolMissing: the folders looked in
};

// What the wizard says when the tool is missing: that it was not found, the
// folders it was looked for in (at most `shown` of them, then how many more),
// and what to do.
std::wstring toolMissingText(const std::vector<std::wstring>& searched, size_t shown = 12);

// Runs the Patch command. Keeps the process of its last start so that a
// batch file is never rewritten while an interpreter may still read it.
class PatchLauncher {
public:
    explicit PatchLauncher(System& system) : system_(system) {}

    // `setCommandField` receives the command line as it goes into the batch
    // file, before the file is written.
    PatchResult patch(const std::wstring& imageField, const std::wstring& patchField,
                      const std::function<void(const std::wstring&)>& setCommandField);

private:
    // The name as the batch file can carry it: itself, or its short alias
    // when the code page lacks one of its characters or it holds a quote or
    // a control character. Empty when neither works.
    std::wstring batchSafeName(const std::wstring& name) const;

    System& system_;
    bool started_ = false;
    ProcessId last_ = 0;
};

}  // namespace qm
