/*
 * Lets the tools treat a single file and a CUE sheet with its files as the same kind of image.
 * openImageFile decides by name which one it is and wraps a sheet in a SheetImage; later calls
 * recognise that type with dynamic_cast and work on the sheet's parts, or else pass the file
 * straight to the platform. Parts and sheet files share one index order. The remaining functions
 * name and rewrite the files of a copied sheet and describe places on the disc.
 */
#include "ppfcli/tool_image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "ppf/sector.h"
#include "ppf/text.h"

namespace ppfcli {

namespace {

std::string msfText(const ppf::cd::Msf& m) {
    // Three numbers of up to ten digits, two colons and the closing null need 33 bytes, so nothing
    // is cut.
    char text[40];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", m.minute, m.second, m.frame);
    return text;
}

std::string baseName(const std::string& path) {
    // Both separators count on every system, so a backslash in a name also ends a folder.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutExtension(const std::string& name) {
    // Only the last dot counts, so "Game.v1.cue" gives "Game.v1"; a name whose only dot comes
    // first, such as ".cue", stays whole.
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool startsWithNoCase(const std::string& text, const std::string& start) {
    // An empty start matches nothing; otherwise any name would count as beginning with it.
    if (start.empty() || text.size() < start.size()) return false;
    return std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// Line `number` (from 1) of `text`, its ends counted as the sheet's reader
// counts them (CR LF, LF or CR): where it begins and where its text ends.
bool findLine(const std::string& text, uint32_t number, size_t& begin, size_t& end) {
    // Number 0 is never found. Text that ends in a line end has one more, empty line after it.
    begin = 0;
    for (uint32_t line = 1;; ++line) {
        end = text.find_first_of("\r\n", begin);
        if (end == std::string::npos) end = text.size();
        if (line == number) return true;
        if (end == text.size()) return false;
        // CR LF is passed as one line end; stepping over it one character at a time would count an
        // extra line and shift every later number.
        begin = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
}

}  // namespace

std::string copiedSheetFileName(const std::string& sheetName, const std::string& outName,
                                const ppf::cue::Sheet& sheet, size_t index) {
    const std::string sheetBase = withoutExtension(baseName(sheetName));
    const std::string outBase = withoutExtension(baseName(outName));
    // What precedes the base name, separator included: "out/New.cue" gives "out/", and a bare name
    // gives an empty folder.
    const std::string folder = outName.substr(0, outName.size() - baseName(outName).size());
    const ppf::cue::SheetFile& file = sheet.files[index];
    const std::string name = baseName(file.name);
    // For "Game.cue" copied to "out/New.cue", "Game (Track 2).bin" loses its first 4 characters
    // and becomes "out/New (Track 2).bin".
    if (startsWithNoCase(name, sheetBase)) return folder + outBase + name.substr(sheetBase.size());
    const std::string stem = withoutExtension(name);
    const std::string extension = name.substr(stem.size());
    char track[24];
    // A file without tracks is numbered by its place in the sheet, counted from 1.
    std::snprintf(track, sizeof track, " (Track %u)",
                  file.tracks.empty() ? static_cast<unsigned>(index + 1) : file.tracks.front().number);
    return folder + outBase + track + (extension.empty() ? ".bin" : extension);
}

// `names` must hold an entry for each file of the sheet, as it is indexed without a check.
std::string sheetTextWithNames(const std::string& text, const ppf::cue::Sheet& sheet,
                               const std::vector<std::string>& names) {
    std::string out = text;
    // From the last FILE line up, so that the earlier lines keep their places.
    for (size_t i = sheet.files.size(); i-- > 0;) {
        size_t begin = 0, end = 0;
        if (!findLine(out, sheet.files[i].line, begin, end)) continue;
        // Leading blanks and the bytes of a UTF-8 byte order mark are skipped, so they stay in
        // front of the new FILE text.
        const size_t indent = out.find_first_not_of(" \t\xEF\xBB\xBF", begin);
        const size_t from = indent == std::string::npos || indent > end ? begin : indent;
        // The line end lies outside the replaced range, so the sheet keeps its own style of line
        // ends.
        out.replace(from, end - from, "FILE \"" + names[i] + "\" BINARY");
    }
    return out;
}

bool isSheetName(const std::string& name) {
    if (name.size() < 4) return false;
    const char* tail = name.c_str() + name.size() - 4;
    const char want[] = ".cue";
    for (int i = 0; i < 4; ++i) {
        char c = tail[i];
        // Folds ASCII letters only, independent of the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != want[i]) return false;
    }
    return true;
}

std::unique_ptr<ppf::File> openImageFile(ToolPlatform& platform, const std::string& name,
                                         ToolPlatform::Access access, ImageOpenFailure& failure) {
    failure = ImageOpenFailure();
    if (!isSheetName(name)) return platform.open(name, access, failure.why);
    // A sheet that cannot be opened is a file that cannot be opened; what
    // the reader then finds wrong in it is a refusal of the sheet.
    if (!platform.open(name, ToolPlatform::Access::Read, failure.why)) return nullptr;
    // The handle opened above was only a test and is already released; the sheet's reader goes by
    // name.
    ppf::cue::Sheet sheet;
    if (!ppf::cue::readSheet(platform, name, sheet, failure.why)) {
        failure.sheetRefused = true;
        return nullptr;
    }
    // A failure here leaves sheetRefused false: the sheet was read, but its files could not be
    // opened as a disc.
    auto disc = ppf::DiscImage::open(platform, sheet, access, failure.why);
    if (!disc) return nullptr;
    return std::make_unique<SheetImage>(std::move(sheet), std::move(disc));
}

const ppf::cue::Sheet* sheetOf(ppf::File& image) {
    auto* sheet = dynamic_cast<SheetImage*>(&image);
    return sheet ? &sheet->sheet() : nullptr;
}

bool flushImage(ToolPlatform& platform, ppf::File& image, std::string& error) {
    auto* sheet = dynamic_cast<SheetImage*>(&image);
    if (!sheet) return platform.flush(image, error);
    // Stops at the first part that fails, leaving the later ones unflushed.
    for (size_t i = 0; i < sheet->disc().partCount(); ++i)
        if (!platform.flush(sheet->disc().part(i), error)) return false;
    return true;
}

bool closeImage(ToolPlatform& platform, std::unique_ptr<ppf::File> image, std::string& error) {
    auto* sheet = dynamic_cast<SheetImage*>(image.get());
    if (!sheet) return platform.close(std::move(image), error);
    // Goes on after a failure so that the remaining parts are closed too; the first reason is the
    // one reported.
    bool closed = true;
    for (auto& part : sheet->disc().takeParts()) {
        std::string why;
        if (!platform.close(std::move(part), why) && closed) {
            closed = false;
            error = why;
        }
    }
    return closed;
}

bool imageIncludes(ToolPlatform& platform, ppf::File& image, ppf::File& other) {
    auto* sheet = dynamic_cast<SheetImage*>(&image);
    if (!sheet) return platform.sameFile(image, other);
    for (size_t i = 0; i < sheet->disc().partCount(); ++i)
        if (platform.sameFile(sheet->disc().part(i), other)) return true;
    return false;
}

bool imagesShareFile(ToolPlatform& platform, ppf::File& a, ppf::File& b) {
    auto* sheet = dynamic_cast<SheetImage*>(&a);
    // With `a` a single file, the question turns round: does `b`, file or sheet, include it?
    if (!sheet) return imageIncludes(platform, b, a);
    // Two sheets are compared pair by pair, so sheets of 2 and 3 files take up to 6 comparisons.
    for (size_t i = 0; i < sheet->disc().partCount(); ++i)
        if (imageIncludes(platform, b, sheet->disc().part(i))) return true;
    return false;
}

namespace {

// The holds on each of a sheet's files, released together.
class SheetLock : public ppf::FileLock {
public:
    std::vector<std::unique_ptr<ppf::FileLock>> parts;
};

}  // namespace

bool identifyImage(ToolPlatform& platform, ppf::File& image, ppf::FileIdentity& identity,
                   std::string& error) {
    auto* sheet = dynamic_cast<SheetImage*>(&image);
    return platform.identify(sheet ? sheet->disc().part(0) : image, identity, error);
}

std::unique_ptr<ppf::FileLock> lockImage(ToolPlatform& platform, ppf::File& image,
                                         const std::string& name, bool exclusive, bool& busy,
                                         std::string& error) {
    auto* sheet = dynamic_cast<SheetImage*>(&image);
    if (!sheet) return platform.lock(image, name, exclusive, busy, error);
    auto all = std::make_unique<SheetLock>();
    for (size_t i = 0; i < sheet->disc().partCount(); ++i) {
        auto part = platform.lock(sheet->disc().part(i), sheet->sheet().files[i].path, exclusive,
                                  busy, error);
        // Returning here destroys `all`, and with it the holds already taken on earlier parts, so
        // no partial lock remains.
        if (!part) return nullptr;
        all->parts.push_back(std::move(part));
    }
    return all;
}

bool resizeImage(ToolPlatform& platform, ppf::File& image, uint64_t size, std::string& error) {
    auto* sheet = dynamic_cast<SheetImage*>(&image);
    if (!sheet) return platform.resize(image, size, error);
    // Needs at least one part; with none the subtraction would wrap round.
    const size_t last = sheet->disc().partCount() - 1;
    const uint64_t begin = sheet->disc().partBegin(last);
    if (size < begin) {
        error = "cannot shrink the disc below its last file";
        return false;
    }
    // With a first file of 1000 bytes, a disc size of 1800 makes the second file 800 bytes. A size
    // of exactly 1000 is accepted and empties it.
    return platform.resize(sheet->disc().part(last), size - begin, error);
}

bool reserveInImage(ToolPlatform& platform, ppf::File& image, uint64_t offset, uint64_t length,
                    std::string& error) {
    auto* sheet = dynamic_cast<SheetImage*>(&image);
    if (!sheet) return platform.reserve(image, offset, length, error);
    const size_t last = sheet->disc().partCount() - 1;
    const uint64_t begin = sheet->disc().partBegin(last);
    if (offset + length <= begin) return true;  // within the files as they are
    // Only the stretch inside the last file is reserved. If that file begins at 1000, a request
    // for 300 bytes at 900 becomes 200 bytes at its offset 0.
    const uint64_t from = std::max(offset, begin);
    return platform.reserve(sheet->disc().part(last), from - begin, offset + length - from, error);
}

std::string discPlace(ppf::File& image, uint64_t offset) {
    const ppf::cue::Sheet* sheet = sheetOf(image);
    ppf::DiscPosition at;
    if (sheet && ppf::locate(*sheet, offset, at))
        return "sector " + ppf::dec(at.discSector) + " (" + msfText(at.msf) + "), track " +
               ppf::dec(at.track);
    // Serves single files and also sheet offsets that locate() cannot place. The division drops
    // the remainder: byte 5000 lies in sector 2, which begins at byte 4704.
    const uint64_t sector = offset / ppf::cd::kSectorSize;
    return "sector " + ppf::dec(sector) + " (" + msfText(ppf::cd::toMsf(sector)) + ")";
}

std::string sectorPlace(ppf::File& image, uint64_t sector) {
    // Passes the sector's first byte, so a sheet's sector gets its track named as well.
    return discPlace(image, sector * ppf::cd::kSectorSize);
}

}  // namespace ppfcli
