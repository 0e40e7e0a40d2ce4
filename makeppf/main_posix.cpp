#include <string>
#include <vector>

#include "makeppf/cli.h"
#include "ppfcli/platform_posix.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    ppf::PosixPlatform platform;
    return ppf::runMakeCommandLine(args, platform);
}
