/*
 * POSIX entry point: a version request ends the program at once, otherwise makeppf::run gets the
 * arguments without the program's name.
 */
#include <string>
#include <vector>

#include "makeppf/make_cli.h"
#include "ppfcli/tool_platform_posix.h"
#include "ppfcli/version_option.h"

int main(int argc, char** argv) {
    if (const int status = ppfcli::versionOption("MakePPF", argc, argv); status >= 0) return status;
    std::vector<std::string> args(argv + 1, argv + argc);
    ppfcli::PosixToolPlatform platform;
    return makeppf::run(args, platform);
}
