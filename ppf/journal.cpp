/*
 * Serialises a run's identity and its write ranges into a checksummed file, and reads such a file
 * back to tell a torn, complete or foreign one apart. begin() streams header, ranges and trailer
 * through one Hasher and a buffered writer; findOwnName() hashes the same bytes again and
 * compares. find() settles which file is meant, and findByIdentity() may change name_ on the way,
 * so later calls of lists() and remove() act on the file that was found. lists() replays a plan in
 * step with the stored ranges. expect() supplies the identities and the size limit the search
 * compares against, so it belongs before find().
 */
#include "ppf/journal.h"

#include "ppf/buffered_writer.h"
#include "ppf/bytes.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ppf {

namespace {

// The file, all numbers little-endian:
//   "PPFRUNJ2"  patch hash (8)  patch size (8)  direction (1)  options (1)
//   name length (2)  image's volume (8)  image's index (8)  patch name (UTF-8)
//   per range: offset (8) length (8)
//   "PPFRUNJE"  range count (8)  checksum of all bytes before it (8)
constexpr char kMagic[] = "PPFRUNJ2";
// Recognised only to give a clearer message; a file with this magic is reported as foreign and its
// contents are not read further.
constexpr char kOlderMagic[] = "PPFRUNJ1";
constexpr char kEndMagic[] = "PPFRUNJE";
constexpr size_t kPatchHashAt = 8;
constexpr size_t kPatchSizeAt = 16;
constexpr size_t kDirectionAt = 24;
constexpr size_t kOptionsAt = 25;
constexpr size_t kNameLengthAt = 26;
constexpr size_t kVolumeAt = 28;
constexpr size_t kIndexAt = 36;
// The image's index starts at 36 and takes 8 bytes, so the patch name starts at 44.
constexpr size_t kFixedHeader = 44;
constexpr size_t kCountAt = 8;      // in the trailer
constexpr size_t kChecksumAt = 16;  // in the trailer
constexpr size_t kRangeSize = 16;
constexpr size_t kTrailerSize = 24;
// Bounds the name on both sides: begin() cuts a longer one and findOwnName() takes a longer length
// as damage. It also fits the 2-byte length field.
constexpr size_t kMaxName = 4096;
// A multiple of kRangeSize, so that a full buffer in lists() holds 4096 whole ranges.
constexpr size_t kChunk = 64 * 1024;
// The patch is hashed in pieces of this size.
constexpr size_t kHashChunk = 256 * 1024;

// n must be 1 to 63: with 0 the right shift would be by 64 bits, which is undefined.
uint64_t rotl(uint64_t v, int n) { return (v << n) | (v >> (64 - n)); }

// A fast 64-bit hash over a byte stream fed in pieces of any size: four
// lanes of multiply-rotate over 32-byte blocks, a tail, and a final mix.
class Hasher {
public:
    // The result does not depend on how the bytes are cut into pieces. Fed 40 bytes, it mixes one
    // block and keeps 8; fed 30 more, it takes 24 to fill the block, mixes it and keeps 6.
    void update(const uint8_t* p, size_t n) {
        total_ += n;
        if (buffered_ > 0) {
            const size_t take = std::min(n, sizeof block_ - buffered_);
            std::memcpy(block_ + buffered_, p, take);
            buffered_ += take;
            p += take;
            n -= take;
            // Still not a full block: returning here keeps the copy at the end from overwriting
            // the bytes already held.
            if (buffered_ < sizeof block_) return;
            mixBlock(block_);
            buffered_ = 0;
        }
        while (n >= sizeof block_) {
            mixBlock(p);
            p += sizeof block_;
            n -= sizeof block_;
        }
        // buffered_ is 0 by now, so the rest, fewer than 32 bytes, goes to the block's start.
        std::memcpy(block_, p, n);
        buffered_ = n;
    }
    // Works on copies and leaves the state as it is. The tail is padded with zeros, and starting
    // from total_ lets the length count too, so that a stream and the same stream with a zero byte
    // added do not start the mix alike.
    uint64_t digest() const {
        uint8_t last[sizeof block_] = {};
        std::memcpy(last, block_, buffered_);
        uint64_t h = total_;
        for (int i = 0; i < 4; ++i) h = mix(h ^ lane_[i]) + le64(last + 8 * i);
        h ^= h >> 31;
        h *= 0x7FB5D329728EA185ull;
        h ^= h >> 27;
        h *= 0x81DADEF4BC2DD44Dull;
        return h ^ (h >> 33);
    }

private:
    // These constants are part of the file format: with others, the journals already on disk would
    // fail their checksum and read as torn.
    static uint64_t mix(uint64_t v) { return rotl(v * 0x9E3779B97F4A7C15ull, 31) * 0xC2B2AE3D27D4EB4Full; }
    void mixBlock(const uint8_t* p) {
        for (int i = 0; i < 4; ++i) lane_[i] = mix(lane_[i] ^ le64(p + 8 * i)) + i;
    }
    uint64_t lane_[4] = {1, 2, 3, 4};
    uint8_t block_[32] = {};
    size_t buffered_ = 0;
    uint64_t total_ = 0;
};

bool journalError(Error& error, const std::string& message, ErrorKind kind = ErrorKind::Journal) {
    return fail(error, kind, Fault::None, message);
}

bool journalReadFailed(Error& error, const std::string& detail) {
    return journalError(error, "reading it failed: " + detail);
}

// The journal's ranges could not be read back: a read error, or (with no
// reason given) it ended before the ranges it counted.
bool rangesReadFailed(Error& error, const std::string& detail) {
    return journalReadFailed(error, detail.empty() ? "it changed" : detail);
}

}  // namespace

