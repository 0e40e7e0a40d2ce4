// ApplyPPF's command line: options, the steps of applying, undoing and
// checking, the messages and the exit status, through ToolPlatform only.
#pragma once

#include <string>
#include <vector>

#include "ppfcli/tool_platform.h"

namespace applyppf {

// One execution of ApplyPPF on its arguments (without the program's name);
// returns the exit status.
int run(const std::vector<std::string>& args, ppfcli::ToolPlatform& platform);

}  // namespace applyppf
