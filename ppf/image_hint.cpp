/*
 * Looks through one folder for .bin files and .cue sheets and runs the patch's own image checks on
 * each, to find images the patch may belong to. examineImages returns what it tried with the
 * results, and findFittingImages keeps the paths that fit. Failures are not reported as errors: an
 * unlisted folder gives an empty result, and an unopened candidate keeps its default results.
 */
#include "ppf/image_hint.h"

#include "ppf/cue_sheet.h"
#include "ppf/disc_image.h"

namespace ppf {

namespace {

// Whether `name` ends in the four characters `want` (".bin"), any letter case.
bool endsWith(const std::string& name, const char* want) {
    if (name.size() < 5) return false;  // a name, then its extension
    const char* tail = name.c_str() + name.size() - 4;
    for (int i = 0; i < 4; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != want[i]) return false;
    }
    return true;
}

// A candidate: a file, or the disc a sheet's files make.
std::unique_ptr<File> openCandidate(FileSystem& fs, const std::string& path, bool sheet) {
    // The reason is dropped; the caller only sees a null pointer.
    std::string why;
    if (!sheet) return fs.open(path, FileSystem::Access::Read, why);
    cue::Sheet read;
    if (!cue::readSheet(fs, path, read, why)) return nullptr;
    return DiscImage::open(fs, read, FileSystem::Access::Read, why);
}

}  // namespace

std::vector<ImageCandidate> examineImages(FileSystem& fs, const PatchInfo& info,
                                          const std::array<uint8_t, kBlockSize>& expected,
                                          const std::string& besideName) {
    std::vector<ImageCandidate> seen;
    // Without a size or block to compare, nothing could tell a fitting image from another.
    if (!info.hasValidation()) return seen;
    const size_t slash = besideName.find_last_of("/\\");
    // The folder keeps its separator, so "games/a.bin" splits into "games/" and "a.bin", and
    // folder + name is a path again.
    const std::string folder = slash == std::string::npos ? "" : besideName.substr(0, slash + 1);
    const std::string own = besideName.substr(folder.size());
    std::vector<std::string> names;
    std::string why;
    if (!fs.listFolder(folder, names, why)) return seen;
    for (const std::string& name : names) {
        const bool sheet = endsWith(name, ".cue");
        if (name == own || !(sheet || endsWith(name, ".bin"))) continue;
        // Counts candidates that failed to open too, which bounds the number of files opened.
        if (seen.size() == kMaxHintCandidates) break;
        ImageCandidate candidate;
        candidate.path = folder + name;
        if (auto file = openCandidate(fs, candidate.path, sheet)) {
            Validation v;
            Error e;
            candidate.read = checkImage(*file, info, expected, v, e);
            candidate.sizeOk = v.sizeOk;
            candidate.blockOk = v.blockOk;
        }
        seen.push_back(candidate);
    }
    return seen;
}

std::vector<std::string> findFittingImages(FileSystem& fs, const PatchInfo& info,
                                           const std::array<uint8_t, kBlockSize>& expected,
                                           const std::string& imageName) {
    std::vector<std::string> fitting;
    for (const ImageCandidate& c : examineImages(fs, info, expected, imageName))
        if (c.fits()) fitting.push_back(c.path);
    return fitting;
}

}  // namespace ppf
