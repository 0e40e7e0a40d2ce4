// The in-memory platform with ApplyPPF as its program.
#pragma once

#include <algorithm>
#include <string>

#include "applyppf/apply_cli.h"
#include "memory_platform.h"
#include "patch_builder.h"

struct ApplyPlatform : ppftest::MemoryPlatform {
    ApplyPlatform() { tool = applyppf::run; }
};

// The image most of ApplyPPF's tests patch: large enough for both validation
// blocks, and a PPF 3.0 patch with undo data that writes at its start and
// inside the block.
namespace applytest {

using ppftest::Bytes;

inline Bytes edit(Bytes image, uint64_t offset, const std::string& text) {
    if (offset + text.size() > image.size()) image.resize(offset + text.size(), 0);
    std::copy(text.begin(), text.end(), image.begin() + static_cast<long>(offset));
    return image;
}

inline const Bytes kBig = ppftest::patternImage(0x9800, 1);

inline Bytes undoPatch() {
    return ppftest::PatchBuilder::v3()
        .withUndo()
        .blockFrom(kBig)
        .recordOver(kBig, 0x10, ppftest::bytesOf("first"))
        .recordOver(kBig, 0x9400, ppftest::bytesOf("in the block"))
        .bytes();
}

inline Bytes undoPatched() { return edit(edit(kBig, 0x10, "first"), 0x9400, "in the block"); }

}  // namespace applytest
