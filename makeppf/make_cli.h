// MakePPF's command line: options, the steps of making a patch, the messages
// and the exit status, through ToolPlatform only.
#pragma once

#include <string>
#include <vector>

#include "ppfcli/tool_platform.h"

namespace makeppf {

// One execution of MakePPF on its arguments (without the program's name);
// returns the exit status: 0 patch written, 1 usage error, 2 an input cannot
// be read, 3 the change cannot be expressed as a patch, 4 writing the patch
// failed.
int run(const std::vector<std::string>& args, ppfcli::ToolPlatform& platform);

}  // namespace makeppf
