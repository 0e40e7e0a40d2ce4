// IMAGE as both tools take it: one file, or a CUE sheet (`*.cue`, any letter
// case) whose BINARY files, joined in sheet order, are the disc exactly as a
// merged single-file image lays it out. Every mode opens, flushes and closes
// an image through here, so each of them works on a sheet as on one file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ppf/cue_sheet.h"
#include "ppf/disc_image.h"
#include "ppfcli/tool_platform.h"

namespace ppfcli {

// Whether `name` ends in ".cue", any letter case.
bool isSheetName(const std::string& name);

// A sheet's files as one image, with the sheet they were read from.
class SheetImage : public ppf::File {
public:
    SheetImage(ppf::cue::Sheet sheet, std::unique_ptr<ppf::DiscImage> disc)
        : sheet_(std::move(sheet)), disc_(std::move(disc)) {}
    const ppf::cue::Sheet& sheet() const { return sheet_; }
    ppf::DiscImage& disc() { return *disc_; }

    bool readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                std::string& error) override {
        return disc_->readAt(offset, buffer, count, got, error);
    }
    bool writeAt(uint64_t offset, const void* buffer, size_t count, std::string& error) override {
        return disc_->writeAt(offset, buffer, count, error);
    }
    bool size(uint64_t& bytes, std::string& error) override { return disc_->size(bytes, error); }
    bool concurrentReads() const override { return disc_->concurrentReads(); }
    uint64_t nextDataAt(uint64_t offset) override { return disc_->nextDataAt(offset); }

private:
    ppf::cue::Sheet sheet_;
    std::unique_ptr<ppf::DiscImage> disc_;
};

struct ImageOpenFailure {
    std::string why;
    // The sheet itself was refused (its syntax, a missing or foreign file, a
    // track not a whole number of sectors): `why` names the line.
    bool sheetRefused = false;
};

// Opens `name` as an image: a sheet's files joined, or the file itself.
std::unique_ptr<ppf::File> openImageFile(ToolPlatform& platform, const std::string& name,
                                         ToolPlatform::Access access, ImageOpenFailure& failure);

// The sheet behind an image that openImageFile opened; null for one file.
const ppf::cue::Sheet* sheetOf(ppf::File& image);

// The platform's flush and close, file by file for a sheet.
bool flushImage(ToolPlatform& platform, ppf::File& image, std::string& error);
bool closeImage(ToolPlatform& platform, std::unique_ptr<ppf::File> image, std::string& error);
// Whether `other` is the image's file or one of its sheet's files.
bool imageIncludes(ToolPlatform& platform, ppf::File& image, ppf::File& other);
// Whether `a` and `b` share a file (one file, or one of a sheet's files).
bool imagesShareFile(ToolPlatform& platform, ppf::File& a, ppf::File& b);

// A sheet copied under a new name (-o OUT.cue): where file `index` of the
// sheet `sheetName` goes. Each file goes into OUT's folder; a file name that
// starts with the sheet's base name ("Game (Track 2).bin" of "Game.cue")
// takes OUT's base name in its place ("New (Track 2).bin" for "New.cue"),
// any other is named after OUT and the file's first track ("New (Track 2).bin"),
// keeping its extension.
std::string copiedSheetFileName(const std::string& sheetName, const std::string& outName,
                                const ppf::cue::Sheet& sheet, size_t index);
// The sheet's text with each FILE line naming `names[i]` (bare names, in
// OUT's folder) in place of file i; every other line as it was.
std::string sheetTextWithNames(const std::string& text, const ppf::cue::Sheet& sheet,
                               const std::vector<std::string>& names);

// The platform's identity, lock, growth and room calls for an image. A
// sheet's image is known by its first file; the lock holds every one of its
// files; it grows, and takes its room, in its last file, where a write past
// its end lands.
bool identifyImage(ToolPlatform& platform, ppf::File& image, ppf::FileIdentity& identity,
                   std::string& error);
std::unique_ptr<ppf::FileLock> lockImage(ToolPlatform& platform, ppf::File& image,
                                         const std::string& name, bool exclusive, bool& busy,
                                         std::string& error);
bool resizeImage(ToolPlatform& platform, ppf::File& image, uint64_t size, std::string& error);
bool reserveInImage(ToolPlatform& platform, ppf::File& image, uint64_t offset, uint64_t length,
                    std::string& error);

// "sector 1234 (00:18:34), track 1": where byte `offset` of the image lies
// on the disc. For one file, the sector of 2352 bytes and its address
// counted from the file's start.
std::string discPlace(ppf::File& image, uint64_t offset);
// The same for a sector of 2352 bytes counted from the image's start (as
// the scan counts them).
std::string sectorPlace(ppf::File& image, uint64_t sector);

}  // namespace ppfcli
