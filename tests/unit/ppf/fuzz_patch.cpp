// Fuzz target: any bytes as a patch. Whatever the parser accepts must apply,
// compare and undo consistently on an in-memory image:
//   - the apply pass leaves exactly what writing the records one byte at a
//     time in file order leaves;
//   - afterwards the image holds the patch, and it held it before exactly
//     when applying changed nothing;
//   - undo leaves exactly what writing the undo bytes in reverse order leaves;
//   - forward and reverse iteration see the same records.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ppf.h"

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

    if (info.undoData) {
        std::vector<uint8_t> undone = expected;
        check(byHand(undone, recs, true));
        check(ppf::writePatch(patch, image, info, ppf::Direction::Undo, stats, error));
        check(image.bytes() == undone);
    }
    return 0;
}
