// Fuzz target: any bytes as a CUE sheet, every file it names present with a
// size taken from the name. Whatever readSheet accepts must be laid out
// consistently, and whatever it refuses must say so in one printable line:
//   - tracks ascend, each has INDEX 01, its sector size is its mode's;
//   - in each file the tracks' bytes follow each other from 0 to the file's
//     size, each a whole number of its sectors;
//   - locate finds each track at its first byte, on disc sectors that never
//     go back;
//   - a refusal starts with "line N: " and holds no control character.
#include <cstdlib>
#include <string>

#include "memory_file.h"
#include "ppf/cue_sheet.h"
#include "ppf/disc_image.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Opens any name: a file of a few sectors of a size the name picks, or
// nothing for names that start with 'x'.
class AnyFiles : public ppf::FileSystem {
public:
    explicit AnyFiles(std::string sheet) : sheet_(std::move(sheet)) {}
    std::unique_ptr<ppf::File> open(const std::string& name, Access,
                                    std::string& error) override {
        if (name == "s.cue") {
            return std::make_unique<ppf::MemoryFile>(
                std::vector<uint8_t>(sheet_.begin(), sheet_.end()));
        }
        if (!name.empty() && name[0] == 'x') {
            error = "no such file";
            return nullptr;
        }
        static const size_t kSizes[] = {2352, 2048, 2336, 1};
        size_t hash = 0;
        for (char c : name) hash = hash * 31 + static_cast<uint8_t>(c);
        return std::make_unique<ppf::MemoryFile>(
            std::vector<uint8_t>(kSizes[hash % 4] * (hash / 4 % 40)));
    }
    std::unique_ptr<ppf::File> create(const std::string&, std::string&) override {
        return nullptr;
    }
    bool flush(ppf::File&, std::string&) override { return true; }
    bool remove(const std::string&, std::string&) override { return false; }
    bool syncFolderOf(const std::string&, std::string&) override { return true; }
    bool listFolder(const std::string&, std::vector<std::string>&, std::string&) override {
        return false;
    }

private:
    std::string sheet_;
};

void checkRefusal(const std::string& error) {
    check(error.compare(0, 5, "line ") == 0);
    check(error.find(": ") != std::string::npos);
    for (char c : error) check(static_cast<uint8_t>(c) >= 0x20 && c != 0x7F);
}

void checkSheet(const ppf::cue::Sheet& sheet) {
    check(!sheet.files.empty());
    uint32_t lastTrack = 0;
    uint64_t fileBegin = 0;
    uint64_t lastDisc = 0;
    for (const ppf::cue::SheetFile& file : sheet.files) {
        check(!file.tracks.empty());
        uint64_t byte = 0;
        for (const ppf::cue::Track& t : file.tracks) {
            check(t.number > lastTrack && t.number <= 99);
            lastTrack = t.number;
            check(t.sectorSize == ppf::cue::sectorSize(t.mode));
            bool start = false;
            for (const ppf::cue::Index& index : t.indexes) start = start || index.number == 1;
            check(start);
            check(t.byteBegin == byte && t.byteEnd >= t.byteBegin);
            check((t.byteEnd - t.byteBegin) % t.sectorSize == 0);
            byte = t.byteEnd;
            if (t.byteEnd > t.byteBegin) {
                ppf::DiscPosition at;
                check(ppf::locate(sheet, fileBegin + t.byteBegin, at));
                check(at.track == t.number && at.offsetInFile == t.byteBegin);
                check(at.discSector >= lastDisc);
                lastDisc = at.discSector;
            }
        }
        check(byte == file.size);
        fileBegin += file.size;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AnyFiles fs(std::string(reinterpret_cast<const char*>(data), size));
    ppf::cue::Sheet sheet;
    std::string error;
    if (ppf::cue::readSheet(fs, "s.cue", sheet, error)) {
        checkSheet(sheet);
    } else {
        checkRefusal(error);
    }
    return 0;
}
