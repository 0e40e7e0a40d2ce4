// MakePPF's command line: options, the steps of making a patch, the messages
// and the exit status, through Platform only.
#pragma once

#include <string>
#include <vector>

#include "ppfcli/platform.h"

namespace ppf {

// Runs the program on its arguments (without the program's name) and returns
// the exit status: 0 patch written, 1 usage error, 2 an input cannot be read,
// 3 the change cannot be expressed as a patch, 4 writing the patch failed.
int runMakeCommandLine(const std::vector<std::string>& args, Platform& platform);

}  // namespace ppf
