// CUE sheets: the text file that lists a CD image's files and, in each, its
// tracks with their mode and INDEX positions. Only sheets whose files all
// hold raw binary sectors are accepted: that is what a patch can address.
//
// The sheet is read as sheets are written in practice: keywords in any letter
// case, CR LF or LF line ends, a UTF-8 byte-order mark, names quoted or not
// (an unquoted name may hold blanks: the file type is the line's last word),
// names relative to the sheet's folder with either slash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ppf/ppf_file.h"

namespace ppf::cue {

// A sheet larger than this is not a sheet.
constexpr uint64_t kMaxSheetSize = 1024 * 1024;

enum class Mode { Audio, Mode1_2048, Mode1_2352, Mode2_2336, Mode2_2352, Cdi2352 };

// The bytes a sector of `mode` takes in the file.
uint32_t sectorSize(Mode mode);
// "AUDIO", "MODE1/2048" and so on, as the sheet writes it.
const char* modeName(Mode mode);

struct Index {
    uint32_t number = 0;  // 0 for the stored pregap, 1 for the track's start, ...
    uint32_t sector = 0;  // from the start of the track's file, 75 a second
    uint32_t line = 0;
};

struct Track {
    uint32_t number = 0;
    Mode mode = Mode::Audio;
    uint32_t sectorSize = 0;
    std::vector<Index> indexes;  // in sheet order, at least INDEX 01
    // Sectors the sheet declares but the file does not hold.
    uint32_t pregap = 0;
    uint32_t postgap = 0;
    uint32_t line = 0;  // where the TRACK line is
    // Where the track lies in its file: from its first INDEX (the first
    // track from the file's start) to the next track's first INDEX or the
    // file's end; filled in by layOutTracks.
    uint64_t sectorBegin = 0;  // the file's sector there
    uint64_t byteBegin = 0;
    uint64_t byteEnd = 0;
    uint64_t sectors() const { return (byteEnd - byteBegin) / sectorSize; }
};

struct SheetFile {
    std::string name;  // as the sheet writes it
    std::string path;  // the name as opened: relative to the sheet's folder
    uint64_t size = 0;
    std::vector<Track> tracks;
    uint32_t line = 0;
};

struct Sheet {
    std::vector<SheetFile> files;  // in sheet order
    std::string catalog;
};

// Parses the text of a sheet that lies in `folder` ("" for the current one;
// the folder's own slash is used to join names). Checks the sheet's syntax
// only; the files are not opened and their sizes stay 0. On a refusal,
// `error` names the line ("line 7: ...").
bool parseSheet(const std::string& text, const std::string& folder, Sheet& sheet,
                std::string& error);

// Reads the sheet `sheetName` (at most kMaxSheetSize bytes, no NUL byte),
// parses it, and takes each file's size through `fs`: a file that cannot be
// opened, or a track whose bytes are not a whole number of its sectors, is
// refused with the line that names it.
bool readSheet(FileSystem& fs, const std::string& sheetName, Sheet& sheet, std::string& error);

// The sheet's text as readSheet reads it (size limit included), unparsed.
bool readSheetText(FileSystem& fs, const std::string& sheetName, std::string& text,
                   std::string& error);

// Lays the tracks of each file out in bytes from the files' sizes, which the
// caller has filled in: what readSheet does after parsing.
bool layOutTracks(Sheet& sheet, std::string& error);

}  // namespace ppf::cue
