// The Windows side of the tools: ToolPlatform on the wide Win32 API.
#pragma once

#include <string>
#include <vector>

#include "ppfcli/tool_platform.h"

namespace ppfcli {

// One execution of a tool on its arguments; returns the exit status.
using ToolEntry = int (*)(const std::vector<std::string>& args, ToolPlatform& platform);

// Turns the wide command line into UTF-8 arguments (without the program's
// name) and runs `tool` once on the Windows platform; returns its exit status.
int runWin32(int argc, wchar_t** argv, ToolEntry tool);

}  // namespace ppfcli
