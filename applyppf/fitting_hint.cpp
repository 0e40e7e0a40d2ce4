// The hint at other images of the folder that fit the patch, after the
// image named failed its validation.
#include <algorithm>

#include "applyppf/apply_session.h"
#include "ppf/image_hint.h"
#include "ppf/text.h"
#include "ppfcli/messages.h"
#include "ppfcli/tool_image.h"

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

// A track 1 file too short for the patch: the sheet of its folder whose first
// FILE it is, and whose disc as a whole passes the patch's checks (the patch
// was made for the merged disc). Empty when there is none.
std::string ApplySession::sheetOfTrackOne(const PatchJob& job) {
    std::array<uint8_t, ppf::kBlockSize> expected;
    ppf::Error e;
    if (!ppf::expectedBlock(*job.patch, job.info, command_.undo, expected, e)) return "";
    const size_t slash = imageName_.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : imageName_.substr(0, slash + 1);
    std::vector<std::string> names;
    std::string why;
    if (!platform_.listFolder(folder, names, why)) return "";
    size_t candidates = 0;
    for (const std::string& name : names) {
        if (!ppfcli::isSheetName(name)) continue;
        if (++candidates > ppf::kMaxHintCandidates) break;
        const std::string path = folder + name;
        ppf::cue::Sheet sheet;
        if (!ppf::cue::readSheet(platform_, path, sheet, why) ||
            !platform_.sameFileName(sheet.files.front().path, imageName_))
            continue;
        auto disc = ppf::DiscImage::open(platform_, sheet, ppf::FileSystem::Access::Read, why);
        ppf::Validation v;
        if (disc && ppf::checkImage(*disc, job.info, expected, v, e) && v.ok()) return path;
    }
    return "";
}

// IMAGE is track 1 of `sheet`, which fits the patch: a console is asked
// whether to patch the disc through the sheet (sheetInstead_), anything else
// is told how. The exit status of this run.
int ApplySession::offerSheet(const std::string& sheet) {
    const std::string text = "The patch was made for the whole disc as one file; " +
                             ppfcli::quote(imageName_) + " is track 1 of " + ppfcli::quote(sheet) +
                             ".";
    if (!command_.check && platform_.stdinIsConsole()) {
        const std::string question =
            text + " Patch the disc through " + ppfcli::quote(sheet) + " instead?";
        if (askToGoOn(question.c_str())) {
            sheetInstead_ = sheet;
            return kit::kExitDone;
        }
        platform_.err("Nothing written.\n");
        return kit::kExitMismatch;
    }
    std::string run = "ApplyPPF ";
    if (command_.check) run += "-c ";
    if (command_.undo) run += "-u ";
    if (command_.mend) run += "-e ";
    platform_.err("hint: " + text + " To patch the disc: " + run + ppfcli::quote(sheet) + " " +
                  ppfcli::quote(patchName_) + "\n" +
                  (command_.check ? "Check failed: the image does not fit this patch.\n"
                                  : "Nothing written; add -f to go on anyway.\n"));
    return kit::kExitMismatch;
}

}  // namespace applyppf
