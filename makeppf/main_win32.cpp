#include "makeppf/cli.h"
#include "ppfcli/platform_win32.h"

int wmain(int argc, wchar_t** argv) { return ppf::runWin32(argc, argv, ppf::runMakeCommandLine); }
