// Fuzz target: any bytes as a patch. Whatever the parser accepts must apply,
// compare and undo consistently on an in-memory image:
//   - the apply pass leaves exactly what writing the records one byte at a
//     time in file order leaves;
//   - afterwards the image holds the patch, and it held it before exactly
//     when applying changed nothing;
//   - undo leaves exactly what writing the undo bytes in reverse order leaves;
//   - forward and reverse iteration see the same records;
//   - on a raw CD image, apply -e changes, beyond what plain apply writes,
//     only code bytes of touched data sectors, and apply -e then undo -e of
//     the same records with the undo data a patch maker records gives back
//     the original byte for byte.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "memory_file.h"
#include "ppf/apply.h"
#include "ppf/sector.h"
#include "ppf/image_scan.h"
#include "ppf/sector_plan.h"

namespace {

constexpr uint64_t kImageLimit = 1 << 20;

void check(bool condition) {
    if (!condition) std::abort();
}

struct Rec {
    uint64_t offset;
    std::vector<uint8_t> data, undo;
};

bool byHand(std::vector<uint8_t>& image, const std::vector<Rec>& recs, bool undo) {
    for (size_t k = 0; k < recs.size(); ++k) {
        const Rec& r = undo ? recs[recs.size() - 1 - k] : recs[k];
        if (r.data.empty()) continue;
        if (r.offset + r.data.size() > kImageLimit) return false;
        if (r.offset + r.data.size() > image.size()) image.resize(r.offset + r.data.size(), 0);
        std::memcpy(image.data() + r.offset, undo ? r.undo.data() : r.data.data(), r.data.size());
    }
    return true;
}

// 17 raw sectors: Mode 1, Form 1, Form 2 with and without EDC, one with a
// wrong EDC; the rest of the 0x9800 bytes plain pattern.
std::vector<uint8_t> rawImage() {
    std::vector<uint8_t> image(0x9800);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    constexpr size_t S = ppf::cd::kSectorSize;
    for (size_t n = 0; n < 16; ++n) {
        uint8_t* s = image.data() + n * S;
        s[0] = 0;
        std::memset(s + 1, 0xFF, 10);
        s[11] = 0;
        s[15] = n % 4 == 0 ? 1 : 2;
        s[18] = s[22] = n % 4 == 3 ? 0x20 : 0x08;
        if (n % 8 == 7) std::memset(s + 2348, 0, 4);
        else ppf::cd::recompute(s);
        if (n == 5) s[2072] ^= 1;
    }
    return image;
}

// A PPF 3.0 patch of `recs` (within the image) with the undo bytes a patch
// maker records: what the image holds just before each record is written.
std::vector<uint8_t> withUndo(const std::vector<Rec>& recs, std::vector<uint8_t> state) {
    std::vector<uint8_t> patch = {'P', 'P', 'F', '3', '0', 2};
    patch.resize(56 + 4, ' ');
    patch[56] = 0;  // BIN
    patch[57] = 0;  // no block check
    patch[58] = 1;  // undo data
    patch[59] = 0;
    for (const Rec& r : recs) {
        if (r.data.empty() || r.offset + r.data.size() > state.size()) continue;
        for (int i = 0; i < 8; ++i) patch.push_back(static_cast<uint8_t>(r.offset >> (8 * i)));
        patch.push_back(static_cast<uint8_t>(r.data.size()));
        patch.insert(patch.end(), r.data.begin(), r.data.end());
        patch.insert(patch.end(), state.begin() + static_cast<long>(r.offset),
                     state.begin() + static_cast<long>(r.offset + r.data.size()));
        std::memcpy(state.data() + r.offset, r.data.data(), r.data.size());
    }
    return patch;
}

void checkMending(const std::vector<Rec>& recs) {
    const std::vector<uint8_t> original = rawImage();
    ppf::MemoryFile patch(withUndo(recs, original));
    ppf::PatchInfo info;
    ppf::Error error;
    check(ppf::scanPatch(patch, info, error));

    ppf::MemoryFile image(original);
    ppf::CodePlan plan;
    check(ppf::planSectorCodes(patch, image, info, ppf::CodeRule::Apply, false, plan, error));
    check(image.bytes() == original);
    ppf::WriteStats stats;
    check(ppf::writePatch(patch, image, info, ppf::Direction::Apply, stats, error));
    const std::vector<uint8_t> patched = image.bytes();
    ppf::CodeWriteStats codes;
    check(ppf::writeSectorCodes(image, plan, codes, error));
    check(codes.sectors == plan.mends.size());
    for (size_t i = 0; i < patched.size(); ++i) {
        if (image.bytes()[i] == patched[i]) continue;
        const size_t s = i / ppf::cd::kSectorSize;
        check(ppf::cd::isCodeByte(ppf::cd::classify(patched.data() + s * ppf::cd::kSectorSize),
                                  i % ppf::cd::kSectorSize));
    }

    ppf::CodePlan undo;
    check(ppf::planSectorCodes(patch, image, info, ppf::CodeRule::Undo, true, undo, error));
    check(undo.holdsExceptCodes);
    check(ppf::writePatch(patch, image, info, ppf::Direction::Undo, stats, error));
    check(ppf::writeSectorCodes(image, undo, codes, error));
    check(image.bytes() == original);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ppf::MemoryFile patch(std::vector<uint8_t>(data, data + size));
    ppf::PatchInfo info;
    ppf::Error error;
    if (!ppf::scanPatch(patch, info, error)) {
        check(error.kind == ppf::ErrorKind::PatchFormat && !error.message.empty());
        return 0;
    }
    check(info.recordsBegin <= info.recordsEnd && info.recordsEnd <= size);
    check(!info.hasDiz || info.diz.size() <= ppf::kDizMaxText);

    std::vector<Rec> recs;
    check(ppf::forEachRecord(patch, info, ppf::Order::Forward, [&](const ppf::Record& r) {
        check(r.index == recs.size());
        Rec rec{r.offset, std::vector<uint8_t>(r.data, r.data + r.length), {}};
        if (r.undo) rec.undo.assign(r.undo, r.undo + r.length);
        recs.push_back(rec);
        return true;
    }, error));
    check(recs.size() == info.recordCount);
    size_t back = recs.size();
    check(ppf::forEachRecord(patch, info, ppf::Order::Reverse, [&](const ppf::Record& r) {
        check(back > 0);
        --back;
        check(r.index == back && r.offset == recs[back].offset && r.length == recs[back].data.size() &&
              (r.length == 0 || std::memcmp(r.data, recs[back].data.data(), r.length) == 0));
        return true;
    }, error));
    check(back == 0);

    std::vector<uint8_t> original(0x9800);
    for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    std::vector<uint8_t> expected = original;
    const bool fits = byHand(expected, recs, false);

    ppf::MemoryFile image(original, kImageLimit);
    ppf::Holding before;
    check(ppf::imageHoldsPatch(patch, image, info, before, error));
    ppf::Validation validation;
    check(ppf::validateImage(patch, image, info, false, validation, error));
    check(ppf::validateImage(patch, image, info, true, validation, error));

    ppf::WriteStats stats;
    const bool applied = ppf::writePatch(patch, image, info, ppf::Direction::Apply, stats, error);
    check(applied == fits);
    if (!applied) return 0;
    check(image.bytes() == expected);
    check(before.holds == (expected == original));
    ppf::Holding after;
    check(ppf::imageHoldsPatch(patch, image, info, after, error));
    check(after.holds);

    checkMending(recs);

    if (info.undoData) {
        std::vector<uint8_t> undone = expected;
        check(byHand(undone, recs, true));
        check(ppf::writePatch(patch, image, info, ppf::Direction::Undo, stats, error));
        check(image.bytes() == undone);
    }
    return 0;
}
