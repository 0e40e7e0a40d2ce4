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
        if (name == own || !endsWithBin(name)) continue;
        if (++candidates > kMaxHintCandidates) break;
        const std::string path = folder + name;
        auto file = fs.open(path, FileSystem::Access::Read, why);
        if (!file) continue;
        Validation v;
        Error e;
        if (checkImage(*file, info, expected, v, e) && v.sizeOk && v.blockOk) fitting.push_back(path);
    }
    return fitting;
}

}  // namespace ppf
