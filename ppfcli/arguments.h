// The tools' command-line syntax. Options are letters after '-', and several
// may share one argument ("-nx"). A letter that takes a value takes the rest
// of its argument or else the next one ("-dText", "-d Text"). "--" ends the
// options; "--help" and "/?" stand for -h.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ppfcli/tool_platform.h"

namespace ppfcli {

struct Arguments {
    std::vector<std::pair<char, std::string>> options;  // letter and value, in order
    std::vector<std::string> files;
    bool has(char letter) const;
};

// Splits `args` into options and file names. `letters` lists the known
// letters, `withValue` those of them that take a value. False with a message
// at an unknown option or a missing value.
bool parseArguments(const std::vector<std::string>& args, const std::string& letters,
                    const std::string& withValue, Arguments& out, std::string& error);

// What a tool does before its work: after a usage error (`parsed` false) it
// says so, with the whole usage when there were no arguments at all, and
// returns 1; with -h it shows the usage and returns 0; otherwise it returns
// -1: go on.
int usageOrHelp(ToolPlatform& platform, const char* tool, const std::string& usage,
                const std::vector<std::string>& args, bool parsed, bool help,
                const std::string& problem);

}  // namespace ppfcli