bool RunIdentity::sameRunAs(const RunIdentity& other) const {
    return patchHash == other.patchHash && patchSize == other.patchSize &&
           direction == other.direction;
}

bool hashPatch(File& patch, uint64_t& hash, uint64_t& size, Error& error) {
    error = Error{};
    std::string detail;
    if (!patch.size(size, detail)) return readFailed(error, ErrorKind::PatchRead, detail);
    std::vector<uint8_t> buffer(kHashChunk);
    Hasher hasher;
    for (uint64_t at = 0; at < size;) {
        size_t got = 0;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - at));
        if (!readFully(patch, at, buffer.data(), want, got, detail))
            return readFailed(error, ErrorKind::PatchRead, detail);
        // The size was taken before the reading began, so a short read means the patch shrank
        // meanwhile. The kind is PatchRead because the fault lies with the patch, not with a
        // journal.
        if (got != want) return journalError(error, kChangedText, ErrorKind::PatchRead);
        hasher.update(buffer.data(), got);
        at += got;
    }
    hash = hasher.digest();
    return true;
}

namespace {

constexpr char kSuffix[] = ".applyppf-journal";

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// `head` must hold all kFixedHeader bytes, since the index ends at its last byte.
FileIdentity recordedImage(const uint8_t* head) {
    FileIdentity id;
    id.volume = le64(head + kVolumeAt);
    id.index = le64(head + kIndexAt);
    return id;
}

// Returns true because a foreign file is a finding, not an error; the caller passes it straight
// on.
bool foreign(FoundJournal& found, const char* what) {
    found.state = FoundJournal::State::Foreign;
    found.foreign = what;
    return true;
}

}  // namespace

std::string journalName(const std::string& imageName) { return nameBeside(imageName, kSuffix); }

uint64_t journalSizeLimit(uint64_t ranges) {
    // The most ranges whose total still fits 64 bits; a larger count is lowered to it, so the sum
    // cannot wrap round to a small limit. For 10 ranges the limit is 44 + 4096 + 160 + 24 = 4324
    // bytes.
    const uint64_t most = (UINT64_MAX - kFixedHeader - kMaxName - kTrailerSize) / kRangeSize;
    return kFixedHeader + kMaxName + std::min(ranges, most) * kRangeSize + kTrailerSize;
}

Journal::Journal(FileSystem& fs, const std::string& imageName)
    : fs_(fs), name_(journalName(fs.storedName(imageName))) {}

// Until this is called the limit is UINT64_MAX, so no file counts as too large.
void Journal::expect(const FileIdentity& image, const FileIdentity& patch, uint64_t sizeLimit) {
    image_ = image;
    patch_ = patch;
    sizeLimit_ = sizeLimit;
}

