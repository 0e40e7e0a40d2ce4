// What MakePPF says after writing the patch: notes on what it holds and how
// it applies, and the summary line.
#include "makeppf/make_session.h"
#include "ppf/apply.h"
#include "ppf/text.h"
#include "ppfcli/messages.h"

namespace makeppf {

using ppf::plural;
using ppfcli::quote;

// Expects the stats of a finished patch. Each note has its own condition, so several can appear in
// one run, and the summary line closes them.
void MakeSession::reportMade(const ppf::MakeOptions& options, const ppf::MakeStats& stats) {
    const uint64_t blockOffset = command_.gi ? ppf::kGiBlockOffset : ppf::kBinBlockOffset;
    // Silent under -x, where no block was asked for. With the usual offset 0x9320 (37664) and 1024
    // bytes of block, the original needs 38688 bytes; with -g it needs 33952.
    if (options.blockCheck && !stats.blockWritten)
        platform_.out("Note: original " + quote(originalName_) +
                      " is too short for the validation block at " + ppf::hex(blockOffset) + " (" +
                      plural(blockOffset + ppf::kBlockSize, "byte") + "): the patch carries none.\n");
    // The test also keeps the unsigned subtraction below from wrapping when the modified image is
    // shorter.
    if (stats.modifiedSize > stats.originalSize)
        platform_.out("Note: the modified image is " +
                      plural(stats.modifiedSize - stats.originalSize, "byte") +
                      " longer than the original: applying the patch needs ApplyPPF -f (the image "
                      "grows to " + plural(stats.modifiedSize, "byte") +
                      "), and undoing it leaves the grown size.\n");
    // The same count feeds this note and the warning after it; mendSectors decides which one
    // appears. The mended case is plain output, the unmended one goes to the error stream.
    if (stats.staleSectors > 0 && options.mendSectors)
        platform_.out("Mended: " + plural(stats.staleSectors, "changed data sector") +
                      " of the modified image had stale EDC/ECC; the patch carries recomputed "
                      "codes.\n");
    if (stats.staleSectors > 0 && !options.mendSectors)
        platform_.err("warning: " + plural(stats.staleSectors, "changed data sector") +
                      " of the modified image " + (stats.staleSectors == 1 ? "has" : "have") +
                      " stale EDC/ECC (real consoles and drives reject them); -e puts recomputed "
                      "codes into the patch\n");
    // Counted apart from the stale sectors and reported whether or not mending was asked for.
    if (stats.keptSectors > 0)
        platform_.out("Note: " + plural(stats.keptSectors, "changed data sector") +
                      (stats.keptSectors == 1 ? " was" : " were") +
                      " already inconsistent in the original (deliberate or damaged): kept as the "
                      "modified image has " + (stats.keptSectors == 1 ? "it" : "them") + ".\n");
    platform_.out("Patch " + quote(patchName_) + " written: " + plural(stats.records, "record") +
                  ", " + plural(stats.patchSize, "byte") + ", " +
                  plural(stats.changedBytes, "changed byte") +
                  (options.undoData ? ", with undo data" : "") + ".\n");
}

}  // namespace makeppf
