// What MakePPF's command line asks for, and the usage text that explains it.
#pragma once

#include <string>
#include <vector>

namespace makeppf {

struct MakeCommand {
    bool help = false;
    bool haveDescription = false;  // -d
    std::string description;
    bool haveDiz = false;  // -z
    std::string dizFile;
    bool noUndo = false;        // -n
    bool noValidation = false;  // -x
    bool gi = false;            // -g
    bool mend = false;          // -e
    std::vector<std::string> files;
};

// Reads the options and file names; false with a message when they do not
// make a call the usage lists.
bool parseCommand(const std::vector<std::string>& args, MakeCommand& command, std::string& error);

// What MakePPF -h shows.
const std::string& makeUsage();

// The few lines a double-click on MakePPF.exe shows: how to use it without
// a command line.
const std::string& makeHowTo();

// The patch that two images dropped on the tool make: beside MODIFIED, named
// like it with its extension (if any) replaced by ".ppf" ("Game.bin" gives
// "Game.ppf"; a MODIFIED that ends in ".ppf" itself gets ".ppf" appended).
std::string droppedPatchName(const std::string& modified);

}  // namespace makeppf