// Another name of the image in the same folder may have left its journal:
// the folder's journals that record the image's identity.
bool Journal::findByIdentity() {
    // With a single link the file has no other name under which a journal could have been left.
    if (!image_.known() || image_.links < 2) return false;
    const size_t slash = name_.find_last_of("/\\");
    // Keeps the separator, so that folder + entry is a usable path: "games/x" gives "games/", and
    // a bare name gives an empty folder.
    const std::string folder = slash == std::string::npos ? "" : name_.substr(0, slash + 1);
    std::vector<std::string> names;
    std::string detail;
    // A folder that cannot be listed counts as holding no match, and find() then reports no
    // journal.
    if (!fs_.listFolder(folder, names, detail)) return false;
    for (const std::string& entry : names) {
        const std::string path = folder + entry;
        // The type is checked before opening, as opening a FIFO for reading can wait for a writer.
        if (!endsWith(entry, kSuffix) || fs_.entryAt(path) != FileSystem::Entry::File) continue;
        auto file = fs_.open(path, FileSystem::Access::Read, detail);
        uint8_t head[kFixedHeader];
        size_t got = 0;
        // Only the fixed header is judged here; findOwnName() checks the rest afterwards. An entry
        // that cannot be read or is shorter than the header is passed over, and the search goes
        // on.
        if (!file || !readFully(*file, 0, head, kFixedHeader, got, detail) || got < kFixedHeader ||
            std::memcmp(head, kMagic, 8) != 0 || recordedImage(head) != image_)
            continue;
        name_ = path;
        return true;
    }
    return false;
}

bool Journal::find(FoundJournal& found, Error& error) {
    found = FoundJournal{};
    error = Error{};
    switch (fs_.entryAt(name_)) {
        case FileSystem::Entry::None:
            // On a match name_ has been changed, and the journal found there gets the same full
            // check as one at the image's own name.
            if (!findByIdentity()) return true;  // none: nothing was started
            break;
        case FileSystem::Entry::Other:
            return foreign(found, "it is not a regular file");
        case FileSystem::Entry::File:
            break;
    }
    return findOwnName(found, error);
}

