// The options every tool answers the same way before it looks at the rest of
// its command line: --version and -V print the kit's version and a line on
// its licence and home. ("--help" is the tool's own -h.)
#pragma once

namespace ppfcli {

// For a command line that asks for the version (--version or -V before any
// "--"): prints "TOOL (Quillmend) VERSION" and the licence line to standard
// output and returns 0. Otherwise returns -1 and prints nothing. `argv`
// holds the program's name first, as main() receives it.
int versionOption(const char* tool, int argc, const char* const* argv);
int versionOption(const char* tool, int argc, const wchar_t* const* argv);

}  // namespace ppfcli
