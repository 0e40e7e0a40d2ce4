// A tool's usage text, laid out from a table of its modes.
#pragma once

#include <string>
#include <vector>

namespace ppfcli {

// One way to call the tool: its arguments after the tool's name, and what
// that call does.
struct UsageMode {
    const char* synopsis;
    const char* summary;
};

// "Usage:", then a line "  TOOL SYNOPSIS" per mode with its summary starting
// at `summaryColumn`; a synopsis that reaches that column has its summary on
// the line below, indented by six. `details` follows after an empty line.
std::string usageText(const char* tool, const std::vector<UsageMode>& modes, size_t summaryColumn,
                      const char* details);

}  // namespace ppfcli
