/*
 * Windows entry point: runWin32 gets the wide arguments and applyppf::run to call.
 */
#include "applyppf/apply_cli.h"
#include "ppfcli/tool_platform_win32.h"

int wmain(int argc, wchar_t** argv) { return ppfcli::runWin32(argc, argv, applyppf::run); }
