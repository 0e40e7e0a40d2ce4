// What ApplyPPF's command line asks for, and the usage text that explains it.
#pragma once

#include <string>
#include <vector>

#include "ppfcli/tool_platform.h"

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
    // For apply, -u and -c: IMAGE then PATCH once placeFiles has put them
    // in that order, or the patch alone.
    std::vector<std::string> files;
    bool patchAlone = false;
};

// Reads the options and file names; false with a message when they do not
// make one of the modes the usage lists.
bool parseCommand(const std::vector<std::string>& args, ApplyCommand& command, std::string& error);

// For apply, -u and -c: tells the patch (the file that starts with a PPF
// header) from the image, so that they may be named in either order, and
// puts them in the order IMAGE PATCH; a single file that is a patch is the
// patch alone. A file that cannot be read, or a pair that tells nothing,
// keeps its place, so that the patch's reader says what is wrong with it.
// False with a message that says what each file is when the files are two
// patches, two images, or one image.
bool placeFiles(ppfcli::ToolPlatform& platform, ApplyCommand& command, std::string& error);

// What ApplyPPF -h shows.
const std::string& applyUsage();

// The few lines a double-click on ApplyPPF.exe shows: how to use it without
// a command line.
const std::string& applyHowTo();

}  // namespace applyppf
