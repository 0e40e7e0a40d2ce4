/*
 * Turns the text of a CUE sheet into files, tracks and indexes, then into byte ranges. The text is
 * cut into lines that go to a Parser in order; it checks each command against what came before,
 * and its finish checks the last file and track. File sizes are taken next, and only then can the
 * tracks be laid out, because the last track of a file ends where the file ends. Each step stops
 * at the first fault and leaves its message in error.
 */
#include "ppf/cue_sheet.h"

#include <cctype>
#include <cstdio>

#include "ppf/printable.h"
#include "ppf/text.h"

namespace ppf::cue {

namespace {

struct ModeEntry {
    Mode mode;
    const char* name;
    uint32_t size;
};

const ModeEntry kModes[] = {
    {Mode::Audio, "AUDIO", 2352},           {Mode::Mode1_2048, "MODE1/2048", 2048},
    {Mode::Mode1_2352, "MODE1/2352", 2352}, {Mode::Mode2_2336, "MODE2/2336", 2336},
    {Mode::Mode2_2352, "MODE2/2352", 2352}, {Mode::Cdi2352, "CDI/2352", 2352},
};

// File types whose data is not a copy of the disc's sectors.
const char* const kForeignTypes[] = {"WAVE", "MP3", "AIFF", "MOTOROLA"};

// One frame, the ff of mm:ss:ff, is one sector.
constexpr uint32_t kSectorsPerSecond = 75;

std::string upper(std::string word) {
    // toupper is undefined for negative values, which a plain char above 127 may be, hence the
    // cast.
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The line split into its first word and the rest, both without blanks
// around them.
void splitKeyword(const std::string& line, std::string& keyword, std::string& rest) {
    // Trimming first makes the keyword start at 0; a blank line gives two empty strings, which the
    // parser skips.
    const std::string text = trimmed(line);
    size_t end = 0;
    while (end < text.size() && !isBlank(text[end])) ++end;
    keyword = upper(text.substr(0, end));
    rest = trimmed(text.substr(end));
}

// Runs of blanks count as one separator, so no empty word comes out and callers can check the
// number of words.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isBlank(text[at])) ++at;
        const size_t begin = at;
        while (at < text.size() && !isBlank(text[at])) ++at;
        if (at > begin) out.push_back(text.substr(begin, at - begin));
    }
    return out;
}

bool parseNumber(const std::string& text, uint32_t limit, uint32_t& value) {
    // Three digits at most keep the value under 1000, so the sum below cannot overflow. Signs and
    // blanks are refused as non-digits.
    if (text.empty() || text.size() > 3) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value <= limit;
}

// mm:ss:ff as a number of sectors.
bool parseTime(const std::string& text, uint32_t& sectors) {
    const size_t first = text.find(':');
    // A missing first colon carries npos over to second, so one test covers both.
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos) return false;
    uint32_t minutes = 0, seconds = 0, frames = 0;
    if (!parseNumber(text.substr(0, first), 999, minutes) ||
        !parseNumber(text.substr(first + 1, second - first - 1), 59, seconds) ||
        !parseNumber(text.substr(second + 1), kSectorsPerSecond - 1, frames)) {
        return false;
    }
    // 02:10:30 gives (2 * 60 + 10) * 75 + 30 = 9780. The largest time, 999:59:74, gives 4499999,
    // well within 32 bits.
    sectors = (minutes * 60 + seconds) * kSectorsPerSecond + frames;
    return true;
}

std::string twoDigits(uint32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u", n);
    return text;
}

// True for a leading slash of either kind and for a drive letter with a colon, as in C:game.bin;
// such names are opened as written.
bool isAbsolute(const std::string& name) {
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
    return name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
}

// `name` joined to the sheet's folder, with the folder's own slash.
std::string joined(const std::string& folder, const std::string& name) {
    if (isAbsolute(name)) return name;
    const bool backslashes =
        folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos;
    std::string path = folder;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += backslashes ? '\\' : '/';
    for (char c : name) path += (c == '/' || c == '\\') ? (backslashes ? '\\' : '/') : c;
    return path;
}

// Checks a sheet line by line and fills the caller's Sheet as it goes. It holds references only,
// so folder, sheet and error must outlive it. Call line for each line in order, then finish once,
// and stop at the first false. What was parsed before a refusal stays in the sheet.
class Parser {
public:
    Parser(const std::string& folder, Sheet& sheet, std::string& error)
        : folder_(folder), sheet_(sheet), error_(error) {}

