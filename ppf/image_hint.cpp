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
    std::string why;
    if (!sheet) return fs.open(path, FileSystem::Access::Read, why);
    cue::Sheet read;
    if (!cue::readSheet(fs, path, read, why)) return nullptr;
    return DiscImage::open(fs, read, FileSystem::Access::Read, why);
}

}  // namespace

std::vector<std::string> findFittingImages(FileSystem& fs, const PatchInfo& info,
                                           const std::array<uint8_t, kBlockSize>& expected,
                                           const std::string& imageName) {
    std::vector<std::string> fitting;
    if (!info.hasValidation()) return fitting;
    const size_t slash = imageName.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : imageName.substr(0, slash + 1);
    const std::string own = imageName.substr(folder.size());
    std::vector<std::string> names;
    std::string why;
    if (!fs.listFolder(folder, names, why)) return fitting;
    size_t candidates = 0;
    for (const std::string& name : names) {
        const bool sheet = endsWith(name, ".cue");
        if (name == own || !(sheet || endsWith(name, ".bin"))) continue;
        if (++candidates > kMaxHintCandidates) break;
        const std::string path = folder + name;
        auto file = openCandidate(fs, path, sheet);
        if (!file) continue;
        Validation v;
        Error e;
        if (checkImage(*file, info, expected, v, e) && v.sizeOk && v.blockOk) fitting.push_back(path);
    }
    return fitting;
}

}  // namespace ppf
