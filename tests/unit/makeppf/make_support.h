// What the patch-making tests share: making a patch in memory, and checking
// a patch against the pair it was made from with the library's own reader,
// apply and undo.
#pragma once

#include <cstdint>

#include "least_size.h"
#include "ppf/apply.h"
#include "ppf/make.h"
#include "memory_file.h"
#include "patch_builder.h"

namespace ppftest {

// The patch for the pair, made in memory; a test failure when making fails.
Bytes makeOrFail(const Bytes& original, const Bytes& modified, const ppf::MakeOptions& options);

// Checks `patch` (made from the pair with `options`): its header, records in
// ascending order without overlaps, the least size; applying it to the
// original gives the modified image, validation passes, and undo (with undo
// data) gives the original back, grown to the modified size.
void checkPatch(const Bytes& patch, const Bytes& original, const Bytes& modified,
                const ppf::MakeOptions& options);

// makeOrFail and checkPatch.
void checkRoundTrip(const Bytes& original, const Bytes& modified, const ppf::MakeOptions& options);

}  // namespace ppftest
