// Several patches on one image as one run: the steps of
// ApplySession::patchSeveral. All are read and validated before anything
// is written, each against the image as the ones before it leave it; the
// bytes two of them both write are named and agreed to; then all are written
// under one journal, so that the same command finishes a run stopped anywhere.
#include <algorithm>

#include "applyppf/apply_session.h"
#include "applyppf/image_overlay.h"
#include "ppf/text.h"
#include "ppfcli/messages.h"
#include "ppfcli/tool_image.h"

namespace applyppf {

using ppf::Error;
using ppf::hex;
using ppf::plural;
using ppfcli::quote;

namespace {

using Access = ppfcli::ToolPlatform::Access;

// At most this many shared ranges are named; the rest are counted.
constexpr size_t kSharedRangesNamed = 20;

struct TaggedRange {
    uint64_t offset, end;
    size_t patch;
};

// The patches' hashes in order, folded into one: the run's identity changes
// with any patch's bytes and with their order.
uint64_t foldHash(uint64_t folded, uint64_t hash) {
    uint64_t x = folded ^ (hash + 0x9E3779B97F4A7C15ull + (folded << 6) + (folded >> 2));
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    return x ^ (x >> 29);
}

std::string rangeText(uint64_t offset, uint64_t end) {
    return hex(offset) + "-" + hex(end - 1) + " (" + plural(end - offset, "byte") + ")";
}

}  // namespace

int ApplySession::patchSeveral() {
    imageName_ = command_.files[0];
    SeveralJob job(platform_, imageName_);
    if (int status = openSeveral(job)) return status;
    if (int status = identifySeveral(job); status >= 0) return status;
    Error e;
    if (!touchedSectors(job, e)) return readFailure(e);
    uint64_t data = 0;
    if (!job.run.resume && !countStale(job, *job.run.image, data, job.staleBefore)) return kit::kExitBadInput;
    if (!job.run.resume)
        if (int status = validateSeveral(job); status >= 0) return status;
    if (command_.check) {
        platform_.out("Check passed: the patches can be " +
                      std::string(command_.undo ? "undone on" : "applied to") + " image " +
                      quote(imageName_) + ".\n");
        if (!job.run.resume) reportSeveralSectors(job, job.dataAfter, job.staleAfter);
        return kit::kExitDone;
    }
    if (copying()) return writeSeveralCopy(job);
    if (!job.run.resume)
        if (int status = growForSeveral(job)) return status;
    if (!job.run.resume && !beginJournal(job.run.journal, job.run.identity, job.run.records))
        return kit::kExitBadInput;
    return writeSeveral(job);
}

// The patches, announced, in the order the run writes them (undo: the last
// first), and the image, locked. 0, or the exit status of a failure.
int ApplySession::openSeveral(SeveralJob& job) {
    for (size_t i = 1; i < command_.files.size(); ++i) {
        SeveralJob::Patch patch;
        patch.name = patchName_ = command_.files[i];
        if (int failed = openPatch(patch.file, patch.info)) return failed;
        platform_.out("Patch " + quote(patch.name) + ": " + versionName(patch.info) + ", " +
                      plural(patch.info.recordCount, "record") +
                      (patch.info.undoData ? ", with undo data" : "") + "\n");
        if (int refused = refuseUndoWithoutData(patch.info)) return refused;
        job.patches.push_back(std::move(patch));
    }
    if (command_.undo) std::reverse(job.patches.begin(), job.patches.end());
    // With -o the image is only read: the copy is what is written.
    job.run.image = openImage(command_.check || copying() ? Access::Read : Access::ReadWrite, "");
    if (!job.run.image) return imageBusy_ ? kit::kExitMismatch : kit::kExitBadInput;
    for (const auto& patch : job.patches) {
        if (!ppfcli::imageIncludes(platform_, *job.run.image, *patch.file)) continue;
        error("IMAGE and PATCH are the same file: " + quote(imageName_) + " and " + quote(patch.name));
        return kit::kExitUsage;
    }
    if (copying())
        if (int status = checkSeveralOutputs(job)) return status;
    return lockImage(*job.run.image);
}

// The run's identity and plan: every patch's hash folded in order, every
// patch's ranges in order; then what a journal beside the image says about
// it. -1 to go on, else the exit status.
int ApplySession::identifySeveral(SeveralJob& job) {
    const ppf::Direction direction = command_.undo ? ppf::Direction::Undo : ppf::Direction::Apply;
    job.run.identity.direction = direction;
    uint64_t rangesAtMost = 16;
    for (auto& patch : job.patches) {
        uint64_t hash = 0, size = 0;
        Error e;
        if (!ppf::hashPatch(*patch.file, hash, size, e)) return readFailure(e);
        job.run.identity.patchHash = foldHash(job.run.identity.patchHash, hash);
        job.run.identity.patchSize += size;
        job.run.identity.patchName += (job.run.identity.patchName.empty() ? "" : ", ") + patch.name;
        rangesAtMost += 2 * patch.info.recordCount;
    }
    job.run.records = [&job, direction](const ppf::RangeSink& range, Error& planError) {
        for (auto& patch : job.patches) {
            // (The first patch is lent to the journal's steps while they run.)
            ppf::File& file = patch.file ? *patch.file : *job.run.patch;
            if (!ppf::forEachWriteRange(file, patch.info, direction, range, planError)) return false;
        }
        return true;
    };
    ppf::FileIdentity image, first;
    std::string why;
    ppfcli::identifyImage(platform_, *job.run.image, image, why);
    platform_.identify(*job.patches.front().file, first, why);
    job.run.identity.image = image;
    job.run.journal.expect(image, first, ppf::journalSizeLimit(rangesAtMost));
    if (copying()) return refuseUnfinishedRun(job.run);
    // The journal's steps are the single patch's: they see the run through
    // its identity and plan, and the first patch where the journal lists
    // more than the plan.
    job.run.patch = std::move(job.patches.front().file);
    const int status = resumeOrRefuseUnfinishedRun(job.run);
    job.patches.front().file = std::move(job.run.patch);
    if (!journalledCodeRanges_.empty()) {
        error("journal " + quote(job.run.journal.name()) + " lists more ranges than these patches "
              "write: add -f to discard it; nothing written");
        return kit::kExitMismatch;
    }
    return status;
}

// Each patch against the image as the ones before it leave it, read through
// an overlay of their bytes; then the bytes two of them both write. -1 to go
// on, else the exit status.
int ApplySession::validateSeveral(SeveralJob& job) {
    ImageOverlay overlay(*job.run.image);
    const ppf::Direction direction = job.run.identity.direction;
    std::vector<std::string> problems;
    for (size_t i = 0; i < job.patches.size(); ++i) {
        auto& patch = job.patches[i];
        ppf::Validation v;
        ppf::WriteStats ignored;
        Error e;
        if (!validateImage(*patch.file, overlay, patch.info, command_.undo, v, e)) return readFailure(e);
        const std::string before = i == 0 ? "image " + quote(imageName_)
                                       : "image " + quote(imageName_) + " as the patches before it leave it";
        if (!v.sizeOk)
            problems.push_back("patch " + quote(patch.name) + ": " + before + " is " +
                               plural(v.imageSize, "byte") + " long, the patch was made for " +
                               plural(patch.info.imageSize, "byte"));
        if (!v.blockOk)
            problems.push_back("patch " + quote(patch.name) + ": " + before +
                               " differs from the patch's validation block at offset " +
                               hex(v.blockDifference));
        if (!v.withinImage)
            problems.push_back("patch " + quote(patch.name) + " writes up to offset " +
                               hex(patch.info.maxEnd) + ", past the end of " + before + " (" +
                               plural(v.imageSize, "byte") + ")");
        if (!writePatch(*patch.file, overlay, patch.info, direction, ignored, e)) return readFailure(e);
    }
    if (int status = heldAlready(job, overlay); status >= 0) return status;
    if (command_.check && !countStale(job, overlay, job.dataAfter, job.staleAfter)) return kit::kExitBadInput;
    if (int status = refuseSeveralMisfits(problems); status >= 0) return status;
    return agreeToSharedBytes(job);
}

// The image holds what the whole run leaves: nothing to do. -1 when it does
// not, else the exit status.
int ApplySession::heldAlready(SeveralJob& job, ImageOverlay& overlay) {
    bool holds = false;
    uint64_t difference = 0;
    std::string why;
    if (!overlay.imageHoldsWrites(holds, difference, why)) {
        error("image " + quote(imageName_) + ": " + why);
        return kit::kExitBadInput;
    }
    if (!holds) return -1;
    const std::string image = quote(imageName_);
    const std::string what = command_.undo ? "the original" : "these patches";
    if (copying()) {
        // OUT is asked for: it gets the image as it is.
        platform_.out("Image " + image + " already holds " + what + ".\n");
        ppf::CodeWriteStats none;
        return copyHoldingImage(job.run, false, none);
    }
    platform_.out(command_.check ? "Check passed: image " + image + " already holds " + what + ".\n"
                                 : "Image " + image + " already holds " + what + ": nothing to do.\n");
    return kit::kExitDone;
}

// Validation failures: -f goes on, a console asks, anything else stops. -1
// to go on, else the exit status.
int ApplySession::refuseSeveralMisfits(const std::vector<std::string>& problems) {
    if (problems.empty()) {
        platform_.out("Validation: passed.\n");
        return -1;
    }
    if (command_.force) {
        for (const auto& text : problems) warning(text);
        warning("going on anyway (-f)");
        return -1;
    }
    return askOrRefuse(problems, "these patches", nullptr);
}

// The bytes that two patches both write, named before anything is written:
// the later patch's bytes are the ones that stay. -1 to go on, else the exit
// status.
int ApplySession::agreeToSharedBytes(SeveralJob& job) {
    std::vector<std::string> shared;
    uint64_t bytes = 0;
    if (int status = findSharedBytes(job, shared, bytes); status >= 0) return status;
    if (shared.empty()) return -1;
    const bool ask = !command_.check && !command_.force && platform_.stdinIsConsole();
    for (size_t i = 0; i < shared.size() && i < kSharedRangesNamed; ++i)
        platform_.err("  " + shared[i] + "\n");
    if (shared.size() > kSharedRangesNamed)
        platform_.err("  and " + plural(shared.size() - kSharedRangesNamed, "more range") + "\n");
    const std::string summary = plural(bytes, "byte") + " in " + plural(shared.size(), "range") +
                                " are written by more than one patch; the later patch's bytes stay";
    if (command_.check || command_.force) {
        warning(summary + (command_.force ? " (-f)" : ""));
        return -1;
    }
    if (!ask) {
        error(summary + "; nothing written: add -f to go on");
        return kit::kExitMismatch;
    }
    warning(summary);
    if (askToGoOn(command_.undo ? "Undo them all?" : "Apply them all?")) return -1;
    platform_.err("Nothing written.\n");
    return kit::kExitMismatch;
}

// Each patch's ranges tagged with it, and the stretches where ranges of two
// different patches cross, those of one pair that touch taken as one.
int ApplySession::findSharedBytes(SeveralJob& job, std::vector<std::string>& shared, uint64_t& bytes) {
    std::vector<TaggedRange> ranges;
    const ppf::Direction direction = job.run.identity.direction;
    for (size_t i = 0; i < job.patches.size(); ++i) {
        Error e;
        auto& patch = job.patches[i];
        if (!ppf::forEachWriteRange(*patch.file, patch.info, direction, [&](uint64_t offset, uint64_t length) {
                if (length) ranges.push_back({offset, offset + length, i});
                return true;
            }, e))
            return readFailure(e);
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const TaggedRange& a, const TaggedRange& b) { return a.offset < b.offset; });
    struct Crossing {
        size_t first, second;
        uint64_t offset, end;
    };
    std::vector<Crossing> crossings;
    for (size_t i = 0; i < ranges.size(); ++i)
        for (size_t j = i + 1; j < ranges.size() && ranges[j].offset < ranges[i].end; ++j) {
            if (ranges[i].patch == ranges[j].patch) continue;
            const Crossing c{std::min(ranges[i].patch, ranges[j].patch), std::max(ranges[i].patch, ranges[j].patch),
                             ranges[j].offset, std::min(ranges[i].end, ranges[j].end)};
            auto same = std::find_if(crossings.rbegin(), crossings.rend(), [&](const Crossing& k) {
                return k.first == c.first && k.second == c.second && k.end >= c.offset && k.offset <= c.end;
            });
            if (same == crossings.rend()) {
                crossings.push_back(c);
                continue;
            }
            same->offset = std::min(same->offset, c.offset);
            same->end = std::max(same->end, c.end);
        }
    const auto& p = job.patches;
    bytes = 0;
    for (const auto& c : crossings) {
        bytes += c.end - c.offset;
        shared.push_back(quote(p[c.first].name) + " and " + quote(p[c.second].name) + " both write " +
                         rangeText(c.offset, c.end));
    }
    return -1;
}

