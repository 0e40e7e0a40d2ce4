#include "ppf/image_hint.h"

namespace ppf {

namespace {

bool endsWithBin(const std::string& name) {
    if (name.size() < 5) return false;  // a name, then ".bin"
    const char* tail = name.c_str() + name.size() - 4;
    const char want[] = ".bin";
    for (int i = 0; i < 4; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != want[i]) return false;
    }
    return true;
}

}  // namespace

std::vector<ImageCandidate> examineImages(FileSystem& fs, const PatchInfo& info,
                                          const std::array<uint8_t, kBlockSize>& expected,
                                          const std::string& besideName) {
    std::vector<ImageCandidate> seen;
    if (!info.hasValidation()) return seen;
    const size_t slash = besideName.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : besideName.substr(0, slash + 1);
    const std::string own = besideName.substr(folder.size());
    std::vector<std::string> names;
    std::string why;
    if (!fs.listFolder(folder, names, why)) return seen;
    for (const std::string& name : names) {
        if (name == own || !endsWithBin(name)) continue;
        if (seen.size() == kMaxHintCandidates) break;
        ImageCandidate candidate;
        candidate.path = folder + name;
        if (auto file = fs.open(candidate.path, FileSystem::Access::Read, why)) {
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
