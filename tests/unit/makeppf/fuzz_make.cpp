// Fuzz target: a patch made from any pair of images must read back, apply and
// undo exactly, and be as small as possible. The input's first byte chooses
// the options; the rest is split in two: the original, and an edit script
// the modified image is made from (each byte XORed over the original's byte,
// zero keeping it; script bytes past the original's end make the image grow).
//   - the patch reads back as PPF 3.0 with the chosen flags, records in
//     ascending order without overlaps;
//   - applying it gives the modified image; with -e it differs only in the
//     code bytes of data sectors, and where it does, those sectors are
//     consistent;
//   - its records take the least size for what they write;
//   - undo (with undo data) gives back the original, grown with zeros.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "least_size.h"
#include "memory_file.h"
#include "ppf/apply.h"
#include "ppf/make.h"
#include "ppf/sector.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    ppf::MakeOptions options;
    options.undoData = flags & 1;
    options.blockCheck = flags & 2;
    options.imageType = (flags >> 2) & 1;
    options.mendSectors = flags & 8;
    if (flags & 16) {
        options.hasDiz = true;
        options.diz = "fuzz";
    }
    const size_t half = (size - 1) / 2;
    const std::vector<uint8_t> original(data + 1, data + 1 + half);
    std::vector<uint8_t> modified = original;
    const uint8_t* script = data + 1 + half;
    const size_t scriptSize = size - 1 - half;
    for (size_t i = 0; i < scriptSize; ++i) {
        if (i < modified.size()) {
            modified[i] ^= script[i];
        } else {
            modified.push_back(script[i]);
        }
    }

    ppf::MemoryFile from(original), to(modified), patch;
    ppf::MakeStats stats;
    ppf::MakeError error;
    const bool made = ppf::makePatch(from, to, patch, options, stats, error);
    if (!made) {
        check(error.failure == ppf::MakeFailure::Identical || error.failure == ppf::MakeFailure::Shorter);
        check(error.failure != ppf::MakeFailure::Identical || modified == original || options.mendSectors);
        check(to.bytes() == modified);
        return 0;
    }
    check(modified != original || options.mendSectors);
    check(to.bytes() == modified);  // the modified image is never written
    check(stats.patchSize == patch.bytes().size());

    ppf::PatchInfo info;
    ppf::Error readError;
    check(ppf::scanPatch(patch, info, readError));
    check(info.version == 3 && info.undoData == options.undoData && info.imageType == options.imageType);
    check(info.hasDiz == options.hasDiz && info.ordered && info.recordCount == stats.records);

    ppf::MemoryFile image(original);
    ppf::WriteStats written;
    check(ppf::writePatch(patch, image, info, ppf::Direction::Apply, written, readError));
    const std::vector<uint8_t>& result = image.bytes();
    check(result.size() == modified.size());
    for (size_t i = 0; i < result.size(); ++i) {
        if (result[i] == modified[i]) continue;
        check(options.mendSectors);
        const size_t sector = i - i % ppf::cd::kSectorSize;
        check(sector + ppf::cd::kSectorSize <= result.size());
        const ppf::cd::Kind kind = ppf::cd::classify(result.data() + sector);
        check(ppf::cd::isCodeByte(kind, i - sector));
        check(ppf::cd::isConsistent(result.data() + sector));
    }
    check(info.recordsEnd - info.recordsBegin ==
          ppftest::leastRecordBytes(original, result, options.undoData ? 2 : 1));

    if (options.undoData) {
        check(ppf::writePatch(patch, image, info, ppf::Direction::Undo, written, readError));
        std::vector<uint8_t> grown = original;
        grown.resize(modified.size(), 0);
        check(image.bytes() == grown);
    }
    return 0;
}
