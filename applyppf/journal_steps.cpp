// The journal of the write: what an interrupted run left beside the image,
// and the journal of this run, written before the image's first byte
// changes and removed once the image is finished.
#include "applyppf/apply_session.h"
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

}  // namespace

// Looks at the journal an interrupted run may have left beside the image.
// Returns -1 to go on (job.resume set when this command's own run is to be
// finished, or with -c checked as such), or the exit status.
int ApplySession::takeUpJournal(PatchJob& job) {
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
    bool same = found.identity.sameRunAs(job.identity);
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
    if (!same) journalledCodeRanges_.clear();
    if (!same && command_.force && !command_.check) {
        if (!journal.remove(e)) {
            error("journal " + name + ": " + e.message + "; nothing written");
            return kit::kExitBadInput;
        }
        warning("discarded journal " + name + " of " + interrupted + " (-f)");
        return -1;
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
    }
    job.resume = true;
    return -1;
}

// Writes the journal of a run about to write `writes`; false (the message
// given) when it cannot be written.
bool ApplySession::beginJournal(ppf::Journal& journal, const ppf::RunIdentity& identity,
                                const ppf::WritePlan& writes) {
    Error e;
    if (journal.begin(identity, writes, e)) return true;
    if (e.kind != ppf::ErrorKind::Journal) {
        readFailure(e);
        return false;
    }
    error("cannot write the journal " + quote(journal.name()) + " beside image " +
          quote(imageName_) + ": " + e.message +
          "; the image's folder must be writable, so that a run "
          "stopped part-way can be finished; nothing written");
    return false;
}

void ApplySession::removeJournal(ppf::Journal& journal) {
    Error e;
    if (!journal.remove(e))
        warning("journal " + quote(journal.name()) + ": " + e.message + "; the image is " +
                (command_.undo ? "restored" : "patched") + ", delete the journal by hand");
}

}  // namespace applyppf
