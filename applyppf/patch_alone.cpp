// The patch named alone (or dropped alone on the program): the image it is
// for is looked for in the patch's folder, and at a console the user picks
// it with one key.
#include <algorithm>

#include "applyppf/apply_session.h"
#include "ppf/image_hint.h"
#include "ppf/image_kind.h"
#include "ppf/printable.h"
#include "ppf/text.h"
#include "ppfcli/messages.h"

namespace applyppf {

using ppf::dec;

namespace {

// The candidates that fail are named in this order: the right size but
// another block first, as the likeliest to be the image meant.
constexpr size_t kNearestShown = 5;

std::string named(const std::string& name) { return ppfcli::quote(ppf::printable(name)); }

int nearness(const ppf::ImageCandidate& c) {
    if (!c.read) return 2;
    return c.sizeOk ? 0 : 1;
}

// Whether the diagnosis says more than that the file is an ordinary image.
bool tellsSomething(const ppf::image::Diagnosis& d) {
    using ppf::image::Kind;
    return d.kind != Kind::Iso && d.kind != Kind::RawMode1 && d.kind != Kind::RawMode2;
}

}  // namespace

// This command's options, as the messages suggest typing it again.
std::string ApplySession::optionsTyped() const {
    std::string options;
    for (const auto& [on, text] : {std::pair{command_.force, "-f "}, std::pair{command_.undo, "-u "},
                                   std::pair{command_.check, "-c "}, std::pair{command_.mend, "-e "}})
        if (on) options += text;
    return options;
}

std::string ApplySession::whyNotFitting(const ppf::ImageCandidate& c, const ppf::PatchInfo& info,
                                        const std::array<uint8_t, ppf::kBlockSize>& expected) {
    if (!c.read) return "it cannot be read";
    std::string why;
    auto file = platform_.open(c.path, ppfcli::ToolPlatform::Access::Read, why);
    if (!file) return "it cannot be read: " + why;
    if (c.sizeOk) {
        const std::string edition = ppf::image::editionLine(expected.data(), expected.size(), *file);
        if (!edition.empty()) return edition;
    }
    ppf::image::Diagnosis d;
    if (ppf::image::diagnose(*file, d, why) && tellsSomething(d)) return d.line;
    if (!c.sizeOk) {
        uint64_t size = 0;
        file->size(size, why);
        return "its size is " + dec(size) + " bytes, the patch's image has " + dec(info.imageSize);
    }
    return command_.undo ? "it does not hold the patch's validation block as patched"
                         : "its validation block differs from the patch's";
}

// No image fits: says so, naming the nearest candidates and why each fails.
int ApplySession::noFittingImage(std::vector<ppf::ImageCandidate> seen, const ppf::PatchInfo& info,
                                 const std::array<uint8_t, ppf::kBlockSize>& expected) {
    const std::string target = command_.undo ? "holds the patch's validation block as patched"
                                             : "passes the patch's validation";
    if (seen.empty()) {
        error("no image for patch " + named(patchName_) +
              ": its folder holds no other *.bin file or CUE sheet; name the image: ApplyPPF " + optionsTyped() +
              "IMAGE " + named(patchName_));
        return kit::kExitMismatch;
    }
    error("no *.bin file or CUE sheet beside patch " + named(patchName_) + " " + target +
          "; the nearest, and why each does not fit:");
    std::stable_sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
        return nearness(a) < nearness(b);
    });
    const size_t shown = std::min(seen.size(), kNearestShown);
    for (size_t i = 0; i < shown; ++i)
        platform_.err("  " + named(seen[i].path) + ": " + whyNotFitting(seen[i], info, expected) +
                      "\n");
    if (seen.size() > shown) platform_.err("  and " + dec(seen.size() - shown) + " more\n");
    return kit::kExitMismatch;
}

// The question for one fitting image: y goes on.
bool ApplySession::confirmImage(const std::string& image) {
    const std::string patch = named(patchName_), name = named(image);
    const std::string question =
        command_.check  ? "Check " + name + " against " + patch + "?"
        : command_.undo ? "Undo " + patch + " on " + name + "?"
                        : "Patch " + name + " with " + patch + "?";
    return askToGoOn(question.c_str());
}

// Several fit: a numbered list, one key picks; -1 when none was picked.
int ApplySession::pickImage(const std::vector<std::string>& fitting) {
    const size_t listed = std::min<size_t>(fitting.size(), kMaxListed);
    platform_.err(dec(fitting.size()) + " images beside patch " + named(patchName_) + " fit it:\n");
    for (size_t i = 0; i < listed; ++i)
        platform_.err("  " + dec(i + 1) + "  " + named(fitting[i]) + "\n");
    if (fitting.size() > listed)
        platform_.err("  and " + dec(fitting.size() - listed) +
                      " more: to choose one of those, name it: ApplyPPF " + optionsTyped() +
                      "IMAGE " + named(patchName_) + "\n");
    platform_.err("Press 1-" + dec(listed) + " to choose the image, any other key to stop: ");
    const int key = platform_.waitForKey();
    platform_.err(key > ' ' && key < 0x7F ? std::string(1, static_cast<char>(key)) + "\n" : "\n");
    if (key < '1' || key >= '1' + static_cast<int>(listed)) return -1;
    return key - '1';
}

// Unattended, nothing is chosen for the user: the fitting images are named.
int ApplySession::listFittingImages(const std::vector<std::string>& fitting) {
    error("patch " + named(patchName_) + " is named alone, and without a console no image is "
          "chosen for it; name the image: ApplyPPF " + optionsTyped() + "IMAGE " +
          named(patchName_) + "; beside it, these fit it:");
    for (const std::string& name : fitting) platform_.err("  " + named(name) + "\n");
    return kit::kExitMismatch;
}

int ApplySession::chooseImage(std::string& image) {
    patchName_ = command_.files[0];
    std::unique_ptr<ppf::File> patch;
    ppf::PatchInfo info;
    if (int failed = openPatch(patch, info)) return failed;
    if (int refused = refuseUndoWithoutData(info)) return refused;
    if (!info.hasValidation()) {
        error("patch " + named(patchName_) +
              " carries no validation data, so no image can be told to fit it; name the image: "
              "ApplyPPF " + optionsTyped() + "IMAGE " + named(patchName_));
        return kit::kExitMismatch;
    }
    std::array<uint8_t, ppf::kBlockSize> expected;
    ppf::Error e;
    if (!ppf::expectedBlock(*patch, info, command_.undo, expected, e)) return readFailure(e);
    const auto seen = ppf::examineImages(platform_, info, expected, patchName_);
    std::vector<std::string> fitting;
    for (const ppf::ImageCandidate& c : seen)
        if (c.fits()) fitting.push_back(c.path);
    if (fitting.empty()) return noFittingImage(seen, info, expected);
    if (!platform_.stdinIsConsole()) return listFittingImages(fitting);
    const int chosen = fitting.size() == 1 ? (confirmImage(fitting[0]) ? 0 : -1) : pickImage(fitting);
    if (chosen < 0) {
        platform_.err("Nothing was written.\n");
        return kit::kExitMismatch;
    }
    image = fitting[static_cast<size_t>(chosen)];
    return -1;
}

}  // namespace applyppf
