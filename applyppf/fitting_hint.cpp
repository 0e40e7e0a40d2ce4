// The hint at other images of the folder that fit the patch, after the
// image named failed its validation.
#include <algorithm>

#include "applyppf/apply_session.h"
#include "ppf/image_hint.h"
#include "ppf/text.h"
#include "ppfcli/messages.h"

namespace applyppf {

// Names the other images of the folder that pass the check this image failed.
void ApplySession::hintAtFittingImages(ppf::File& patch, const ppf::PatchInfo& info) {
    std::array<uint8_t, ppf::kBlockSize> expected;
    ppf::Error e;
    if (!ppf::expectedBlock(patch, info, command_.undo, expected, e)) return;
    const auto fitting = ppf::findFittingImages(platform_, info, expected, imageName_);
    if (fitting.empty()) return;
    std::string names;
    const size_t shown = std::min<size_t>(fitting.size(), 5);
    for (size_t i = 0; i < shown; ++i) names += (i ? ", " : "") + ppfcli::quote(fitting[i]);
    if (fitting.size() > shown) names += " and " + ppf::dec(fitting.size() - shown) + " more";
    const bool one = fitting.size() == 1;
    platform_.err(
        "hint: " + names +
        (command_.undo ? std::string(one ? " holds" : " hold") +
                             " the patch's validation block as patched: " +
                             (one ? "is that" : "is one of them") + " the image to undo?\n"
                       : std::string(one ? " passes" : " pass") + " this check: " +
                             (one ? "is that" : "is one of them") +
                             " the image this patch is for?\n"));
}

}  // namespace applyppf
