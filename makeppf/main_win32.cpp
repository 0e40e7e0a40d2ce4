/*
 * Windows entry point: answers a version request, otherwise hands makeppf::run to the Win32
 * runner.
 */
#include "makeppf/make_cli.h"
#include "ppfcli/tool_platform_win32.h"
#include "ppfcli/version_option.h"

int wmain(int argc, wchar_t** argv) {
    if (const int status = ppfcli::versionOption("MakePPF", argc, argv); status >= 0) return status;
    return ppfcli::runWin32(argc, argv, makeppf::run);
}
