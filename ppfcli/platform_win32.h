// The Windows side of the tools: Platform on the wide Win32 API.
#pragma once

#include <string>
#include <vector>

#include "ppfcli/platform.h"

namespace ppf {

using CommandLine = int (*)(const std::vector<std::string>& args, Platform& platform);

// Turns the wide command line into UTF-8 arguments (without the program's
// name) and runs `run` on the Windows platform; returns its exit status.
int runWin32(int argc, wchar_t** argv, CommandLine run);

}  // namespace ppf
