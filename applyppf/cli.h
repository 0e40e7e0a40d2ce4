// ApplyPPF's command line: options, the steps of applying, undoing and
// checking, the messages and the exit status, through Platform only.
#pragma once

#include <string>
#include <vector>

#include "ppfcli/platform.h"

namespace ppf {

// Runs the program on its arguments (without the program's name) and returns
// the exit status.
int runCommandLine(const std::vector<std::string>& args, Platform& platform);

}  // namespace ppf
