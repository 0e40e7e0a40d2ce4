#include "makeppf/cli.h"
#include "ppfcli/platform_win32.h"
#include "ppfcli/version_option.h"

int wmain(int argc, wchar_t** argv) {
    if (const int status = ppf::versionOption("MakePPF", argc, argv); status >= 0) return status;
    return ppf::runWin32(argc, argv, ppf::runMakeCommandLine);
}
