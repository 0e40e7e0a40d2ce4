// What both tools' command lines show: quoted names and the progress line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ppfcli/tool_platform.h"

namespace ppfcli {

// A file name (or any text from a file or the command line) as messages
// show it: in double quotes, control characters shown as \xNN.
std::string quote(const std::string& name);

// Breaks text at word boundaries for a console `width` columns wide, so that
// no line reaches the last column (a console moves on to the next line by
// itself once that is written). The column carries over from one call to the
// next: a message written in pieces wraps as one. A continued line keeps the
// indentation of the line it continues; a word longer than a line is split.
// Width 0 (not a console) leaves the text as it is.
class LineWrapper {
public:
    std::string wrap(const std::string& text, size_t width);

private:
    void placeWord(std::string& out, const std::string& word, size_t limit);
    void newLine(std::string& out);

    size_t column_ = 0;
    size_t indent_ = 0;
    bool lineStart_ = true;  // nothing but blanks on the line yet
    size_t blanks_ = 0;      // blanks seen after the last word, not yet written
};

// "Label: 42% (details)" on standard error, only at a console, only once the
// work has run half a second, at most five times a second; `details` says
// how far the work has come in its own units ("n of m records").
class ProgressLine {
public:
    using Details = std::function<std::string(uint64_t done, uint64_t total)>;
    ProgressLine(ToolPlatform& platform, const char* label, uint64_t total, Details details);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void update(uint64_t done);
    // Clears the line, if one is shown.
    void finish();
    std::function<void(uint64_t)> callback() {
        return [this](uint64_t done) { update(done); };
    }

private:
    ToolPlatform& platform_;
    std::string label_;
    uint64_t total_;
    Details details_;
    bool enabled_;
    double start_;
    double last_ = 0;
    bool shown_ = false;
    size_t width_ = 0;
};

}  // namespace ppfcli
