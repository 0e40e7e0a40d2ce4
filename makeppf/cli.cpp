#include "makeppf/make_cli.h"

#include "makeppf/make_command.h"
#include "makeppf/make_session.h"
#include "ppfcli/arguments.h"
#include "ppfcli/messages.h"

namespace makeppf {

namespace {

using ppfcli::quote;

int makeFromCommandLine(ppfcli::ToolPlatform& platform, const std::vector<std::string>& args) {
    MakeCommand command;
    std::string problem;
    const bool parsed = parseCommand(args, command, problem);
    const int status =
        ppfcli::usageOrHelp(platform, "MakePPF", makeUsage(), args, parsed, command.help, problem);
    if (status >= 0) return status;
    MakeSession session(platform, command);
    return session.make();
}

// Two names and no option: what Explorer passes for two files dropped on the tool.
bool twoDroppedFiles(const std::vector<std::string>& args) {
    if (args.size() != 2) return false;
    for (const std::string& a : args)
        if (a.empty() || a[0] == '-' || a == "/?") return false;
    return true;
}

// One key at the console; echoes it and ends the line.
int askKey(ppfcli::ToolPlatform& platform, const std::string& question) {
    platform.err(question);
    const int key = platform.waitForKey();
    platform.err(key > ' ' && key < 0x7F ? std::string(1, static_cast<char>(key)) + "\n" : "\n");
    return key;
}

// Two images dropped on the tool: the user tells which is the original, and
// the patch goes beside the modified one.
int makeFromDropped(ppfcli::ToolPlatform& platform, const std::vector<std::string>& args) {
    platform.out("Which of the two images is the original, the one as it was before the change?\n"
                 "  1  " + quote(args[0]) + "\n  2  " + quote(args[1]) + "\n");
    const int key = askKey(platform, "Press 1 or 2 (any other key makes nothing): ");
    if (key != '1' && key != '2') {
        platform.err("Nothing written.\n");
        return kit::kExitUsage;
    }
    MakeCommand command;
    const std::string& original = args[key == '1' ? 0 : 1];
    const std::string& modified = args[key == '1' ? 1 : 0];
    const std::string patch = droppedPatchName(modified);
    std::string why;
    if (platform.open(patch, ppfcli::ToolPlatform::Access::Read, why)) {
        const int answer = askKey(platform, quote(patch) + " exists already. Replace it? (y/n) ");
        if (answer != 'y' && answer != 'Y') {
            platform.err("Nothing written.\n");
            return kit::kExitUsage;
        }
    }
    command.files = {original, modified, patch};
    MakeSession session(platform, command);
    return session.make();
}

}  // namespace

int run(const std::vector<std::string>& args, ppfcli::ToolPlatform& platform) {
    // Alone in its console (double-clicked, or files dropped on it), the
    // window closes with the program: it waits for a key first.
    const bool atOwnConsole = platform.aloneInConsole() && platform.stdinIsConsole();
    int status;
    if (atOwnConsole && args.empty()) {
        platform.out(makeHowTo());
        status = kit::kExitUsage;
    } else if (atOwnConsole && twoDroppedFiles(args)) {
        status = makeFromDropped(platform, args);
    } else {
        status = makeFromCommandLine(platform, args);
    }
    if (atOwnConsole) {
        platform.err("Press any key to close this window");
        platform.waitForKey();
        platform.err("\n");
    }
    return status;
}

}  // namespace makeppf
