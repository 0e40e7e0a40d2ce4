/*
 * Pads each mode's synopsis to a shared column so that the summaries line up, then appends the
 * details.
 */
#include "ppfcli/usage.h"

namespace ppfcli {

std::string usageText(const char* tool, const std::vector<UsageMode>& modes, size_t summaryColumn,
                      const char* details) {
    std::string text = "Usage:\n";
    for (const UsageMode& mode : modes) {
        std::string line = std::string("  ") + tool + " " + mode.synopsis;
        // At column 20, a 19-character line gains one space; a 20-character line wraps.
        if (line.size() < summaryColumn) {
            line.resize(summaryColumn, ' ');
        } else {
            line += "\n      ";
        }
        text += line + mode.summary + "\n";
    }
    return text + "\n" + details;
}

}  // namespace ppfcli
