#include "makeppf/make_cli.h"

#include "makeppf/make_command.h"
#include "makeppf/make_session.h"
#include "ppfcli/arguments.h"

namespace makeppf {

int run(const std::vector<std::string>& args, ppfcli::ToolPlatform& platform) {
    MakeCommand command;
    std::string problem;
    const bool parsed = parseCommand(args, command, problem);
    const int status =
        ppfcli::usageOrHelp(platform, "MakePPF", makeUsage(), args, parsed, command.help, problem);
    if (status >= 0) return status;
    MakeSession session(platform, command);
    return session.make();
}

}  // namespace makeppf
