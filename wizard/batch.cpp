#include "wizard/batch.h"

#include "kit/contract.h"

namespace qm {

std::wstring quoteForBatch(const std::wstring& name) {
    std::wstring out = L"\"";
    for (wchar_t c : name) {
        out += c;
        if (c == L'%') out += L'%';
    }
    out += L'"';
    return out;
}

std::wstring composeCommandLine(const std::wstring& image, const std::wstring& patch) {
    return std::wstring(kit::kToolName) + L" " + quoteForBatch(image) + L" " + quoteForBatch(patch);
}

std::wstring batchStartCommandLine() {
    // ".\" pins the file to the working directory: the interpreter must not
    // look for a file of that name anywhere else.
    return std::wstring(L"cmd.exe /V:OFF /C .\\") + kit::kBatchFileName;
}

bool fitsInQuotes(const std::wstring& name) {
    // A quote would end the argument early, and a line break would start a
    // new command: neither may reach the batch line.
    for (wchar_t c : name)
        if (c == L'"' || c < 0x20 || c == 0x7F) return false;
    return !name.empty();
}

std::wstring toolMissingText(const std::vector<std::wstring>& searched, size_t shown) {
    std::wstring text = std::wstring(kit::kToolName) +
                        L" was not found, so the patch was not started. The wizard looked for it "
                        L"where the command interpreter would:\n";
    for (size_t i = 0; i < searched.size() && i < shown; ++i)
        text += L"\n    " + searched[i] + (i == 0 ? L"  (the working folder)" : L"");
    if (searched.size() > shown)
        text += L"\n    ... and " + std::to_wstring(searched.size() - shown) + L" more folders";
    text += L"\n\nPut " + std::wstring(kit::kToolName) +
            L" into the working folder, beside the image, and press Patch again. " +
            kit::kBatchFileName + L" is written and runs the tool once it is there.";
    return text;
}

std::wstring PatchLauncher::batchSafeName(const std::wstring& name) const {
    std::string bytes;
    if (fitsInQuotes(name) && system_.toBatchCodePage(name, bytes)) return name;
    std::wstring alias = system_.shortName(name);
    if (!alias.empty()) {
        // Lower case like a name taken from the lists, so that the batch line
        // reads the same whichever form a name took.
        alias = system_.toLower(alias);
        if (fitsInQuotes(alias) && system_.toBatchCodePage(alias, bytes)) return alias;
    }
    return std::wstring();
}

PatchResult PatchLauncher::patch(const std::wstring& imageField, const std::wstring& patchField,
                                 const std::function<void(const std::wstring&)>& setCommandField) {
    PatchResult result;
    if (started_ && system_.isRunning(last_)) {
        result.outcome = PatchOutcome::StillRunning;
        return result;
    }

    const std::wstring image = batchSafeName(imageField);
    const std::wstring patch = batchSafeName(patchField);
    if (image.empty() || patch.empty()) {
        result.outcome = PatchOutcome::Unrepresentable;
        result.fileName = image.empty() ? imageField : patchField;
        return result;
    }

    const std::wstring line = composeCommandLine(image, patch);
    setCommandField(line);

    std::string bytes;
    system_.toBatchCodePage(line, bytes);  // every piece was checked above
    bytes += "\r\n";
    if (ErrorCode e = system_.replaceFile(kit::kBatchFileName, bytes)) {
        result.outcome = PatchOutcome::WriteFailed;
        result.error = e;
        return result;
    }

    ProcessStart start;
    start.program = system_.systemDirectory() + L"\\cmd.exe";
    start.commandLine = batchStartCommandLine();
    start.environment.emplace_back(kit::kPauseVariableW, kit::kPauseOnW);
    start.appendToPath = system_.programDirectory();
    // Without the tool the interpreter's window would only flash its
    // complaint and close: say so here instead, and start nothing.
    ProgramSearch tool = system_.findProgram(kit::kToolName, start.appendToPath);
    if (tool.found.empty()) {
        result.outcome = PatchOutcome::ToolMissing;
        result.searched = std::move(tool.folders);
        return result;
    }
    ProcessId id = 0;
    if (ErrorCode e = system_.startProcess(start, id)) {
        result.outcome = PatchOutcome::StartFailed;
        result.error = e;
        return result;
    }
    started_ = true;
    last_ = id;
    result.outcome = PatchOutcome::Started;
    return result;
}

}  // namespace qm