// Records past the image's end: grown once, to where the last of them ends,
// before anything is written. 0, or the exit status.
int ApplySession::growForSeveral(SeveralJob& job) {
    uint64_t end = 0, size = 0;
    for (const auto& patch : job.patches) end = std::max(end, patch.info.maxEnd);
    std::string why;
    if (!job.run.image->size(size, why) || end <= size) return 0;
    if (ppfcli::resizeImage(platform_, *job.run.image, end, why)) return 0;
    error("image " + quote(imageName_) + " cannot grow to " + plural(end, "byte") + ": " + why +
          "; nothing written, the image is as it was");
    return kit::kExitPartial;
}

// The patches in order, then the image closed and the journal removed.
int ApplySession::writeSeveral(SeveralJob& job) {
    const std::string image = quote(imageName_);
    const std::string recovery =
        std::string("the image may now be partly ") + (command_.undo ? "restored" : "patched") +
        ": once the cause is fixed, run the same command again to finish it (journal " +
        quote(job.run.journal.name()) + " records the run), or restore the image from a backup";
    ppf::WriteStats stats;
    for (auto& patch : job.patches) {
        Error e;
        bool written;
        {
            ppfcli::ProgressLine progress(platform_, command_.undo ? "Undoing" : "Applying",
                                          patch.info.recordCount, [](uint64_t done, uint64_t total) {
                                              return ppf::dec(done) + " of " + plural(total, "record");
                                          });
            written = writePatch(*patch.file, *job.run.image, patch.info, job.run.identity.direction,
                                 stats, e, progress.callback());
        }
        if (written) continue;
        if (copying()) {
            discardCopy(std::move(job.run.image));
            return copyFailed((e.kind == ppf::ErrorKind::ImageWrite ? "" : "patch " + quote(patch.name) + ": ") +
                                  e.message,
                              e.kind == ppf::ErrorKind::ImageWrite ? kit::kExitPartial : kit::kExitBadInput);
        }
        error((e.kind == ppf::ErrorKind::ImageWrite ? "image " + image
                                                    : "patch " + quote(patch.name)) +
              ": " + e.message + "; " + recovery);
        return kit::kExitPartial;
    }
    uint64_t data = 0, stale = 0;
    if (!countStale(job, *job.run.image, data, stale)) {
        if (copying()) discardCopy(std::move(job.run.image));
        return kit::kExitPartial;
    }
    const ImageClose end = writeCodesAndClose(std::move(job.run.image), [](ppf::File&, Error&) { return true; });
    if (copying()) {
        if (!end.closed) return copyFailed(end.closeWhy, kit::kExitPartial);
        reportCopied(stats);
        reportSeveralSectors(job, data, stale);
        return kit::kExitDone;
    }
    if (!end.closed) {
        error("image " + image + ": closing it failed: " + end.closeWhy + "; " + recovery);
        return kit::kExitPartial;
    }
    platform_.out("Done: image " + image + (command_.undo ? " restored (" : " patched (") +
                  ppf::dec(job.patches.size()) + " patches" + ", " + plural(stats.records, "record") + ", " +
                  plural(stats.bytes, "byte") + " written)" +
                  (job.run.resume ? "; the interrupted run is finished.\n" : ".\n"));
    reportSeveralSectors(job, data, stale);
    removeJournal(job.run.journal);
    return kit::kExitDone;
}

// -o: OUT may be neither the image nor any of the patches. 0, or the exit status.
int ApplySession::checkSeveralOutputs(SeveralJob& job) {
    for (const auto& patch : job.patches) {
        if (!platform_.sameFileName(command_.output, patch.name)) continue;
        error("OUT " + quote(command_.output) + " is the same file as PATCH " + quote(patch.name) +
              ": -o writes a new file; nothing written");
        return kit::kExitUsage;
    }
    return checkOutput(*job.run.image);
}

// -o: the image copied, grown where a patch writes past its end, and the
// patches written to the copy; no journal, since the image is not written.
int ApplySession::writeSeveralCopy(SeveralJob& job) {
    if (int status = openCopy(job.run)) return status;
    if (int status = growForSeveral(job)) {
        discardCopy(std::move(job.run.image));
        return status;
    }
    return writeSeveral(job);
}

}  // namespace applyppf