bool Journal::findOwnName(FoundJournal& found, Error& error) {
    std::string detail;
    auto file = fs_.open(name_, FileSystem::Access::Read, detail);
    if (!file) return foreign(found, "it cannot be opened");
    FileIdentity identity;
    // Only a known identity is compared, so two files without one are not taken for the same file.
    if (fs_.identify(*file, identity, detail) && identity.known()) {
        if (identity == image_) return foreign(found, "it is the image itself");
        if (identity == patch_) return foreign(found, "it is the patch itself");
    }
    uint64_t size = 0;
    if (!file->size(size, detail)) return journalReadFailed(error, detail);

    uint8_t head[kFixedHeader];
    size_t got = 0;
    if (!readFully(*file, 0, head, kFixedHeader, got, detail))
        return journalReadFailed(error, detail);
    if (got >= 8 && std::memcmp(head, kOlderMagic, 8) == 0)
        return foreign(found, "it is a journal of an older version of the program");
    // A file that holds the magic's first bytes only is a journal whose run
    // stopped as it began writing it.
    if (got < 8 ? std::memcmp(head, kMagic, got) != 0 : std::memcmp(head, kMagic, 8) != 0)
        return foreign(found, "it is not a journal");
    if (size > sizeLimit_) return foreign(found, "it is larger than any journal of this patch");
    // From here on the file counts as a journal, and each early `return true` below leaves it as
    // Torn; Complete is set only after the last check.
    found.state = FoundJournal::State::Torn;
    if (got < kFixedHeader) return true;
    const size_t nameLength = static_cast<size_t>(le16(head + kNameLengthAt));
    if (nameLength > kMaxName) return true;
    const uint64_t rangesAt = kFixedHeader + nameLength;
    // What lies between name and trailer must be whole ranges. With a 10-byte name and 3 ranges
    // the size is 44 + 10 + 48 + 24 = 126, and 126 - 54 - 24 = 48 divides by 16.
    if (size < rangesAt + kTrailerSize || (size - rangesAt - kTrailerSize) % kRangeSize != 0) return true;

    // The checksum covers everything before it; read the file through once.
    Hasher hasher;
    std::vector<uint8_t> buffer(kChunk);
    // The checksum is the last 8 bytes, so the hash takes in the trailer's magic and count as
    // well.
    const uint64_t hashed = size - 8;
    std::vector<uint8_t> name;
    for (uint64_t at = 0; at < hashed;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), hashed - at));
        if (!readFully(*file, at, buffer.data(), want, got, detail))
            return journalReadFailed(error, detail);
        if (got != want) return true;
        hasher.update(buffer.data(), got);
        // Picks the name out of the bytes just hashed: for a 10-byte name the first piece gives
        // bytes 44 to 53. It is kept only if the checksum holds.
        if (at < rangesAt) {
            const size_t from = static_cast<size_t>(std::max<uint64_t>(at, kFixedHeader) - at);
            const size_t to = static_cast<size_t>(std::min<uint64_t>(rangesAt, at + got) - at);
            if (from < to) name.insert(name.end(), buffer.begin() + from, buffer.begin() + to);
        }
        at += got;
    }
    uint8_t trailer[kTrailerSize];
    if (!readFully(*file, size - kTrailerSize, trailer, kTrailerSize, got, detail))
        return journalReadFailed(error, detail);
    if (got != kTrailerSize || std::memcmp(trailer, kEndMagic, 8) != 0) return true;
    const uint64_t count = (size - rangesAt - kTrailerSize) / kRangeSize;
    // The stored count has to agree with the one derived from the file's size, besides the
    // checksum.
    if (le64(trailer + kCountAt) != count || le64(trailer + kChecksumAt) != hasher.digest()) return true;
    if (head[kDirectionAt] > 1) return true;

    // Compared only after the checksum has matched, so a damaged identity field does not make a
    // torn journal look like another file's.
    const FileIdentity recorded = recordedImage(head);
    if (recorded.known() && image_.known() && recorded != image_)
        return foreign(found, "it is the journal of another file");
    found.state = FoundJournal::State::Complete;
    found.identity.patchHash = le64(head + kPatchHashAt);
    found.identity.patchSize = le64(head + kPatchSizeAt);
    found.identity.direction = head[kDirectionAt] == 0 ? Direction::Apply : Direction::Undo;
    found.identity.options = head[kOptionsAt];
    found.identity.patchName.assign(name.begin(), name.end());
    found.identity.image = recorded;
    found.ranges = count;
    return true;
}

// Runs find() afresh, so the journal is hashed through again before its ranges are compared. Any
// state but Complete gives same = false without an error.
bool Journal::lists(const WritePlan& plan, bool& same, Error& error,
                    std::vector<ImageRange>* further) {
    same = false;
    error = Error{};
    FoundJournal found;
    if (!find(found, error)) return false;
    if (found.state != FoundJournal::State::Complete) return true;
    std::string detail;
    auto file = fs_.open(name_, FileSystem::Access::Read, detail);
    if (!file) return journalError(error, "opening it failed: " + detail);

    const uint64_t first = kFixedHeader + found.identity.patchName.size();
    std::vector<uint8_t> buffer;
    size_t cursor = 0;
    uint64_t next = 0;  // the journal's next range
    bool readFailed = false, differs = false;
    const bool ok = plan([&](uint64_t offset, uint64_t length) {
        // The plan writes more ranges than the journal lists.
        if (next == found.ranges) {
            differs = true;
            return false;
        }
        // True at the first range too, as both are 0. The buffer is sized to what is left: 5000
        // ranges are read as 4096 and then 904, so the cursor meets its end exactly.
        if (cursor == buffer.size()) {
            const uint64_t left = found.ranges - next;
            buffer.resize(static_cast<size_t>(std::min<uint64_t>(left, kChunk / kRangeSize)) * kRangeSize);
            size_t got = 0;
            if (!readFully(*file, first + next * kRangeSize, buffer.data(), buffer.size(), got, detail) ||
                got != buffer.size()) {
                readFailed = true;
                return false;
            }
            cursor = 0;
        }
        const uint8_t* r = buffer.data() + cursor;
        cursor += kRangeSize;
        ++next;
        if (le64(r) != offset || le64(r + 8) != length) {
            differs = true;
            return false;
        }
        return true;
    }, error);
    if (!ok) return false;
    if (readFailed) return rangesReadFailed(error, detail);
    // Ranges left over in the journal are a mismatch unless the caller asked for them through
    // `further`.
    same = !differs && (next == found.ranges || further);
    if (!same || !further) return true;
    for (; next < found.ranges; ++next) {
        uint8_t r[kRangeSize];
        size_t got = 0;
        if (!readFully(*file, first + next * kRangeSize, r, kRangeSize, got, detail) || got != kRangeSize)
            return rangesReadFailed(error, detail);
        further->push_back({le64(r), le64(r + 8)});
    }
    return true;
}

