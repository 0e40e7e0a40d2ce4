/*
 * Passes the arguments, without the program's own name, to the shared command on POSIX.
 */
#include <string>
#include <vector>

#include "applyppf/apply_cli.h"
#include "ppfcli/tool_platform_posix.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    ppfcli::PosixToolPlatform platform;
    return applyppf::run(args, platform);
}
