// When an image fails the patch's validation, the user has often picked the
// wrong file of a game with several tracks: the other images of its folder
// that pass the check are the ones to name.
#pragma once

#include <string>
#include <vector>

#include "ppf/apply.h"
#include "ppf/ppf_file.h"

namespace ppf {

// At most this many other images are looked at.
constexpr size_t kMaxHintCandidates = 1000;

// The other "*.bin" files and "*.cue" sheets (any letter case; a sheet as the
// disc its files make) of `imageName`'s folder that pass
// the patch's size check and its block check with `expected` (see
// expectedBlock): their names as paths beside `imageName`, in the folder's
// order. Reads only each candidate's size and its 1024-byte block (and a
// sheet's text); opens
// them for reading only. A folder that cannot be listed, or a candidate that
// cannot be read, gives no names.
std::vector<std::string> findFittingImages(FileSystem& fs, const PatchInfo& info,
                                           const std::array<uint8_t, kBlockSize>& expected,
                                           const std::string& imageName);

}  // namespace ppf