bool Journal::begin(const RunIdentity& identity, const WritePlan& plan, Error& error) {
    error = Error{};
    std::string detail;
    auto file = fs_.create(name_, detail);
    if (!file) return journalError(error, "creating it failed: " + detail);
    // Everything before the checksum goes through the hash as it is written.
    BufferedWriter out(*file, kChunk);
    Hasher hasher;
    auto put = [&](const void* data, size_t count) {
        hasher.update(static_cast<const uint8_t*>(data), count);
        return out.put(data, count);
    };
    // Cut before its length is stored, so that the length field and the bytes written agree.
    const std::string name = identity.patchName.substr(0, kMaxName);
    uint8_t head[kFixedHeader];
    std::memcpy(head, kMagic, 8);
    storeLe(head + kPatchHashAt, identity.patchHash, 8);
    storeLe(head + kPatchSizeAt, identity.patchSize, 8);
    head[kDirectionAt] = identity.direction == Direction::Apply ? 0 : 1;
    head[kOptionsAt] = identity.options;
    storeLe(head + kNameLengthAt, name.size(), 2);
    storeLe(head + kVolumeAt, identity.image.volume, 8);
    storeLe(head + kIndexAt, identity.image.index, 8);
    bool written = put(head, sizeof head) && put(name.data(), name.size());
    uint64_t count = 0;
    // The ranges are written as the plan yields them, without holding them in memory, so their
    // count is known only afterwards and goes in the trailer.
    const bool planned = written && plan([&](uint64_t offset, uint64_t length) {
        uint8_t r[kRangeSize];
        storeLe(r, offset, 8);
        storeLe(r + 8, length, 8);
        ++count;
        written = put(r, sizeof r);
        return written;
    }, error);
    if (written && planned) {
        uint8_t trailer[kTrailerSize];
        std::memcpy(trailer, kEndMagic, 8);
        storeLe(trailer + kCountAt, count, 8);
        // Magic and count pass through the hash; the digest itself must not, so it goes to `out`
        // directly.
        written = put(trailer, kChecksumAt);
        storeLe(trailer + kChecksumAt, hasher.digest(), 8);
        // Order matters: the buffer is emptied into the file, then the file is flushed, then its
        // folder entry, and only then does begin() report success.
        written = written && out.put(trailer + kChecksumAt, 8) && out.flush() &&
                  fs_.flush(*file, detail) && fs_.syncFolderOf(name_, detail);
    }
    if (out.failed()) detail = out.failure();
    // Closed before the removal below, since some platforms refuse to delete an open file.
    file.reset();
    if (written && planned) return true;
    // Leave nothing behind: a journal that is not complete serves no one.
    std::string ignored;
    fs_.remove(name_, ignored);
    // An error the plan set itself is kept; if it stopped only because a write failed, the write's
    // failure is reported.
    if (!planned && error) return false;
    return journalError(error, "writing it failed: " + detail);
}

bool Journal::remove(Error& error) {
    error = Error{};
    std::string detail;
    auto file = fs_.open(name_, FileSystem::Access::Read, detail);
    if (!file) return true;
    file.reset();
    // Without the folder sync a power cut could bring the removed entry back, and the finished run
    // would look interrupted.
    if (!fs_.remove(name_, detail) || !fs_.syncFolderOf(name_, detail))
        return journalError(error, "removing it failed: " + detail);
    return true;
}

}  // namespace ppf
