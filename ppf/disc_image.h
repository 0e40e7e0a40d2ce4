// A CD image that a CUE sheet spreads over several BINARY files, seen as the
// one file a merged image would be: the sheet's files back to back in sheet
// order. And where a byte of that image lies on the disc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ppf/cue_sheet.h"
#include "ppf/ppf_file.h"
#include "ppf/sector.h"

namespace ppf {

class DiscImage : public File {
public:
    // The parts in image order; each one's size is taken now. A part must
    // not change size behind the image's back, except through it.
    static std::unique_ptr<DiscImage> join(std::vector<std::unique_ptr<File>> parts,
                                           std::string& error);
    // Opens the sheet's files (read by cue::readSheet) in sheet order; a
    // file whose size is no longer the one the sheet was read with is
    // refused.
    static std::unique_ptr<DiscImage> open(FileSystem& fs, const cue::Sheet& sheet,
                                           FileSystem::Access access, std::string& error);

    // A read or write that spans parts is split between them; a write past
    // the end grows the last part.
    bool readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                std::string& error) override;
    bool writeAt(uint64_t offset, const void* buffer, size_t count,
                 std::string& error) override;
    bool size(uint64_t& bytes, std::string& error) override;
    bool concurrentReads() const override;
    // The part's own answer, within the part that holds `offset`.
    uint64_t nextDataAt(uint64_t offset) override;

    size_t partCount() const { return parts_.size(); }
    // Where part `index` begins in the image.
    uint64_t partBegin(size_t index) const { return begins_[index]; }
    File& part(size_t index) { return *parts_[index]; }
    // Hands the parts over (to be flushed and closed one by one); the image
    // is empty afterwards and must not be used again.
    std::vector<std::unique_ptr<File>> takeParts() { return std::move(parts_); }

private:
    DiscImage() = default;
    // The part that holds `offset`: the last part for every offset past the
    // end of the ones before it.
    size_t partAt(uint64_t offset) const;
    uint64_t partEnd(size_t index) const;

    std::vector<std::unique_ptr<File>> parts_;
    std::vector<uint64_t> begins_;
    uint64_t lastSize_ = 0;
};

// Where a byte of the joined image lies.
struct DiscPosition {
    size_t file = 0;            // index into the sheet's files
    uint64_t offsetInFile = 0;  // the byte's offset in that file
    uint32_t track = 0;         // the track's number
    uint64_t sectorInFile = 0;  // the file's sector, in the track's sector size
    // The disc's sector counted from its first track's start (the PREGAP
    // and POSTGAP sectors the sheet declares included), and its address on
    // the disc, 150 sectors of lead-in added.
    uint64_t discSector = 0;
    cd::Msf msf{};
};

// Fills `position` for byte `offset` of the image the sheet's files make
// when joined; false when `offset` lies past the last file's end.
bool locate(const cue::Sheet& sheet, uint64_t offset, DiscPosition& position);

}  // namespace ppf