    bool line(uint32_t number, const std::string& text);
    bool finish();

private:
    // Returns false so that a check can refuse and return in one statement. The message names
    // line_, which the closing checks first move back to the line at fault.
    bool refuse(const std::string& message) {
        error_ = "line " + dec(line_) + ": " + message;
        return false;
    }
    bool fileLine(const std::string& rest);
    bool trackLine(const std::string& rest);
    bool indexLine(const std::string& rest);
    bool gapLine(const std::string& keyword, const std::string& rest);
    bool closeTrack();
    bool closeFile();
    // The track that INDEX and gap lines apply to, or null if the current file has none yet. The
    // pointer goes into a vector, so do not keep it across a push_back of a track or file.
    Track* track() {
        if (sheet_.files.empty() || sheet_.files.back().tracks.empty()) return nullptr;
        return &sheet_.files.back().tracks.back();
    }

    const std::string& folder_;
    Sheet& sheet_;
    std::string& error_;
    uint32_t line_ = 0;
    // Not reset at a FILE line: track numbers must rise through the whole sheet, not just within a
    // file.
    uint32_t lastTrack_ = 0;
    uint32_t lastPosition_ = 0;  // the last INDEX position in the current file
};

bool Parser::line(uint32_t number, const std::string& text) {
    line_ = number;
    std::string keyword, rest;
    splitKeyword(text, keyword, rest);
    if (keyword.empty() || keyword == "REM") return true;
    if (keyword == "FILE") return fileLine(rest);
    if (keyword == "TRACK") return trackLine(rest);
    if (keyword == "INDEX") return indexLine(rest);
    if (keyword == "PREGAP" || keyword == "POSTGAP") return gapLine(keyword, rest);
    if (keyword == "CATALOG") {
        sheet_.catalog = rest;
        return true;
    }
    // Checked for their place only; their values are not stored.
    if (keyword == "ISRC" || keyword == "FLAGS") {
        return track() ? true : refuse(keyword + " before the first TRACK");
    }
    // Accepted anywhere and dropped, since the layout does not depend on them.
    if (keyword == "PERFORMER" || keyword == "TITLE" || keyword == "SONGWRITER" ||
        keyword == "CDTEXTFILE") {
        return true;
    }
    return refuse("not a CUE sheet command: " + printable(trimmed(text).substr(0, 40)));
}

bool Parser::fileLine(const std::string& rest) {
    // The file before must be complete before a new one is added, because the checks look at the
    // last file in the sheet.
    if (!closeFile()) return false;
    SheetFile file;
    file.line = line_;
    std::string type;
    if (!rest.empty() && rest[0] == '"') {
        const size_t close = rest.find('"', 1);
        if (close == std::string::npos) return refuse("the file name has no closing quote");
        file.name = rest.substr(1, close - 1);
        type = trimmed(rest.substr(close + 1));
    } else {
        // Searches back from the end for the last blank: My Disc.bin BINARY splits into My
        // Disc.bin and BINARY. A single word is taken as the type, which leaves the name empty and
        // is refused below.
        size_t typeAt = rest.size();
        while (typeAt > 0 && !isBlank(rest[typeAt - 1])) --typeAt;
        file.name = trimmed(rest.substr(0, typeAt));
        type = rest.substr(typeAt);
    }
    if (file.name.empty()) return refuse("FILE needs a name and a file type");
    type = upper(type);
    // These types get a message of their own, which tells the user why a known type cannot be
    // used.
    for (const char* foreign : kForeignTypes) {
        if (type == foreign) {
            return refuse("\"" + printable(file.name) + "\" is a " + type +
                          " file: only BINARY files hold the disc's sectors");
        }
    }
    if (type != "BINARY") return refuse("unknown file type \"" + printable(type) + "\"");
    file.path = joined(folder_, file.name);
    sheet_.files.push_back(std::move(file));
    // INDEX times count from the start of their own file.
    lastPosition_ = 0;
    return true;
}

bool Parser::trackLine(const std::string& rest) {
    if (sheet_.files.empty()) return refuse("TRACK before the first FILE");
    // Must run before the new track is added, while track() still gives the one before. Right
    // after a FILE line there is none, and the check passes.
    if (!closeTrack()) return false;
    const std::vector<std::string> parts = words(rest);
    Track t;
    t.line = line_;
    if (parts.size() != 2 || !parseNumber(parts[0], 99, t.number) || t.number == 0) {
        return refuse("TRACK needs a number from 1 to 99 and a mode");
    }
    // Numbers may skip but not repeat or fall: 2 then 5 passes, 5 then 5 does not. The initial 0
    // lets any first number through.
    if (t.number <= lastTrack_) {
        return refuse("track " + twoDigits(t.number) + " follows track " + twoDigits(lastTrack_));
    }
    const std::string mode = upper(parts[1]);
    bool known = false;
    for (const ModeEntry& entry : kModes) {
        if (mode == entry.name) {
            t.mode = entry.mode;
            t.sectorSize = entry.size;
            known = true;
        }
    }
    if (!known) return refuse("unknown track mode \"" + printable(parts[1]) + "\"");
    lastTrack_ = t.number;
    sheet_.files.back().tracks.push_back(std::move(t));
    return true;
}

