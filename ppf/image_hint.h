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
// One "*.bin" file of the folder as the search judged it.
struct ImageCandidate {
    std::string path;     // beside the name the search started from
    bool read = false;    // its size and block could be read
    bool sizeOk = false;  // the PPF 2.0 size check
    bool blockOk = false;
    bool fits() const { return read && sizeOk && blockOk; }
};

// Every "*.bin" file (any letter case) of `besideName`'s folder but
// `besideName` itself, at most kMaxHintCandidates of them, in the folder's
// order, each checked as findFittingImages checks it. Nothing when the patch
// carries no validation or the folder cannot be listed.
std::vector<ImageCandidate> examineImages(FileSystem& fs, const PatchInfo& info,
                                          const std::array<uint8_t, kBlockSize>& expected,
                                          const std::string& besideName);

std::vector<std::string> findFittingImages(FileSystem& fs, const PatchInfo& info,
                                           const std::array<uint8_t, kBlockSize>& expected,
                                           const std::string& imageName);

}  // namespace ppf
