#include "applyppf/apply_cli.h"

#include "applyppf/apply_command.h"
#include "applyppf/apply_session.h"
#include "kit/contract.h"
#include "ppfcli/arguments.h"

namespace applyppf {

namespace {

int runMode(ApplySession& session, ApplyCommand& command) {
    if (command.info) return session.showInfo();
    if (command.scan) return session.scanSectors();
    if (command.patchAlone) {
        std::string image;
        if (int status = session.chooseImage(image); status >= 0) return status;
        command.files.insert(command.files.begin(), image);
    }
    return session.patchImage();
}

// Apply, -u and -c take their two files in either order, or the patch alone.
bool placeFilesOfMode(ppfcli::ToolPlatform& platform, ApplyCommand& command, std::string& problem) {
    if (command.help || command.info || command.scan) return true;
    return placeFiles(platform, command, problem);
}

// A window that closes with the program: keep it open until a key is hit.
// When the write left stale CD sectors, a named key mends them first.
int pauseBeforeClosing(ppfcli::ToolPlatform& platform, ApplySession& session, int status) {
    if (session.hasMendOffer()) {
        const int mended = session.offerMend();
        if (mended < 0) return status;
        if (mended != kit::kExitDone) status = mended;
    }
    platform.err("Press any key to close this window");
    platform.waitForKey();
    platform.err("\n");
    return status;
}

}  // namespace

int run(const std::vector<std::string>& args, ppfcli::ToolPlatform& platform) {
    ApplyCommand command;
    std::string problem;
    ApplySession session(platform, command);
    const bool atOwnConsole = platform.aloneInConsole() && platform.stdinIsConsole();
    int status = -1;
    if (args.empty() && atOwnConsole) {
        // Double-clicked: a short how-to that fits the window, not the usage.
        platform.out(applyHowTo());
        status = kit::kExitUsage;
    } else {
        const bool parsed =
            parseCommand(args, command, problem) && placeFilesOfMode(platform, command, problem);
        status = ppfcli::usageOrHelp(platform, "ApplyPPF", applyUsage(), args, parsed, command.help,
                                     problem);
        if (status < 0) status = runMode(session, command);
    }
    const bool windowCloses =
        platform.environment(kit::kPauseVariable) == kit::kPauseOn || platform.aloneInConsole();
    if (windowCloses && platform.stdinIsConsole())
        return pauseBeforeClosing(platform, session, status);
    return status;
}

}  // namespace applyppf