bool Parser::indexLine(const std::string& rest) {
    Track* t = track();
    if (!t) return refuse("INDEX before the first TRACK");
    if (t->postgap != 0) return refuse("INDEX after POSTGAP");
    const std::vector<std::string> parts = words(rest);
    Index index;
    index.line = line_;
    if (parts.size() != 2 || !parseNumber(parts[0], 99, index.number) ||
        !parseTime(parts[1], index.sector)) {
        return refuse("INDEX needs a number and a time mm:ss:ff (ss below 60, ff below 75)");
    }
    // A track may start with INDEX 00 or 01, and then each number is one more than the last. A
    // first INDEX 02 is told that 01 belongs there; after 01 only 02 passes.
    const uint32_t expected = t->indexes.empty() ? (index.number == 0 ? 0 : 1)
                                                 : t->indexes.back().number + 1;
    if (index.number != expected) {
        return refuse("INDEX " + twoDigits(index.number) + " where INDEX " + twoDigits(expected) +
                      " belongs");
    }
    // Compared across all tracks of the file, and equal positions pass. layOutFile relies on this
    // order: its unsigned subtraction of track starts would wrap if a start went back.
    if (index.sector < lastPosition_) return refuse("INDEX goes back in the file");
    lastPosition_ = index.sector;
    t->indexes.push_back(index);
    return true;
}

bool Parser::gapLine(const std::string& keyword, const std::string& rest) {
    Track* t = track();
    if (!t) return refuse(keyword + " before the first TRACK");
    uint32_t sectors = 0;
    if (!parseTime(rest, sectors)) return refuse(keyword + " needs a time mm:ss:ff");
    if (keyword == "PREGAP") {
        // A pregap comes before the track's data, so it must be declared before the first INDEX; a
        // postgap, below, after one.
        if (!t->indexes.empty()) return refuse("PREGAP after the track's INDEX");
        t->pregap = sectors;
    } else {
        if (t->indexes.empty()) return refuse("POSTGAP before the track's INDEX");
        t->postgap = sectors;
    }
    return true;
}

// Refuses a track without INDEX 01, blaming its TRACK line. This also ensures that every accepted
// track has an index, which layOutFile needs when it takes the first one.
bool Parser::closeTrack() {
    const Track* t = track();
    if (!t) return true;
    for (const Index& index : t->indexes) {
        if (index.number == 1) return true;
    }
    line_ = t->line;
    return refuse("track " + twoDigits(t->number) + " has no INDEX 01");
}

// Run at the next FILE line and at the end of the sheet. The test for tracks ensures that
// layOutFile can take the last track of any file.
bool Parser::closeFile() {
    if (sheet_.files.empty()) return true;
    if (sheet_.files.back().tracks.empty()) {
        line_ = sheet_.files.back().line;
        return refuse("FILE \"" + printable(sheet_.files.back().name) + "\" has no TRACK");
    }
    return closeTrack();
}

bool Parser::finish() {
    if (sheet_.files.empty()) {
        line_ = line_ == 0 ? 1 : line_;
        return refuse("the sheet names no FILE");
    }
    return closeFile();
}

std::string lineError(const Track& track, const std::string& message) {
    return "line " + dec(track.line) + ": " + message;
}

// Turns sector positions into byte ranges. Tracks of one file may differ in sector size, so each
// start builds on the one before: 1000 sectors of MODE1/2048 put track 2 at byte 2048000, and 500
// AUDIO sectors after that put track 3 at 3224000. Needs file.size filled in.
bool layOutFile(SheetFile& file, std::string& error) {
    uint64_t byte = 0;
    for (size_t k = 0; k < file.tracks.size(); ++k) {
        Track& t = file.tracks[k];
        // The first track begins at 0 even if its first INDEX is later, so no bytes at the front
        // of the file are left without a track.
        t.sectorBegin = k == 0 ? 0 : t.indexes.front().sector;
        if (k > 0) {
            const Track& before = file.tracks[k - 1];
            byte = before.byteBegin + (t.sectorBegin - before.sectorBegin) * before.sectorSize;
            file.tracks[k - 1].byteEnd = byte;
        }
        t.byteBegin = byte;
        // A start exactly at the end passes and makes an empty track. Anything beyond is refused
        // here, so byteEnd - byteBegin below cannot wrap.
        if (byte > file.size) {
            error = lineError(t, "track " + twoDigits(t.number) + " starts at byte " + dec(byte) +
                                     ", past the end of \"" + printable(file.name) + "\" (" +
                                     plural(file.size, "byte") + ")");
            return false;
        }
    }
    Track& last = file.tracks.back();
    last.byteEnd = file.size;
    for (const Track& t : file.tracks) {
        // Tracks before the last are whole by construction; the last one takes what is left of the
        // file and is the one that can fail.
        if ((t.byteEnd - t.byteBegin) % t.sectorSize != 0) {
            error = lineError(t, "\"" + printable(file.name) + "\" holds " +
                                     plural(t.byteEnd - t.byteBegin, "byte") + " for track " +
                                     twoDigits(t.number) + " (" + modeName(t.mode) +
                                     "), not a whole number of " + dec(t.sectorSize) +
                                     "-byte sectors");
            return false;
        }
    }
    return true;
}

