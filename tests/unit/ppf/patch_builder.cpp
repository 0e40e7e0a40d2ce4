/*
 * Serializes patches in three format versions and makes the disk images they are tried on. A
 * builder starts from a version factory, gathers settings and records through chained setters, and
 * turns them into a byte vector only when bytes() runs. Images are deterministic for a given size
 * and seed, so a test can rebuild the same one. applyByHand works on plain records and shares no
 * code with the serializer.
 */
#include "patch_builder.h"

#include <cstring>
#include <stdexcept>

#include "ppf/sector.h"

namespace ppftest {

namespace {

// Little-endian, low byte first: 0x1234 in 2 bytes gives 34 12. Bits above the requested width are
// dropped.
void put(Bytes& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes rawMode2Image(size_t sectors, size_t protectedSector, uint8_t seed) {
    constexpr size_t kSector = ppf::cd::kSectorSize;
    Bytes image = patternImage(sectors * kSector, seed);
    for (size_t n = 0; n < sectors; ++n) {
        uint8_t* s = image.data() + n * kSector;
        const uint8_t head[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0,    0,    2,    static_cast<uint8_t>(n), 2};
        std::memcpy(s, head, 16);
        const uint8_t sub[8] = {0, 0, 8, 0, 0, 0, 8, 0};
        std::memcpy(s + 16, sub, 8);
        // Must follow the header and subheader writes, because the codes are computed over the
        // sector's finished contents.
        ppf::cd::recompute(s);
        // Byte 2072 is the first EDC byte (24 + 2048 of data). Flipping it before recompute()
        // would be undone. A number of `sectors` or more leaves every sector consistent.
        if (n == protectedSector) s[2072] ^= 0x01;
    }
    return image;
}

Bytes patternImage(size_t size, uint8_t seed) {
    Bytes image(size);
    uint32_t x = 0x9E3779B9u ^ seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the low bits of such a generator repeat after short periods.
        image[i] = static_cast<uint8_t>(x >> 16);
    }
    return image;
}

Bytes slice(const Bytes& bytes, uint64_t offset, size_t count) {
    if (offset + count > bytes.size()) throw std::out_of_range("slice past the end");
    return Bytes(bytes.begin() + static_cast<long>(offset),
                 bytes.begin() + static_cast<long>(offset + count));
}

PatchBuilder PatchBuilder::v1() {
    PatchBuilder b;
    b.version_ = 1;
    return b;
}

PatchBuilder PatchBuilder::v2(const Bytes& image) {
    PatchBuilder b;
    b.version_ = 2;
    b.imageSize_ = static_cast<uint32_t>(image.size());
    // Needs an image of at least 0x9320 + 1024 = 38688 bytes; slice throws on a shorter one.
    b.block_ = slice(image, 0x9320, 1024);
    return b;
}

PatchBuilder PatchBuilder::v3() { return PatchBuilder(); }

PatchBuilder& PatchBuilder::description(const std::string& text) {
    description_ = text;
    return *this;
}

PatchBuilder& PatchBuilder::imageType(uint8_t type) {
    imageType_ = type;
    return *this;
}

PatchBuilder& PatchBuilder::blockFrom(const Bytes& image) {
    blockCheck_ = true;
    // The offset follows the image type set so far, so imageType() has to be called first.
    block_ = slice(image, imageType_ == 1 ? 0x80A0 : 0x9320, 1024);
    return *this;
}

PatchBuilder& PatchBuilder::withUndo() {
    undo_ = true;
    return *this;
}

PatchBuilder& PatchBuilder::record(uint64_t offset, const Bytes& data, const Bytes& undo) {
    records_.push_back({offset, data, undo});
    return *this;
}

PatchBuilder& PatchBuilder::recordOver(const Bytes& original, uint64_t offset, const Bytes& data) {
    return record(offset, data, slice(original, offset, data.size()));
}

PatchBuilder& PatchBuilder::diz(const std::string& text, DizStyle style) {
    diz_ = true;
    dizText_ = text;
    dizStyle_ = style;
    return *this;
}

Bytes PatchBuilder::bytes() const {
    Bytes out = bytesOf("PPF" + std::to_string(version_) + "0");
    out.push_back(static_cast<uint8_t>(version_ - 1));
    Bytes description(50, ' ');
    for (size_t i = 0; i < description_.size() && i < 50; ++i)
        description[i] = static_cast<uint8_t>(description_[i]);
    append(out, description);
    if (version_ == 2) {
        put(out, imageSize_, 4);
        append(out, block_);
    } else if (version_ == 3) {
        out.push_back(imageType_);
        out.push_back(blockCheck_ ? 1 : 0);
        out.push_back(undo_ ? 1 : 0);
        out.push_back(0);
        if (blockCheck_) append(out, block_);
    }
    for (const Rec& r : records_) {
        put(out, r.offset, version_ == 3 ? 8 : 4);
        // The count is a single byte, so a record can describe at most 255 bytes.
        out.push_back(static_cast<uint8_t>(r.data.size()));
        append(out, r.data);
        if (undo_) {
            Bytes undo = r.undo;
            // The undo bytes have no count of their own, so they are cut or zero-padded to the
            // data's length.
            undo.resize(r.data.size(), 0);
            append(out, undo);
        }
    }
    if (diz_) {
        append(out, bytesOf("@BEGIN_FILE_ID.DIZ"));
        append(out, bytesOf(dizText_));
        append(out, bytesOf("@END_FILE_ID.DIZ"));
        uint64_t length = dizText_.size();
        // The markers are 18 and 16 characters: a 10-byte text is recorded as 44 here, as 10 for
        // TextOnly and 17 for Bogus.
        if (dizStyle_ == DizStyle::WithMarkers) length += 18 + 16;
        if (dizStyle_ == DizStyle::Bogus) length += 7;
        put(out, length, version_ == 2 ? 4 : 2);
    }
    return out;
}

Bytes applyByHand(Bytes image, const std::vector<SimpleRecord>& records) {
    for (const auto& r : records) {
        // A record past the end grows the image, with zeros in any gap: 2 bytes at offset 6 of a
        // 4-byte image give 8 bytes.
        if (r.offset + r.data.size() > image.size()) image.resize(r.offset + r.data.size(), 0);
        for (size_t i = 0; i < r.data.size(); ++i) image[r.offset + i] = r.data[i];
    }
    return image;
}

}  // namespace ppftest
