// One execution of MakePPF past its command line: the patch's options, the
// two images, the patch written whole beside its final name and read back,
// then moved over it, and the notes on what it holds.
#pragma once

#include <memory>
#include <string>

#include "makeppf/make_command.h"
#include "ppf/make.h"
#include "ppfcli/tool_platform.h"

namespace makeppf {

class MakeSession {
public:
    MakeSession(ppfcli::ToolPlatform& platform, const MakeCommand& command)
        : platform_(platform), command_(command) {}
    int make();

private:
    void error(const std::string& text) { platform_.err("error: " + text + "\n"); }
    int usage(const std::string& text) {
        error(text + " (MakePPF -h shows the usage)");
        return kit::kExitUsage;
    }
    int patchOptions(ppf::MakeOptions& options);
    int takeDescription(ppf::MakeOptions& options);
    bool readDiz(ppf::MakeOptions& options, int& status);
    int openImages(std::unique_ptr<ppf::File>& original, std::unique_ptr<ppf::File>& modified);
    std::unique_ptr<ppf::File> openImage(const std::string& name, const char* role);
    int makeFailure(const ppf::MakeError& failure);
    int writePatchFile(ppf::PatchMaker& maker, const ppf::MakeOptions& options);
    int writeFailed(const std::string& text);
    int verify(ppf::File& file, const ppf::MakeOptions& options, const ppf::MakeStats& stats);
    void reportMade(const ppf::MakeOptions& options, const ppf::MakeStats& stats);  // make_report.cpp

    ppfcli::ToolPlatform& platform_;
    const MakeCommand& command_;
    std::string originalName_, modifiedName_, patchName_;
    // The new patch, written beside patchName_ and moved over it when whole
    // (empty while the system keeps it unnamed).
    std::string temporaryName_;
};

}  // namespace makeppf
