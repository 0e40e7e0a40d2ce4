/*
 * Quotes names for messages, wraps console text and paces a progress line. LineWrapper collects
 * characters into words and holds blanks back until the next word is placed, so a line break can
 * swallow them; its column, indentation and pending blanks survive between calls. ProgressLine
 * redraws one line in place with carriage returns and blanks it out when finished.
 */
#include "ppfcli/messages.h"

#include <algorithm>

#include "ppf/printable.h"
#include "ppf/text.h"

namespace ppfcli {

std::string quote(const std::string& name) { return "\"" + ppf::printable(name) + "\""; }

namespace {

// Columns of UTF-8 text: one per character.
size_t columns(const std::string& text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "é" (two bytes) is
    // one column.
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The bytes of the first `count` characters of `text`.
size_t prefixBytes(const std::string& text, size_t count) {
    // Stops at the lead byte of the character after the last one wanted, so a character is never
    // cut in half: two characters of "aéb" give 3 bytes.
    size_t i = 0;
    for (size_t seen = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) break;
    }
    return i;
}

}  // namespace

void LineWrapper::newLine(std::string& out) {
    out += '\n';
    out.append(indent_, ' ');
    column_ = indent_;
    blanks_ = 0;
}

// With limit 79, a word of 5 columns after column 73 and one blank ends at 79 and fits; after
// column 75 it would end at 81 and moves down.
void LineWrapper::placeWord(std::string& out, const std::string& word, size_t limit) {
    std::string rest = word;
    while (!rest.empty()) {
        const size_t cols = columns(rest);
        if (column_ + blanks_ + cols <= limit) {
            out.append(blanks_, ' ');
            out += rest;
            column_ += blanks_ + cols;
            blanks_ = 0;
            return;
        }
        // The new line drops the pending blanks and puts the column at the indentation, so the
        // next pass either fits the word or splits it and cannot come back here.
        if (column_ > indent_) {
            newLine(out);
            continue;
        }
        // Longer than a whole line: as much as fits, the rest on the next.
        const size_t room = limit > column_ + blanks_ ? limit - column_ - blanks_ : 1;
        // The room is at least 1, so each pass takes a character off the word and the loop ends.
        const size_t cut = prefixBytes(rest, room);
        out.append(blanks_, ' ');
        out += rest.substr(0, cut);
        rest.erase(0, cut);
        column_ += blanks_ + room;
        blanks_ = 0;
        if (!rest.empty()) newLine(out);
    }
}

std::string LineWrapper::wrap(const std::string& text, size_t width) {
    if (width < 2) return text;
    // One column less than the width, because the last column must stay empty.
    const size_t limit = width - 1;
    if (indent_ * 2 > limit) indent_ = 0;  // no room to keep so deep an indentation
    std::string out, word;
    auto endWord = [&] {
        if (!word.empty()) placeWord(out, word, limit);
        word.clear();
    };
    for (char c : text) {
        if (c == ' ' && lineStart_) {
            out += c;
            ++column_;
            indent_ = column_;
        } else if (c == ' ') {
            endWord();
            ++blanks_;
        } else if (c == '\n' || c == '\r') {
            endWord();
            // Blanks before a carriage return clear what they cover.
            if (c == '\r') out.append(std::min(blanks_, limit > column_ ? limit - column_ : 0), ' ');
            out += c;
            column_ = indent_ = blanks_ = 0;
            lineStart_ = true;
        } else {
            word += c;
            lineStart_ = false;
        }
    }
    endWord();
    // Blanks that do not fit stay pending for the next call.
    if (blanks_ > 0 && column_ + blanks_ <= limit) {
        // A prompt's closing blank, before the answer.
        out.append(blanks_, ' ');
        column_ += blanks_;
        blanks_ = 0;
    }
    return out;
}

// A total of zero disables the line, which also keeps update() from dividing by zero.
ProgressLine::ProgressLine(ToolPlatform& platform, const char* label, uint64_t total, Details details)
    : platform_(platform), label_(label), total_(total), details_(std::move(details)),
      enabled_(total > 0 && platform.stderrIsConsole()),
      start_(enabled_ ? platform.seconds() : 0) {}

// Still writes through platform_, so the platform must outlive this object.
ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::update(uint64_t done) {
    if (!enabled_) return;
    const double now = platform_.seconds();
    if (now - start_ < 0.5 || (shown_ && now - last_ < 0.2)) return;
    last_ = now;
    std::string line = "\r" + label_ + ": " + ppf::dec(done * 100 / total_) + "% (" +
                       details_(done, total_) + ")";
    // Keeps the longest length so far, so that finish() also blanks the tail of an earlier, longer
    // line.
    width_ = std::max(width_, line.size());
    platform_.err(line);
    platform_.progressShown(width_);
    shown_ = true;
}

void ProgressLine::finish() {
    if (!shown_) return;
    platform_.err("\r" + std::string(width_, ' ') + "\r");
    platform_.progressShown(0);
    shown_ = false;
}

}  // namespace ppfcli
