// Applying, undoing and checking a patch: the steps of ApplySession::patchImage.
#include <algorithm>

#include "applyppf/apply_session.h"
#include "ppf/sector.h"
#include "ppf/text.h"
#include "ppfcli/messages.h"
#include "ppfcli/tool_image.h"

namespace applyppf {

using ppf::dec;
using ppf::Error;
using ppf::File;
using ppf::hex;
using ppf::plural;
using ppfcli::quote;

namespace {

using Access = ppfcli::ToolPlatform::Access;

// "n of m records" for the progress line.
std::string recordsDone(uint64_t done, uint64_t total) {
    return dec(done) + " of " + plural(total, "record");
}

}  // namespace

int ApplySession::patchImage() {
    if (command_.files.size() > 2) return patchSeveral();
    imageName_ = command_.files[0];
    patchName_ = command_.files[1];
    const int status = patchNamedImage();
    if (sheetInstead_.empty()) return status;
    // The user chose the sheet whose track 1 IMAGE is: the same run on it.
    // Track 1's hold is let go first, or the sheet's own lock on that file
    // would find it taken.
    imageLock_.reset();
    imageName_ = sheetInstead_;
    sheetInstead_.clear();
    return patchNamedImage();
}

int ApplySession::patchNamedImage() {
    PatchJob job(platform_, imageName_);
    if (int status = openPatchAndImage(job)) return status;
    if (int status = identifyRun(job); status >= 0) return status;
    // Finishing an interrupted run, the image holds part of the patch: it is
    // validated as such a run may have left it.
    if (!job.resume)
        if (int status = compareWithPatch(job); status >= 0) return status;
    if (int status = validate(job); status >= 0) return status;

    // (Part-way through an interrupted run the sectors' state before the
    // write is gone; its journal lists the sectors that run mends.)
    Error e;
    if (!job.codesPlanned && !job.resume &&
        !planSectorCodes(*job.patch, *job.image, job.info, job.rule, false, job.codes, e))
        return readFailure(e);
    if (!job.resume) keepKindForReport(*job.image, job.codes);
    restoreCodesOnUndo(job);

    if (command_.check) {
        platform_.out("Check passed: the patch can be " +
                      std::string(command_.undo ? "undone on" : "applied to") + " image " +
                      quote(imageName_) + ".\n");
        if (!job.resume) reportSectors(job.rule, job.codes, nullptr);
        return kit::kExitDone;
    }
    if (copying()) return writeCopy(job);
    if (!job.resume)
        if (int status = growImage(job)) return status;
    // The journal is on disk before the image's first byte changes.
    if (!job.resume &&
        !beginJournal(job.journal, job.identity,
                      job.mendsCodes ? withCodes(job.records, job.codes) : job.records))
        return kit::kExitBadInput;
    return writePatchAndCodes(job);
}

// An undo without -e gives the original back after -e or the mend key too:
// the undo plan mends only the sectors where applying with -e to the sector
// as the undo leaves it gives exactly what the image holds, so it is the
// round trip of -e that decides, as with -u -e. Without such sectors the
// undo writes the records alone, as ever.
void ApplySession::restoreCodesOnUndo(PatchJob& job) {
    if (!command_.undo || job.resume || job.codes.mends.empty()) return;
    job.mendsCodes = true;
    job.identity.options |= ppf::kRunMendsCodes;
}

void ApplySession::showDescription(const ppf::PatchInfo& info) {
    std::string description = ppf::descriptionText(info.description.data(), info.description.size());
    platform_.out("Description: " + (description.empty() ? std::string("(none)") : description) +
                  "\n");
    if (info.hasDiz) {
        std::string text = ppf::dizText(info.diz);
        platform_.out("FILE_ID.DIZ:\n");
        std::string indented = "  ";
        for (char c : text) {
            indented += c;
            if (c == '\n') indented += "  ";
        }
        platform_.out(indented + "\n");
    }
}

// Undo needs the patch's undo data; 0, or the exit status without it.
int ApplySession::refuseUndoWithoutData(const ppf::PatchInfo& info) {
    if (!command_.undo || info.undoData) return 0;
    error("patch " + quote(patchName_) +
          " carries no undo data: only a PPF 3.0 patch made with undo data can be undone");
    return kit::kExitBadInput;
}

// The patch, announced, and the image; 0, or the exit status of a failure.
int ApplySession::openPatchAndImage(PatchJob& job) {
    if (int failed = openPatch(job.patch, job.info)) return failed;
    const ppf::PatchInfo& info = job.info;
    // (A run on the sheet in place of its track 1 shows the patch once.)
    if (!patchShown_) {
        platform_.out("Patch " + quote(patchName_) + ": " + versionName(info) + ", " +
                      plural(info.recordCount, "record") +
                      (info.undoData ? ", with undo data" : "") + "\n");
        showDescription(info);
        patchShown_ = true;
    }
    patchHasUndoData_ = info.undoData;
    if (int refused = refuseUndoWithoutData(info)) return refused;
    // With -o the image is only read: the copy is what is written.
    job.image = openImage(command_.check || copying() ? Access::Read : Access::ReadWrite, "");
    if (!job.image) return imageBusy_ ? kit::kExitMismatch : kit::kExitBadInput;
    if (ppfcli::imageIncludes(platform_, *job.image, *job.patch)) {
        error("IMAGE and PATCH are the same file: " + quote(imageName_));
        return kit::kExitUsage;
    }
    if (copying())
        if (int status = checkOutput(*job.image)) return status;
    return lockImage(*job.image);
}

// One run at a time writes an image, through whatever name: the lock is
// taken before the journal is read. -c only looks whether a writer runs;
// -o holds the image shared while it copies it, so that no writer changes it
// meanwhile.
int ApplySession::lockImage(File& image) {
    bool busy = false;
    std::string why;
    imageLock_ = ppfcli::lockImage(platform_, image, imageName_, !command_.check && !copying(), busy, why);
    if (imageLock_ && command_.check) imageLock_.reset();
    if (imageLock_ || (!busy && command_.check)) return 0;
    if (busy && command_.check) {
        platform_.out("Note: another run is writing image " + quote(imageName_) +
                      "; what this check reads may change under it.\n");
        return 0;
    }
    if (busy) {
        error("another run is working on image " + quote(imageName_) +
              "; nothing written: run the command again once it has ended");
        return kit::kExitMismatch;
    }
    warning("image " + quote(imageName_) + " cannot be locked (" + why +
            "): another run on it at the same time is not kept out");
    return 0;
}

// Records past the image's end: the image is grown to its final size before
// anything is written, so that a file system that cannot hold it, or a full
// disk, stops the run here, with the image as it was. 0, or the exit status.
int ApplySession::growImage(PatchJob& job) {
    uint64_t size = 0;
    std::string why;
    if (job.info.maxEnd == 0 || !job.image->size(size, why) || job.info.maxEnd <= size) return 0;
    // The room for the records past the old end is set aside too; the rest
    // of the gap stays a hole.
    Error e;
    bool grown = ppfcli::resizeImage(platform_, *job.image, job.info.maxEnd, why);
    if (grown && !ppf::forEachRecord(*job.patch, job.info, ppf::Order::Forward, [&](const ppf::Record& r) {
            const uint64_t from = std::max(r.offset, size), to = r.offset + r.length;
            grown = from >= to || ppfcli::reserveInImage(platform_, *job.image, from, to - from, why);
            return grown;
        }, e))
        grown = false;
    if (grown) return 0;
    std::string ignored;
    ppfcli::resizeImage(platform_, *job.image, size, ignored);
    if (e) return readFailure(e);
    error("image " + quote(imageName_) + " cannot grow to " + plural(job.info.maxEnd, "byte") +
          ", where the patch's last record ends: " + why + "; nothing written, the image is as it was");
    return kit::kExitPartial;
}

// What this run writes and who it is, for the journal, and what a journal
// already beside the image says about it; -1 to go on, else the exit status.
int ApplySession::identifyRun(PatchJob& job) {
    job.direction = command_.undo ? ppf::Direction::Undo : ppf::Direction::Apply;
    job.rule = command_.undo ? ppf::CodeRule::Undo : ppf::CodeRule::Apply;
    // Everything this run writes, range by range; the journal lists it: the
    // records' ranges, then (with -e) the code bytes of the sectors it mends.
    job.records = [&job](const ppf::RangeSink& range, Error& planError) {
        return ppf::forEachWriteRange(*job.patch, job.info, job.direction, range, planError);
    };
    job.identity.direction = job.direction;
    job.identity.patchName = patchName_;
    job.mendsCodes = command_.mend;
    if (command_.mend) job.identity.options |= ppf::kRunMendsCodes;
    Error e;
    if (!ppf::hashPatch(*job.patch, job.identity.patchHash, job.identity.patchSize, e))
        return readFailure(e);
    expectJournal(job);
    return copying() ? refuseUnfinishedRun(job) : resumeOrRefuseUnfinishedRun(job);
}

// Whether the image holds the patch already (for apply: nothing to do but
// perhaps mend; for undo: the only image it can be undone on). -1 to go on,
// else the exit status.
int ApplySession::compareWithPatch(PatchJob& job) {
    const std::string image = quote(imageName_);
    ppf::Holding holding;
    Error e;
    {
        ppfcli::ProgressLine progress(platform_, "Comparing", job.info.recordCount, recordsDone);
        if (!imageHoldsPatch(*job.patch, *job.image, job.info, holding, e, progress.callback()))
            return readFailure(e);
    }
    // Under -e, and for any undo, a difference in a code byte of a CD sector
    // may be one that an earlier -e recomputed: the image then holds the
    // patch all the same.
    if (!holding.holds && (command_.mend || command_.undo) && job.info.dataBytes > 0 &&
        differsInCodeByte(*job.image, holding.difference)) {
        if (!planSectorCodes(*job.patch, *job.image, job.info, job.rule, true, job.codes, e))
            return readFailure(e);
        job.codesPlanned = true;
        holding.holds = job.codes.holdsExceptCodes;
    }
    if (!command_.undo && holding.holds && job.info.dataBytes > 0) return mendImageThatHoldsPatch(job);
    if (command_.undo && !holding.holds) {
        if (int status = undoneAlready(job); status >= 0) return status;
        // (A difference that -e's codes explain was taken as holding above,
        // with or without -e.)
        error("image " + image + " does not hold this patch's bytes (it differs at offset " +
              hex(holding.difference) + "): nothing " + (command_.check ? "to undo" : "written"));
        noteWhatImageIs(job);
        if (job.info.blockCheck) hintAtFittingImages(*job.patch, job.info);
        return kit::kExitMismatch;
    }
    return -1;
}

// An undo on an image that holds none of the patch but, at every byte the
// patch writes, its undo bytes: the original is there already. -1 when the
// image holds something else, else the exit status.
int ApplySession::undoneAlready(PatchJob& job) {
    ppf::Holding original;
    Error e;
    if (!imageHoldsOriginal(*job.patch, *job.image, job.info, original, e)) return readFailure(e);
    if (!original.holds || job.info.dataBytes == 0) return -1;
    const std::string image = quote(imageName_);
    if (copying()) {
        // OUT is asked for: it gets the original, as the image holds it.
        platform_.out("Image " + image + " already holds the original.\n");
        ppf::CodeWriteStats none;
        return copyHoldingImage(job, false, none);
    }
    platform_.out(command_.check ? "Check passed: image " + image + " already holds the original.\n"
                                 : "Image " + image + " already holds the original: nothing to do.\n");
    return kit::kExitDone;
}

// The image holds the patch already: with -e its stale touched sectors are
// mended, otherwise only reported.
int ApplySession::mendImageThatHoldsPatch(PatchJob& job) {
    const std::string image = quote(imageName_);
    Error e;
    if (!planSectorCodes(*job.patch, *job.image, job.info, ppf::CodeRule::AlreadyPatched, false,
                         job.codes, e))
        return readFailure(e);
    keepKindForReport(*job.image, job.codes);
    if (copying()) {
        platform_.out("Image " + image + " already holds this patch.\n");
        ppf::CodeWriteStats mended;
        const bool mends = command_.mend && !job.codes.mends.empty();
        if (int status = copyHoldingImage(job, mends, mended)) return status;
        reportSectors(ppf::CodeRule::AlreadyPatched, job.codes, mends ? &mended : nullptr);
        return kit::kExitDone;
    }
    if (!command_.mend || command_.check || job.codes.mends.empty()) {
        platform_.out(command_.check
                          ? "Check passed: image " + image + " already holds this patch.\n"
                          : "Image " + image + " already holds this patch: nothing to do.\n");
        reportSectors(ppf::CodeRule::AlreadyPatched, job.codes, nullptr);
        if (!command_.check)
            keepForMendKey(std::move(job.codes), std::move(job.patch), job.info, job.identity);
        return kit::kExitDone;
    }
    if (!beginJournal(job.journal, job.identity, withCodes(job.records, job.codes)))
        return kit::kExitBadInput;
    ppf::CodeWriteStats mended;
    const ImageClose end = writeCodesAndClose(std::move(job.image), [&](File& image, Error& codeError) {
        return writeSectorCodes(image, job.codes, mended, codeError, false);
    });
    if (!end.codesWritten || !end.closed)
        return partlyMended(end, "run the same command again once the cause is fixed");
    platform_.out("Image " + image + " already holds this patch, so nothing was patched; " +
                  mendedWherePresent(job.codes, mended));
    removeJournal(job.journal);
    return kit::kExitDone;
}

// The patch's validation and whether its records lie within the image; -1
// to go on (all is well, or -f or the user's answer says so), else the exit
// status.
int ApplySession::validate(PatchJob& job) {
    const std::string image = quote(imageName_);
    const ppf::PatchInfo& info = job.info;
    ppf::Validation v;
    Error e;
    if (!(job.resume ? validateInterruptedImage(*job.patch, *job.image, info, job.direction, v, e)
                     : validateImage(*job.patch, *job.image, info, command_.undo, v, e)))
        return readFailure(e);
    std::vector<std::string> problems;
    if (!v.sizeOk)
        problems.push_back("image " + image + " is " + plural(v.imageSize, "byte") +
                           " long, the patch was made for " + plural(info.imageSize, "byte"));
    if (!v.blockOk)
        problems.push_back("image " + image + " differs from the patch's validation block at offset " +
                           hex(v.blockDifference) +
                           (job.resume        ? " (as the interrupted run can leave it)"
                            : command_.undo ? " (as patched)"
                                              : ""));
    if (!v.withinImage)
        problems.push_back("the patch writes up to offset " + hex(info.maxEnd) +
                           ", past the end of image " + image + " (" +
                           plural(v.imageSize, "byte") + ")");
    if (!v.withinImage && !command_.force && !job.resume && !ppfcli::sheetOf(*job.image)) {
        const std::string sheet = sheetOfTrackOne(job);
        if (!sheet.empty()) {
            const bool ask = !command_.check && platform_.stdinIsConsole();
            for (const auto& text : problems) ask ? warning(text) : error(text);
            return offerSheet(sheet);
        }
    }
    if (problems.empty()) {
        platform_.out(info.hasValidation() ? "Validation: passed.\n"
                                           : "Validation: none in this patch.\n");
        return -1;
    }
    if (command_.force) {
        for (const auto& text : problems) warning(text);
        noteWhatImageIs(job);
        warning(std::string("going on anyway (-f)") +
                (v.withinImage ? "" : "; the image grows to " + plural(info.maxEnd, "byte")));
        return -1;
    }
    return refuseMisfit(problems, !job.resume && (!v.sizeOk || !v.blockOk), job);
}

// The image fails validation without -f: -c reports, a console asks, and
// anything else stops. -1 when the user says to go on, else the exit status.
int ApplySession::refuseMisfit(const std::vector<std::string>& problems, bool misfit, PatchJob& job) {
    return askOrRefuse(problems, "this patch", [&] {
        noteWhatImageIs(job);
        if (misfit) hintAtFittingImages(*job.patch, job.info);
    });
}

// The problems said (as warnings where a console will be asked), then what
// may explain them; -c fails, unattended runs stop, a console is asked
// whether to go on. -1 to go on, else the exit status.
int ApplySession::askOrRefuse(const std::vector<std::string>& problems, const char* patches,
                              const std::function<void()>& explain) {
    const bool ask = !command_.check && platform_.stdinIsConsole();
    for (const auto& text : problems) ask ? warning(text) : error(text);
    if (explain) explain();
    if (command_.check) {
        platform_.err(std::string("Check failed: the image does not fit ") + patches + ".\n");
        return kit::kExitMismatch;
    }
    if (!ask) {
        platform_.err("Nothing written; add -f to go on anyway.\n");
        return kit::kExitMismatch;
    }
    if (askToGoOn(command_.undo ? "Undo anyway?" : "Apply anyway?")) return -1;
    platform_.err("Nothing written.\n");
    return kit::kExitMismatch;
}

// The write itself: the records, then the sector codes this run mends, then
// the report; the journal goes once the image is finished.
int ApplySession::writePatchAndCodes(PatchJob& job) {
    const std::string image = quote(imageName_);
    ppf::WriteStats stats;
    Error e;
    bool written;
    {
        ppfcli::ProgressLine progress(platform_, command_.undo ? "Undoing" : "Applying",
                                      job.info.recordCount, recordsDone);
        written = writePatch(*job.patch, *job.image, job.info, job.direction, stats, e,
                             progress.callback());
    }
    const std::string recovery =
        std::string("the image may now be partly ") + (command_.undo ? "restored" : "patched") +
        ": once the cause is fixed, run the same command again to finish it (journal " +
        quote(job.journal.name()) + " records the run), or restore the image from a backup";
    if (!written && copying()) {
        discardCopy(std::move(job.image));
        return e.kind == ppf::ErrorKind::ImageWrite
                   ? copyFailed(e.message, kit::kExitPartial)
                   : copyFailed("patch " + quote(patchName_) + ": " + e.message, kit::kExitBadInput);
    }
    if (!written) {
        if (e.kind != ppf::ErrorKind::ImageWrite && stats.writes == 0) {
            Error removeError;
            if (!job.resume) {
                job.journal.remove(removeError);  // it served no write
                platform_.setStopLine("");
            }
            error("patch " + quote(patchName_) + ": " + e.message + "; nothing written");
            return kit::kExitBadInput;
        }
        if (e.kind == ppf::ErrorKind::ImageWrite) {
            error("image " + image + ": " + e.message + "; " + recovery);
        } else {
            error("patch " + quote(patchName_) + ": " + e.message + " while writing image " +
                  image + "; " + recovery);
        }
        return kit::kExitPartial;
    }
    // The plan describes the image exactly as the patch has just left it.
    ppf::CodeWriteStats mended;
    const ImageClose end = writeCodesAndClose(std::move(job.image), [&](File& image, Error& codeError) {
        if (job.resume && !journalledCodeRanges_.empty())
            return finishListedCodes(image, journalledCodeRanges_, mended, codeError);
        if (job.mendsCodes && !job.resume)
            return writeSectorCodes(image, job.codes, mended, codeError, false);
        return true;
    });
    if (copying()) {
        if (!end.codesWritten || !end.closed)
            return copyFailed(end.codesWritten ? end.closeWhy : end.codeError.message, kit::kExitPartial);
        reportCopied(stats);
        reportSectors(job.rule, job.codes, command_.mend ? &mended : nullptr);
        return kit::kExitDone;
    }
    if (!end.codesWritten) {
        error("image " + image + ": the patch is written, but " + end.codeError.message +
              "; some sectors may be mended and others not: run " +
              command(command_.undo ? "" : "-e") +
              (command_.undo ? " and then undo it again with -u -e" : " again to mend the rest") +
              " once the cause is fixed");
        return kit::kExitPartial;
    }
    if (!end.closed) {
        error("image " + image + ": closing it failed: " + end.closeWhy + "; " + recovery);
        return kit::kExitPartial;
    }
    reportWritten(job, stats, mended);
    // Reported first: a stop from here on leaves a finished image.
    removeJournal(job.journal);
    if (!job.mendsCodes && !job.resume)
        keepForMendKey(std::move(job.codes), std::move(job.patch), job.info, job.identity);
    return kit::kExitDone;
}

void ApplySession::reportWritten(const PatchJob& job, const ppf::WriteStats& stats,
                                 const ppf::CodeWriteStats& mended) {
    platform_.out("Done: image " + quote(imageName_) +
                  (command_.undo ? " restored (" : " patched (") + plural(stats.records, "record") +
                  ", " + plural(stats.bytes, "byte") + " written)" +
                  (job.resume ? "; the interrupted run is finished.\n" : ".\n"));
    if (job.resume && (listedUnchecked_ > 0 || listedUnmatched_ > 0)) {
        platform_.out("CD sectors: " + plural(mended.sectors, "sector") +
                      " mended (EDC/ECC recomputed), as the interrupted run was doing; " +
                      (listedUnchecked_ > 0
                           ? plural(listedUnchecked_, "sector") +
                                 " it listed could not be checked (the patch has no undo data) and " +
                                 (listedUnchecked_ == 1 ? "keeps its" : "keep their") + " codes: " +
                                 command("-e") + " mends them"
                           : std::string()) +
                      (listedUnchecked_ > 0 && listedUnmatched_ > 0 ? "; " : "") +
                      (listedUnmatched_ > 0 ? plural(listedUnmatched_, "sector") +
                                                  " it listed did not match before it and " +
                                                  (listedUnmatched_ == 1 ? "keeps its" : "keep their") +
                                                  " codes"
                                            : std::string()) +
                      ".\n");
    } else if (job.resume && !journalledCodeRanges_.empty()) {
        platform_.out("CD sectors: " + plural(mended.sectors, "sector") +
                      " mended (EDC/ECC recomputed), as the interrupted run was doing.\n");
    } else if (job.resume && command_.mend && !command_.undo) {
        platform_.out("CD sectors: the interrupted run was not mending sector codes, and their "
                      "state before it is gone; to mend the touched sectors that are stale now, "
                      "run " + command("-e") + " again.\n");
    } else if (!job.resume) {
        reportSectors(job.rule, job.codes, job.mendsCodes ? &mended : nullptr);
    }
}

// Whether `offset` lies in a code byte of a CD data sector of the image.
bool ApplySession::differsInCodeByte(File& image, uint64_t offset) {
    namespace cd = ppf::cd;
    std::vector<uint8_t> sector(cd::kSectorSize);
    size_t got = 0;
    std::string why;
    const uint64_t start = offset / cd::kSectorSize * cd::kSectorSize;
    if (!ppf::readFully(image, start, sector.data(), sector.size(), got, why) ||
        got != sector.size())
        return false;
    return cd::isCodeByte(cd::classify(sector.data()), static_cast<size_t>(offset - start));
}

}  // namespace applyppf