std::string folderOf(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

bool readText(FileSystem& fs, const std::string& sheetName, std::string& text,
              std::string& error) {
    auto file = fs.open(sheetName, FileSystem::Access::Read, error);
    if (!file) return false;
    uint64_t bytes = 0;
    if (!file->size(bytes, error)) return false;
    // Checked before the buffer is allocated, so a huge file picked by mistake costs no memory.
    if (bytes > kMaxSheetSize) {
        error = "the sheet is " + plural(bytes, "byte") + ", more than a CUE sheet holds (" +
                dec(kMaxSheetSize) + ")";
        return false;
    }
    text.assign(static_cast<size_t>(bytes), '\0');
    size_t got = 0;
    if (!readFully(*file, 0, &text[0], text.size(), got, error)) return false;
    // Drops the filler bytes if fewer came than the size promised; parseSheet would take the NULs
    // for binary data.
    text.resize(got);
    return true;
}

bool takeSizes(FileSystem& fs, Sheet& sheet, std::string& error) {
    for (SheetFile& file : sheet.files) {
        // The reason is kept apart, so that error can be built around it with the FILE line and
        // the name.
        std::string reason;
        auto opened = fs.open(file.path, FileSystem::Access::Read, reason);
        if (!opened || !opened->size(file.size, reason)) {
            error = "line " + dec(file.line) + ": cannot open \"" + printable(file.name) +
                    "\": " + reason;
            return false;
        }
    }
    return true;
}

}  // namespace

uint32_t sectorSize(Mode mode) {
    for (const ModeEntry& entry : kModes) {
        if (entry.mode == mode) return entry.size;
    }
    return 2352;
}

const char* modeName(Mode mode) {
    for (const ModeEntry& entry : kModes) {
        if (entry.mode == mode) return entry.name;
    }
    return "?";
}

bool parseSheet(const std::string& text, const std::string& folder, Sheet& sheet,
                std::string& error) {
    // Old contents are dropped first; after a refusal the sheet may be partly filled and should
    // not be used.
    sheet = Sheet();
    Parser parser(folder, sheet, error);
    // Skips the three bytes of a UTF-8 byte-order mark, which would otherwise stick to the first
    // keyword.
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    uint32_t number = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        // Blank lines count too, so the numbers in messages match those of a text editor.
        ++number;
        const std::string line = text.substr(at, end - at);
        if (line.find('\0') != std::string::npos) {
            error = "line " + dec(number) + ": not a CUE sheet: it holds binary data";
            return false;
        }
        if (!parser.line(number, line)) return false;
        at = end;
        // CR LF counts as one line end, and a lone CR or LF as one each. Taking CR LF as two would
        // double the line numbers.
        if (at < text.size() && text[at] == '\r') {
            ++at;
            if (at < text.size() && text[at] == '\n') ++at;
        } else if (at < text.size()) {
            ++at;
        }
    }
    return parser.finish();
}

bool layOutTracks(Sheet& sheet, std::string& error) {
    for (SheetFile& file : sheet.files) {
        if (!layOutFile(file, error)) return false;
    }
    return true;
}

bool readSheetText(FileSystem& fs, const std::string& sheetName, std::string& text,
                   std::string& error) {
    return readText(fs, sheetName, text, error);
}

bool readSheet(FileSystem& fs, const std::string& sheetName, Sheet& sheet, std::string& error) {
    std::string text;
    if (!readText(fs, sheetName, text, error)) return false;
    // The order matters: sizes need the parsed paths, and the layout needs the sizes. The && stops
    // at the first step that fails.
    return parseSheet(text, folderOf(sheetName), sheet, error) && takeSizes(fs, sheet, error) &&
           layOutTracks(sheet, error);
}

}  // namespace ppf::cue
