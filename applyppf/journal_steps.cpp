// The journal of the write: what an interrupted run left beside the image,
// and the journal of this run, written before the image's first byte
// changes and removed once the image is finished.
#include "applyppf/apply_session.h"
#include "ppfcli/tool_image.h"
#include "ppfcli/messages.h"

namespace applyppf {

using ppf::Error;
using ppf::FoundJournal;
using ppfcli::quote;

namespace {

// "an interrupted run of patch "fix.ppf" that mends CD sector codes"
std::string interruptedRun(const ppf::RunIdentity& identity) {
    return std::string("an interrupted ") +
           (identity.direction == ppf::Direction::Undo ? "undo" : "run") + " of patch " +
           quote(identity.patchName) +
           ((identity.options & ppf::kRunMendsCodes) ? " that mends CD sector codes" : "");
}

// Any journal a run of this patch can write lists at most this many ranges:
// two per record, and with -e two code ranges per touched sector.
uint64_t rangesAtMost(const ppf::PatchInfo& info) {
    const uint64_t sectors = info.dataBytes / 2352 + 2 * info.recordCount;
    return 2 * info.recordCount + 2 * sectors + 16;
}

constexpr char kStopLine[] =
    "Stopped part-way: running the same command again finishes the run.\n";

}  // namespace

// What the journal beside the image must match to be this image's.
void ApplySession::expectJournal(PatchJob& job) {
    ppf::FileIdentity image, patch;
    std::string why;
    ppfcli::identifyImage(platform_, *job.image, image, why);
    platform_.identify(*job.patch, patch, why);
    job.identity.image = image;
    job.journal.expect(image, patch, ppf::journalSizeLimit(rangesAtMost(job.info)));
}

// Something that is not this image's journal lies at the journal's name: it
// is left alone, and nothing is written until it is moved away.
int ApplySession::refuseForeign(const ppf::Journal& journal, const FoundJournal& found) {
    error(quote(journal.name()) + ", where image " + quote(imageName_) +
          "'s journal belongs, is not a journal of this image (" + found.foreign +
          "): it is left as it is; nothing " + (command_.check ? "checked" : "written") +
          ": move it away or rename it, then run the command again");
    return kit::kExitMismatch;
}

// Looks at the journal an interrupted run may have left beside the image.
// Returns -1 to go on (job.resume set when this command's own run is to be
// finished, or with -c checked as such), or the exit status.
int ApplySession::resumeOrRefuseUnfinishedRun(PatchJob& job) {
    job.resume = false;
    ppf::Journal& journal = job.journal;
    const std::string name = quote(journal.name());
    FoundJournal found;
    Error e;
    if (!journal.find(found, e)) {
        error("journal " + name + ": " + e.message);
        return kit::kExitBadInput;
    }
    if (found.state == FoundJournal::State::None) return -1;
    if (found.state == FoundJournal::State::Foreign) return refuseForeign(journal, found);
    // Torn: this run holds the image's lock, so the journal's writer has ended.
    if (found.state == FoundJournal::State::Torn) {
        if (command_.check) return -1;
        if (!journal.remove(e)) {
            error("journal " + name + ": " + e.message + "; nothing written");
            return kit::kExitBadInput;
        }
        platform_.out("Removed the incomplete journal " + name +
                      ": the run that left it had not changed the image yet.\n");
        return -1;
    }
    const std::string interrupted = interruptedRun(found.identity);
    const bool samePatch = found.identity.sameRunAs(job.identity);
    bool same = samePatch;
    journalledCodeRanges_.clear();
    if (same && !journal.lists(job.records, same, e, &journalledCodeRanges_)) {
        if (e.kind != ppf::ErrorKind::Journal) return readFailure(e);
        error("journal " + name + ": " + e.message);
        return kit::kExitBadInput;
    }
    // Beyond the records, a run may only have been writing sector codes.
    if (same && !journalledCodeRanges_.empty() &&
        !checkListedCodes(*job.patch, *job.image, job.info, journalledCodeRanges_, same, e))
        return readFailure(e);
    if (same && !journalledCodeRanges_.empty() &&
        !confirmListedSectors(job, journalledCodeRanges_, listedUnchecked_, listedUnmatched_, e))
        return readFailure(e);
    if (!same) journalledCodeRanges_.clear();
    if (!same && command_.force && !command_.check) {
        if (!journal.remove(e)) {
            error("journal " + name + ": " + e.message + "; nothing written");
            return kit::kExitBadInput;
        }
        warning("discarded journal " + name + " of " + interrupted + " (-f)");
        return -1;
    }
    if (!same && samePatch) {
        // The same patch and direction, and yet other ranges: running that
        // command again would meet the same journal.
        error("image " + quote(imageName_) + " is in the middle of " + interrupted + " (journal " +
              name + "), but the journal lists other ranges than this patch writes, so no run can "
              "finish it: add -f to discard the journal; nothing " +
              (command_.check ? "checked" : "written"));
        return kit::kExitMismatch;
    }
    if (!same) {
        error("image " + quote(imageName_) + " is in the middle of " + interrupted + " (journal " +
              name + "): run that command again to finish it, or add -f to discard the journal; "
              "nothing " + (command_.check ? "checked" : "written"));
        return kit::kExitMismatch;
    }
    if (command_.check) {
        platform_.out("Image " + quote(imageName_) + " is in the middle of " + interrupted +
                      "; running the command without -c finishes it.\n");
    } else {
        platform_.out("Finishing " + interrupted + " (journal " + name + ").\n");
        platform_.setStopLine(kStopLine);
    }
    job.resume = true;
    return -1;
}

// -o copies the image as it is, so an image that an interrupted run left
// part-way is not copied: that run is finished first. The journal is not
// this run's, so it is left alone whatever it is. -1 to go on, else the
// exit status.
int ApplySession::refuseUnfinishedRun(PatchJob& job) {
    FoundJournal found;
    Error e;
    if (!job.journal.find(found, e)) {
        error("journal " + quote(job.journal.name()) + ": " + e.message);
        return kit::kExitBadInput;
    }
    if (found.state != FoundJournal::State::Complete) return -1;
    error("image " + quote(imageName_) + " is in the middle of " + interruptedRun(found.identity) +
          " (journal " + quote(job.journal.name()) + "): run that command again to finish it "
          "before copying the image; nothing written");
    return kit::kExitMismatch;
}

// Writes the journal of a run about to write `writes`; false (the message
// given) when it cannot be written.
bool ApplySession::beginJournal(ppf::Journal& journal, const ppf::RunIdentity& identity,
                                const ppf::WritePlan& writes) {
    Error e;
    if (journal.begin(identity, writes, e)) {
        platform_.setStopLine(kStopLine);
        return true;
    }
    if (e.kind != ppf::ErrorKind::Journal) {
        readFailure(e);
        return false;
    }
    if (platform_.entryAt(journal.name()) != ppf::FileSystem::Entry::None) {
        // Something took the name after it was looked at.
        error("cannot write the journal " + quote(journal.name()) + " beside image " +
              quote(imageName_) + ": an entry of that name exists; nothing written: move it away, "
              "then run the command again");
        return false;
    }
    error("cannot write the journal " + quote(journal.name()) + " beside image " +
          quote(imageName_) + ": " + e.message +
          "; the image's folder must be writable, so that a run "
          "stopped part-way can be finished; nothing written");
    return false;
}

void ApplySession::removeJournal(ppf::Journal& journal) {
    platform_.setStopLine("");
    Error e;
    if (!journal.remove(e))
        warning("journal " + quote(journal.name()) + ": " + e.message + "; the image is " +
                (command_.undo ? "restored" : "patched") + ", delete the journal by hand");
}

}  // namespace applyppf
