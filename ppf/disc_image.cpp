/*
 * Presents several files as one image, laid end to end, and finds the track and sector that an
 * image offset falls in. Reads and writes look up the part that holds an offset, work up to its
 * end and go on in the next. The begins are fixed when the parts are joined; only the last part
 * may grow, and lastSize_ follows it. locate adds up the sheet's files in the same order, so its
 * offsets match those of an image opened from that sheet.
 */
#include "ppf/disc_image.h"

#include <algorithm>

#include "ppf/printable.h"


namespace ppf {

std::unique_ptr<DiscImage> DiscImage::join(std::vector<std::unique_ptr<File>> parts,
                                           std::string& error) {
    if (parts.empty()) {
        error = "an image needs at least one file";
        return nullptr;
    }
    std::unique_ptr<DiscImage> image(new DiscImage());
    uint64_t begin = 0;
    for (auto& part : parts) {
        uint64_t bytes = 0;
        if (!part->size(bytes, error)) return nullptr;
        // Each begin is the sum of the sizes before it: 100, 0 and 50 bytes give begins 0, 100 and
        // 100, and a lastSize_ of 50.
        image->begins_.push_back(begin);
        image->lastSize_ = bytes;
        begin += bytes;
    }
    image->parts_ = std::move(parts);
    return image;
}

std::unique_ptr<DiscImage> DiscImage::open(FileSystem& fs, const cue::Sheet& sheet,
                                           FileSystem::Access access, std::string& error) {
    std::vector<std::unique_ptr<File>> parts;
    for (const cue::SheetFile& file : sheet.files) {
        std::string reason;
        auto part = fs.open(file.path, access, reason);
        uint64_t bytes = 0;
        if (!part || !part->size(bytes, reason)) {
            error = "cannot open \"" + printable(file.name) + "\": " + reason;
            return nullptr;
        }
        // The byte ranges of the sheet's tracks were worked out from the earlier size, so with
        // another size they would no longer fit the data.
        if (bytes != file.size) {
            error = "\"" + printable(file.name) + "\" changed size since the sheet was read";
            return nullptr;
        }
        parts.push_back(std::move(part));
    }
    return join(std::move(parts), error);
}

size_t DiscImage::partAt(uint64_t offset) const {
    const auto after = std::upper_bound(begins_.begin(), begins_.end(), offset);
    // upper_bound finds the first begin beyond offset, and the part before it is meant. The first
    // begin is 0, so the result cannot drop below 0. With begins 0, 100 and 100, offset 100 gives
    // part 2; an offset past the end gives the last part.
    size_t index = static_cast<size_t>(after - begins_.begin()) - 1;
    // Empty parts share their begin with the next one: the last of them is
    // the one that holds bytes.
    return index;
}

uint64_t DiscImage::partEnd(size_t index) const {
    return index + 1 < begins_.size() ? begins_[index + 1] : begins_[index] + lastSize_;
}

bool DiscImage::readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                       std::string& error) {
    got = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (got < count) {
        const uint64_t at = offset + got;
        const size_t index = partAt(at);
        const uint64_t end = partEnd(index);
        if (at >= end) break;  // past the last part's end
        const size_t want = static_cast<size_t>(std::min<uint64_t>(count - got, end - at));
        size_t n = 0;
        if (!parts_[index]->readAt(at - begins_[index], out + got, want, n, error)) return false;
        got += n;
        // Going on would read at a later offset of the same part again; got tells the caller how
        // far it came.
        if (n < want) break;  // a short read: the caller repeats
    }
    return true;
}

bool DiscImage::writeAt(uint64_t offset, const void* buffer, size_t count, std::string& error) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        const size_t index = partAt(at);
        const bool last = index + 1 == parts_.size();
        // Only the last part may take bytes past its end. An earlier one must stop at its own, as
        // the next part's begin is fixed.
        const uint64_t room = last ? UINT64_MAX : partEnd(index) - at;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count - done, room));
        if (!parts_[index]->writeAt(at - begins_[index], in + done, n, error)) return false;
        // Keeps size and later reads in step when a write extends the image; a write inside the
        // old end changes nothing.
        if (last) lastSize_ = std::max(lastSize_, at + n - begins_[index]);
        done += n;
    }
    return true;
}

bool DiscImage::size(uint64_t& bytes, std::string&) {
    bytes = begins_.back() + lastSize_;
    return true;
}

bool DiscImage::concurrentReads() const {
    return std::all_of(parts_.begin(), parts_.end(),
                       [](const std::unique_ptr<File>& part) { return part->concurrentReads(); });
}

// Asks only the part that holds offset and caps the answer at its end, so the result may be merely
// the start of the next part, to be asked about in turn. At or past the image's end, offset comes
// back unchanged.
uint64_t DiscImage::nextDataAt(uint64_t offset) {
    const size_t index = partAt(offset);
    if (offset >= partEnd(index)) return offset;
    const uint64_t from = begins_[index] + parts_[index]->nextDataAt(offset - begins_[index]);
    // The next part may hold data from its first byte.
    return std::min(std::max(from, offset), partEnd(index));
}

// Needs a sheet already laid out. Two counts run side by side: fileBegin in stored bytes, and disc
// in sectors including the gaps that no file holds. With a pregap of 150 and 2352-byte sectors,
// offset 4704 in the first track is sector 2 of the file and 152 of the disc. Past the last track
// it returns false and leaves position untouched.
bool locate(const cue::Sheet& sheet, uint64_t offset, DiscPosition& position) {
    uint64_t fileBegin = 0;
    uint64_t disc = 0;
    for (size_t f = 0; f < sheet.files.size(); ++f) {
        const cue::SheetFile& file = sheet.files[f];
        for (const cue::Track& track : file.tracks) {
            disc += track.pregap;
            const uint64_t begin = fileBegin + track.byteBegin;
            const uint64_t end = fileBegin + track.byteEnd;
            if (offset >= begin && offset < end) {
                const uint64_t sector = (offset - begin) / track.sectorSize;
                position.file = f;
                position.offsetInFile = offset - fileBegin;
                position.track = track.number;
                position.sectorInFile = track.sectorBegin + sector;
                position.discSector = disc + sector;
                position.msf = cd::toMsf(position.discSector);
                return true;
            }
            disc += track.sectors() + track.postgap;
        }
        fileBegin += file.size;
    }
    return false;
}

}  // namespace ppf
