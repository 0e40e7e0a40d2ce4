// Builds small PPF patches and images for the tests, byte by byte from the
// format's layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ppftest {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text);
// `size` bytes that differ from their neighbours and from other seeds.
Bytes patternImage(size_t size, uint8_t seed = 0);

// A raw CD image of `sectors` Mode 2 Form 1 sectors (2352 bytes) with
// matching EDC and parity, over patternImage(…, seed); the sector numbered
// `protectedSector` (if there is one) gets a deliberately wrong EDC.
Bytes rawMode2Image(size_t sectors, size_t protectedSector, uint8_t seed = 5);
Bytes slice(const Bytes& bytes, uint64_t offset, size_t count);

enum class DizStyle {
    TextOnly,     // the length field counts the text
    WithMarkers,  // the length field counts text and markers
    Bogus,        // the length field is wrong
};

class PatchBuilder {
public:
    static PatchBuilder v1();
    // A PPF 2.0 patch validating the image's size and its block at 0x9320.
    static PatchBuilder v2(const Bytes& image);
    static PatchBuilder v3();

    PatchBuilder& description(const std::string& text);
    PatchBuilder& imageType(uint8_t type);
    // PPF 3.0: turn the block check on with the block `image` holds at the
    // image type's offset.
    PatchBuilder& blockFrom(const Bytes& image);
    PatchBuilder& withUndo();
    PatchBuilder& record(uint64_t offset, const Bytes& data, const Bytes& undo = {});
    PatchBuilder& record(uint64_t offset, const std::string& data) {
        return record(offset, bytesOf(data));
    }
    // A record whose undo bytes are what `original` holds there.
    PatchBuilder& recordOver(const Bytes& original, uint64_t offset, const Bytes& data);
    PatchBuilder& diz(const std::string& text, DizStyle style);

    Bytes bytes() const;

private:
    struct Rec {
        uint64_t offset;
        Bytes data;
        Bytes undo;
    };
    int version_ = 3;
    std::string description_ = "Quillmend test patch";
    uint8_t imageType_ = 0;
    bool blockCheck_ = false;
    bool undo_ = false;
    uint32_t imageSize_ = 0;
    Bytes block_;
    std::vector<Rec> records_;
    bool diz_ = false;
    std::string dizText_;
    DizStyle dizStyle_ = DizStyle::TextOnly;
};

// Applies a patch's records byte by byte in file order: the reference the
// tests compare the real apply pass with.
struct SimpleRecord {
    uint64_t offset;
    Bytes data;
    Bytes undo;
};
Bytes applyByHand(Bytes image, const std::vector<SimpleRecord>& records);

}  // namespace ppftest
