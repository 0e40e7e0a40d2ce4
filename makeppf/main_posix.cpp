#include <string>
#include <vector>

#include "makeppf/cli.h"
#include "ppfcli/platform_posix.h"
#include "ppfcli/version_option.h"

int main(int argc, char** argv) {
    if (const int status = ppf::versionOption("MakePPF", argc, argv); status >= 0) return status;
    std::vector<std::string> args(argv + 1, argv + argc);
    ppf::PosixPlatform platform;
    return ppf::runMakeCommandLine(args, platform);
}
