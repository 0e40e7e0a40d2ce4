// The offer at the closing key press to mend the CD sectors a write without
// -e left stale.
#include "applyppf/apply_session.h"
#include "ppf/text.h"
#include "ppfcli/messages.h"

namespace applyppf {

using ppf::dec;
using ppf::plural;

// Takes over the patch file, since offerMend reads its records again to plan the journal.
void ApplySession::keepForMendKey(ppf::CodePlan codes, std::unique_ptr<ppf::File> patch,
                                  const ppf::PatchInfo& info, const ppf::RunIdentity& identity) {
    mendOffer_.codes = std::move(codes);
    mendOffer_.patch = std::move(patch);
    mendOffer_.info = info;
    mendOffer_.identity = identity;
    // Only the kept identity gains this bit; the caller's stays that of a run without mending.
    mendOffer_.identity.options |= ppf::kRunMendsCodes;
}

// Returns -1 when the offer is declined, otherwise an exit status.
int ApplySession::offerMend() {
    const ppf::CodePlan& codes = mendOffer_.codes;
    const uint64_t n = codes.mends.size();
    // With 5 stale sectors and 5 mends the prompt says "5 stale sectors"; with 3 mends, "3 that
    // matched".
    const bool all = n == codes.staleAfter;
    platform_.err("Press M to mend the " + (all ? plural(n, "stale sector") : dec(n) + " that matched") +
                  ", any other key to close this window");
    const int key = platform_.waitForKey();
    platform_.err("\n");
    if (key != 'm' && key != 'M') return -1;
    // Opened for writing only after M is pressed, so declining leaves the image unopened here.
    auto image = openImage(ppfcli::ToolPlatform::Access::ReadWrite, "; nothing mended");
    if (!image) return kit::kExitBadInput;
    // Journalled like a run with -e: the same command with -e finishes it.
    const ppf::Direction direction = mendOffer_.identity.direction;
    // The records go into the plan beside the codes, though only codes are written below.
    const ppf::WritePlan records = [&](const ppf::RangeSink& range, ppf::Error& planError) {
        return ppf::forEachWriteRange(*mendOffer_.patch, mendOffer_.info, direction, range,
                                      planError);
    };
    ppf::Journal journal(platform_, imageName_);
    // Must succeed before the first code is written, or a stopped mend would have no journal to
    // finish from.
    if (!beginJournal(journal, mendOffer_.identity, withCodes(records, codes)))
        return kit::kExitBadInput;
    ppf::CodeWriteStats stats;
    const ImageClose end =
        writeCodesAndClose(std::move(image), [&](ppf::File& file, ppf::Error& codeError) {
            return writeSectorCodes(file, codes, stats, codeError);
        });
    // Returns ahead of removeJournal, as the suggested command needs the journal to finish the
    // work.
    if (!end.codesWritten || !end.closed)
        return partlyMended(end, "run " + command(direction == ppf::Direction::Undo ? "-u -e" : "-e") +
                                     " to finish");
    platform_.out("Mended " + plural(stats.sectors, "sector") + " of image " +
                  ppfcli::quote(imageName_) + " (EDC/ECC recomputed)" +
                  (stats.changed > 0 ? "; " + plural(stats.changed, "sector") +
                                           " changed since the patch and " +
                                           (stats.changed == 1 ? "was" : "were") + " left alone"
                                     : std::string()) +
                  ".\n");
    // Reached only once the codes are written and the image has closed without error.
    removeJournal(journal);
    return kit::kExitDone;
}

}  // namespace applyppf
