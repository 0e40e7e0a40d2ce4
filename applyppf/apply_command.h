// What ApplyPPF's command line asks for, and the usage text that explains it.
#pragma once

#include <string>
#include <vector>

namespace applyppf {

struct ApplyCommand {
    bool force = false;  // -f
    bool undo = false;   // -u
    bool check = false;  // -c
    bool info = false;   // -i
    bool help = false;   // -h
    bool mend = false;   // -e
    bool scan = false;   // -s
    std::string output;  // -o OUT: the result goes there, IMAGE is kept
    std::vector<std::string> files;
};

// Reads the options and file names; false with a message when they do not
// make one of the modes the usage lists.
bool parseCommand(const std::vector<std::string>& args, ApplyCommand& command, std::string& error);

// What ApplyPPF -h shows.
const std::string& applyUsage();

}  // namespace applyppf
