#include "ppfcli/tool_image.h"

#include <algorithm>
#include <cstdio>

#include "ppf/sector.h"
#include "ppf/text.h"

namespace ppfcli {

namespace {

std::string msfText(const ppf::cd::Msf& m) {
    char text[40];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", m.minute, m.second, m.frame);
    return text;
}

}  // namespace

bool isSheetName(const std::string& name) {
    if (name.size() < 4) return false;
    const char* tail = name.c_str() + name.size() - 4;
    const char want[] = ".cue";
    for (int i = 0; i < 4; ++i) {
        char c = tail[i];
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
    ppf::cue::Sheet sheet;
    if (!ppf::cue::readSheet(platform, name, sheet, failure.why)) {
        failure.sheetRefused = true;
        return nullptr;
    }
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
    for (size_t i = 0; i < sheet->disc().partCount(); ++i)
        if (!platform.flush(sheet->disc().part(i), error)) return false;
    return true;
}

bool closeImage(ToolPlatform& platform, std::unique_ptr<ppf::File> image, std::string& error) {
    auto* sheet = dynamic_cast<SheetImage*>(image.get());
    if (!sheet) return platform.close(std::move(image), error);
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
    if (!sheet) return imageIncludes(platform, b, a);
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
        if (!part) return nullptr;
        all->parts.push_back(std::move(part));
    }
    return all;
}

bool resizeImage(ToolPlatform& platform, ppf::File& image, uint64_t size, std::string& error) {
    auto* sheet = dynamic_cast<SheetImage*>(&image);
    if (!sheet) return platform.resize(image, size, error);
    const size_t last = sheet->disc().partCount() - 1;
    const uint64_t begin = sheet->disc().partBegin(last);
    if (size < begin) {
        error = "cannot shrink the disc below its last file";
        return false;
    }
    return platform.resize(sheet->disc().part(last), size - begin, error);
}

bool reserveInImage(ToolPlatform& platform, ppf::File& image, uint64_t offset, uint64_t length,
                    std::string& error) {
    auto* sheet = dynamic_cast<SheetImage*>(&image);
    if (!sheet) return platform.reserve(image, offset, length, error);
    const size_t last = sheet->disc().partCount() - 1;
    const uint64_t begin = sheet->disc().partBegin(last);
    if (offset + length <= begin) return true;  // within the files as they are
    const uint64_t from = std::max(offset, begin);
    return platform.reserve(sheet->disc().part(last), from - begin, offset + length - from, error);
}

std::string discPlace(ppf::File& image, uint64_t offset) {
    const ppf::cue::Sheet* sheet = sheetOf(image);
    ppf::DiscPosition at;
    if (sheet && ppf::locate(*sheet, offset, at))
        return "sector " + ppf::dec(at.discSector) + " (" + msfText(at.msf) + "), track " +
               ppf::dec(at.track);
    const uint64_t sector = offset / ppf::cd::kSectorSize;
    return "sector " + ppf::dec(sector) + " (" + msfText(ppf::cd::toMsf(sector)) + ")";
}

std::string sectorPlace(ppf::File& image, uint64_t sector) {
    return discPlace(image, sector * ppf::cd::kSectorSize);
}

}  // namespace ppfcli
