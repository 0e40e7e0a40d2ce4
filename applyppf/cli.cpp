#include "applyppf/cli.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "ppfcli/arguments.h"
#include "ppf/image_hint.h"
#include "ppf/journal.h"
#include "ppfcli/messages.h"
#include "ppf/apply.h"
#include "ppf/image_scan.h"
#include "ppf/sector_plan.h"
#include "ppf/text.h"

namespace ppf {

namespace {

const char kUsage[] =
    "Usage:\n"
    "  ApplyPPF [-f] IMAGE PATCH      apply PATCH to IMAGE in place\n"
    "  ApplyPPF -u [-f] IMAGE PATCH   undo a PPF 3.0 patch that carries undo data\n"
    "  ApplyPPF -c [-u] IMAGE PATCH   check only: validate and report, change nothing\n"
    "  ApplyPPF -s IMAGE              scan a raw CD image's sectors and their codes\n"
    "  ApplyPPF -i PATCH              show what the patch holds\n"
    "  ApplyPPF -h                    show this help\n"
    "\n"
    "  -f  go on although the image fails validation, or a record lies past the\n"
    "      image's end (the image then grows); discard the journal of an\n"
    "      unfinished run of another patch or direction\n"
    "  -e  (with apply, -u or -c) mend the raw CD sectors (2352 bytes) the patch\n"
    "      touches: recompute the EDC/ECC codes of each one that matched before\n"
    "      the write and not after; one that did not match before keeps its\n"
    "      codes. Nothing else changes.\n"
    "\n"
    "On a raw CD image, apply, undo and check say how many data sectors the\n"
    "patch touches and how many are left with stale EDC/ECC codes.\n"
    "\n"
    "A run that is stopped part-way (a closed window, Ctrl+C, a crash, a power\n"
    "cut) is finished by running the same command again: IMAGE.applyppf-journal,\n"
    "beside the image while it is written, records the run.\n"
    "\n"
    "Exit status: 0 done or check passed, 1 usage error, 2 a file cannot be read\n"
    "or the patch is broken, or the image's folder is read-only (nothing written),\n"
    "3 the image does not fit the patch, or an unfinished run of another patch or\n"
    "direction is journalled (nothing written; for -s: some sectors have stale\n"
    "codes), 4 a write failed part-way.\n";

// "n of m records" for the progress line.
std::string recordsDone(uint64_t done, uint64_t total) {
    return dec(done) + " of " + plural(total, "record");
}

std::string versionName(const PatchInfo& info) { return "PPF " + dec(info.version) + ".0"; }

std::string imageTypeName(const PatchInfo& info) {
    if (info.version == 1) return "not recorded (PPF 1.0)";
    if (info.version == 2) return "BIN";
    if (info.imageType == 0) return "BIN";
    if (info.imageType == 1) return "GI";
    return "unknown (" + dec(info.imageType) + ")";
}

std::string validationName(const PatchInfo& info) {
    std::string block = "1024-byte block at " + hex(info.blockOffset);
    if (info.sizeCheck) return "image size " + dec(info.imageSize) + " bytes and " + block;
    if (info.blockCheck) return block;
    return "none";
}

struct Options {
    bool force = false;
    bool undo = false;
    bool check = false;
    bool info = false;
    bool help = false;
    bool mend = false;  // -e
    bool scan = false;  // -s
    std::vector<std::string> files;
};

bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    Arguments parsed;
    if (!parseArguments(args, "fucihes?", "", parsed, error)) return false;
    o.force = parsed.has('f');
    o.undo = parsed.has('u');
    o.check = parsed.has('c');
    o.info = parsed.has('i');
    o.help = parsed.has('h');
    o.mend = parsed.has('e');
    o.scan = parsed.has('s');
    o.files = parsed.files;
    if (o.help) return true;
    if (o.info && o.scan) {
        error = "-i and -s cannot be combined";
        return false;
    }
    if (o.scan) {
        if (o.force || o.undo || o.check || o.mend) {
            error = "-s cannot be combined with -f, -u, -c or -e";
            return false;
        }
        if (o.files.size() != 1) {
            error = "-s takes one file name: IMAGE";
            return false;
        }
        return true;
    }
    if (o.info) {
        if (o.force || o.undo || o.check || o.mend) {
            error = "-i cannot be combined with -f, -u, -c or -e";
            return false;
        }
        if (o.files.size() != 1) {
            error = "-i takes one file name: PATCH";
            return false;
        }
        return true;
    }
    if (o.check && o.force) {
        error = "-c changes nothing, so -f has no use with it";
        return false;
    }
    if (o.files.size() != 2) {
        error = o.files.size() < 2 ? "IMAGE and PATCH are needed" : "too many file names";
        return false;
    }
    return true;
}

// The ranges of `records`, then the code ranges of `codes`: what a run that
// also recomputes sector codes writes, in order.
WritePlan withCodes(const WritePlan& records, const CodePlan& codes) {
    return [records, &codes](const RangeSink& range, Error& error) {
        if (!records(range, error)) return false;
        for (const CodeRange& r : codes.ranges)
            if (!range(r.offset, r.count)) return false;
        return true;
    };
}

class Session {
public:
    Session(Platform& platform, const Options& options) : p_(platform), o_(options) {}

    int showInfo();
    int patchImage();
    int scanSectors();
    // At the closing key press: offers to mend what the write left stale, as
    // -e would have; -1 when another key was hit, else the exit status.
    int offerMend();
    bool hasMendOffer() const { return !pending_.mends.empty(); }

private:
    void error(const std::string& text) { p_.err("error: " + text + "\n"); }
    void warning(const std::string& text) { p_.err("warning: " + text + "\n"); }
    void showDescription(const PatchInfo& info);
    int readFailure(const Error& e);
    int openPatch(std::unique_ptr<File>& patch, PatchInfo& info);
    bool askToGoOn(const char* question);
    int takeUpJournal(Journal& journal, const RunIdentity& run, const WritePlan& records,
                      const std::function<bool(bool&, Error&)>& furtherFit, bool& resume);
    bool beginJournal(Journal& journal, const RunIdentity& run, const WritePlan& writes);
    void removeJournal(Journal& journal);
    void keepForMendKey(CodePlan plan, std::unique_ptr<File> patch, const PatchInfo& info,
                        const RunIdentity& run);
    void hintAtFittingImages(File& patch, const PatchInfo& info);
    bool differsInCodeByte(File& image, uint64_t offset);
    void reportSectors(CodeRule rule, const CodePlan& plan, const CodeWriteStats* mended);
    std::string command(const char* options) const;

    Platform& p_;
    const Options& o_;
    std::string imageName_;
    std::string patchName_;
    CodePlan pending_;  // what a key press at the end may still mend
    // The patch, its framing and the run that left pending_, for the mend
    // key's journal.
    std::unique_ptr<File> pendingPatch_;
    PatchInfo pendingInfo_;
    RunIdentity pendingRun_;
    // Code ranges an interrupted run's journal lists beyond the records.
    std::vector<ImageRange> further_;
    bool undoData_ = false;
};

void Session::showDescription(const PatchInfo& info) {
    std::string description = descriptionText(info.description.data(), info.description.size());
    p_.out("Description: " + (description.empty() ? std::string("(none)") : description) + "\n");
    if (info.hasDiz) {
        std::string text = dizText(info.diz);
        p_.out("FILE_ID.DIZ:\n");
        std::string indented = "  ";
        for (char c : text) {
            indented += c;
            if (c == '\n') indented += "  ";
        }
        p_.out(indented + "\n");
    }
}

int Session::readFailure(const Error& e) {
    if (e.kind == ErrorKind::ImageRead) {
        error("image " + quote(imageName_) + ": " + e.message);
    } else {
        error("patch " + quote(patchName_) + ": " + e.message);
    }
    return kExitBadInput;
}

bool Session::askToGoOn(const char* question) {
    p_.err(std::string(question) + " (y/n) ");
    std::string answer;
    if (!p_.readLine(answer)) {
        p_.err("\n");
        return false;
    }
    size_t a = 0;
    while (a < answer.size() && (answer[a] == ' ' || answer[a] == '\t')) ++a;
    std::string word = answer.substr(a);
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t' || word.back() == '\r'))
        word.pop_back();
    for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return word == "y" || word == "yes";
}

// Opens the patch and reads it through once; 0, or the exit status of the failure.
int Session::openPatch(std::unique_ptr<File>& patch, PatchInfo& info) {
    std::string why;
    patch = p_.open(patchName_, Platform::Access::Read, why);
    if (!patch) {
        error("cannot open patch " + quote(patchName_) + ": " + why);
        return kExitBadInput;
    }
    Error e;
    if (!scanPatch(*patch, info, e)) return readFailure(e);
    return 0;
}

// Looks at the journal an interrupted run may have left beside the image.
// Returns -1 to go on (`resume` true when this command's own run is to be
// finished, or with -c checked as such), or the exit status.
int Session::takeUpJournal(Journal& journal, const RunIdentity& run, const WritePlan& records,
                           const std::function<bool(bool&, Error&)>& furtherFit, bool& resume) {
    resume = false;
    const std::string name = quote(journal.name());
    FoundJournal found;
    Error e;
    if (!journal.find(found, e)) {
        error("journal " + name + ": " + e.message);
        return kExitBadInput;
    }
    if (found.state == FoundJournal::State::None) return -1;
    if (found.state == FoundJournal::State::Torn) {
        if (o_.check) return -1;
        if (!journal.remove(e)) {
            error("journal " + name + ": " + e.message + "; nothing written");
            return kExitBadInput;
        }
        p_.out("Removed the incomplete journal " + name +
               ": the run that left it had not changed the image yet.\n");
        return -1;
    }
    const std::string interrupted =
        std::string("an interrupted ") + (found.identity.direction == Direction::Undo ? "undo" : "run") +
        " of patch " + quote(found.identity.patchName) +
        ((found.identity.options & kRunMendsCodes) ? " that mends CD sector codes" : "");
    bool same = found.identity.sameRunAs(run);
    further_.clear();
    if (same && !journal.lists(records, same, e, &further_)) {
        if (e.kind != ErrorKind::Journal) return readFailure(e);
        error("journal " + name + ": " + e.message);
        return kExitBadInput;
    }
    // Beyond the records, a run may only have been writing sector codes.
    if (same && !further_.empty() && !furtherFit(same, e)) return readFailure(e);
    if (!same) further_.clear();
    if (!same && o_.force && !o_.check) {
        if (!journal.remove(e)) {
            error("journal " + name + ": " + e.message + "; nothing written");
            return kExitBadInput;
        }
        warning("discarded journal " + name + " of " + interrupted + " (-f)");
        return -1;
    }
    if (!same) {
        error("image " + quote(imageName_) + " is in the middle of " + interrupted +
              " (journal " + name + "): run that command again to finish it, or add -f to discard "
              "the journal; nothing " + (o_.check ? "checked" : "written"));
        return kExitMismatch;
    }
    if (o_.check) {
        p_.out("Image " + quote(imageName_) + " is in the middle of " + interrupted +
               "; running the command without -c finishes it.\n");
    } else {
        p_.out("Finishing " + interrupted + " (journal " + name + ").\n");
    }
    resume = true;
    return -1;
}

// Writes the journal of a run about to write `writes`; false (the message
// given) when it cannot be written.
bool Session::beginJournal(Journal& journal, const RunIdentity& run, const WritePlan& writes) {
    Error e;
    if (journal.begin(run, writes, e)) return true;
    if (e.kind != ErrorKind::Journal) {
        readFailure(e);
        return false;
    }
    error("cannot write the journal " + quote(journal.name()) + " beside image " + quote(imageName_) +
          ": " + e.message + "; the image's folder must be writable, so that a run "
          "stopped part-way can be finished; nothing written");
    return false;
}

void Session::removeJournal(Journal& journal) {
    Error e;
    if (!journal.remove(e))
        warning("journal " + quote(journal.name()) + ": " + e.message + "; the image is " +
                (o_.undo ? "restored" : "patched") + ", delete the journal by hand");
}

// What the mend key at the end may still write, and what its journal needs.
void Session::keepForMendKey(CodePlan plan, std::unique_ptr<File> patch, const PatchInfo& info,
                             const RunIdentity& run) {
    pending_ = std::move(plan);
    pendingPatch_ = std::move(patch);
    pendingInfo_ = info;
    pendingRun_ = run;
    pendingRun_.options |= kRunMendsCodes;
}

// Names the other images of the folder that pass the check this image failed.
void Session::hintAtFittingImages(File& patch, const PatchInfo& info) {
    std::array<uint8_t, kBlockSize> expected;
    Error e;
    if (!expectedBlock(patch, info, o_.undo, expected, e)) return;
    const auto fitting = findFittingImages(p_, info, expected, imageName_);
    if (fitting.empty()) return;
    std::string names;
    const size_t shown = std::min<size_t>(fitting.size(), 5);
    for (size_t i = 0; i < shown; ++i) names += (i ? ", " : "") + quote(fitting[i]);
    if (fitting.size() > shown) names += " and " + dec(fitting.size() - shown) + " more";
    const bool one = fitting.size() == 1;
    p_.err("hint: " + names +
           (o_.undo ? std::string(one ? " holds" : " hold") + " the patch's validation block as patched: " +
                          (one ? "is that" : "is one of them") + " the image to undo?\n"
                    : std::string(one ? " passes" : " pass") + " this check: " +
                          (one ? "is that" : "is one of them") + " the image this patch is for?\n"));
}

int Session::showInfo() {
    patchName_ = o_.files[0];
    std::unique_ptr<File> patch;
    PatchInfo info;
    if (int failed = openPatch(patch, info)) return failed;
    std::string description = descriptionText(info.description.data(), info.description.size());
    std::string text = "Patch:        " + patchName_ + "\n";
    text += "Version:      " + versionName(info) + "\n";
    text += "Description:  " + description + "\n";
    text += "Image type:   " + imageTypeName(info) + "\n";
    text += "Validation:   " + validationName(info) + "\n";
    text += std::string("Undo data:    ") + (info.undoData ? "yes" : "no") + "\n";
    text += "Records:      " + dec(info.recordCount) + " (" + plural(info.dataBytes, "byte") +
            " of new data)\n";
    if (info.hasDiz) {
        text += "FILE_ID.DIZ:  " + plural(info.diz.size(), "byte") + ", the length field (" +
                dec(info.dizLengthField) + ") ";
        if (info.dizLength == DizLength::TextOnly) {
            text += "counts the text only\n";
        } else if (info.dizLength == DizLength::WithMarkers) {
            text += "counts the text and its markers\n";
        } else {
            text += "does not match it\n";
        }
        std::string diz = dizText(info.diz);
        text += diz.empty() ? std::string() : diz + "\n";
    } else {
        text += "FILE_ID.DIZ:  none\n";
    }
    p_.out(text);
    return kExitDone;
}

int Session::patchImage() {
    imageName_ = o_.files[0];
    patchName_ = o_.files[1];
    const std::string image = quote(imageName_);
    std::string why;

    std::unique_ptr<File> patch;
    PatchInfo info;
    if (int failed = openPatch(patch, info)) return failed;
    Error e;
    p_.out("Patch " + quote(patchName_) + ": " + versionName(info) + ", " +
           plural(info.recordCount, "record") + (info.undoData ? ", with undo data" : "") + "\n");
    showDescription(info);
    undoData_ = info.undoData;
    if (o_.undo && !info.undoData) {
        error("patch " + quote(patchName_) +
              " carries no undo data: only a PPF 3.0 patch made with undo data can be undone");
        return kExitBadInput;
    }

    auto file = p_.open(imageName_, o_.check ? Platform::Access::Read : Platform::Access::ReadWrite, why);
    if (!file) {
        error("cannot open image " + image + ": " + why);
        return kExitBadInput;
    }
    if (p_.sameFile(*file, *patch)) {
        error("IMAGE and PATCH are the same file: " + image);
        return kExitUsage;
    }

    // Everything this run writes, range by range; the journal lists it: the
    // records' ranges, then (with -e) the code bytes of the sectors it mends.
    const Direction direction = o_.undo ? Direction::Undo : Direction::Apply;
    const WritePlan records = [&](const RangeSink& range, Error& planError) {
        return forEachWriteRange(*patch, info, direction, range, planError);
    };
    RunIdentity run;
    run.direction = direction;
    run.patchName = patchName_;
    if (o_.mend) run.options |= kRunMendsCodes;
    if (!hashPatch(*patch, run.patchHash, run.patchSize, e)) return readFailure(e);
    Journal journal(p_, imageName_);
    bool resume = false;
    const auto furtherFit = [&](bool& fits, Error& fitError) {
        return checkListedCodes(*patch, *file, info, further_, fits, fitError);
    };
    if (int status = takeUpJournal(journal, run, records, furtherFit, resume); status >= 0)
        return status;

    const CodeRule rule = o_.undo ? CodeRule::Undo : CodeRule::Apply;
    CodePlan plan;
    bool planned = false;
    // Finishing an interrupted run, the image holds part of the patch: it is
    // validated as such a run may have left it.
    if (!resume) {
        Holding holding;
        {
            ProgressLine progress(p_, "Comparing", info.recordCount, recordsDone);
            if (!imageHoldsPatch(*patch, *file, info, holding, e, progress.callback()))
                return readFailure(e);
        }
        // Under -e a difference in a code byte of a CD sector may be one that an
        // earlier -e recomputed: the image then holds the patch all the same.
        if (!holding.holds && o_.mend && info.dataBytes > 0 &&
            differsInCodeByte(*file, holding.difference)) {
            if (!planSectorCodes(*patch, *file, info, rule, true, plan, e)) return readFailure(e);
            planned = true;
            holding.holds = plan.holdsExceptCodes;
        }
        if (!o_.undo && holding.holds && info.dataBytes > 0) {
            p_.out(o_.check ? "Check passed: image " + image + " already holds this patch.\n"
                            : "Image " + image + " already holds this patch: nothing to do.\n");
            if (!planSectorCodes(*patch, *file, info, CodeRule::AlreadyPatched, false, plan, e))
                return readFailure(e);
            if (!o_.mend || o_.check || plan.mends.empty()) {
                reportSectors(CodeRule::AlreadyPatched, plan, nullptr);
                if (!o_.check) keepForMendKey(std::move(plan), std::move(patch), info, run);
                return kExitDone;
            }
            if (!beginJournal(journal, run, withCodes(records, plan))) return kExitBadInput;
            CodeWriteStats mended;
            const bool ok = writeSectorCodes(*file, plan, mended, e, false);
            std::string closeWhy;
            const bool closed = ok && p_.flush(*file, closeWhy) && p_.close(std::move(file), closeWhy);
            if (!ok || !closed) {
                error("image " + image + ": " + (ok ? "closing it failed: " + closeWhy : e.message) +
                      "; some of its sectors may be mended and others not: run the same command "
                      "again once the cause is fixed");
                return kExitPartial;
            }
            reportSectors(CodeRule::AlreadyPatched, plan, &mended);
            removeJournal(journal);
            return kExitDone;
        }
        if (o_.undo && !holding.holds) {
            const bool codeByte = !o_.mend && differsInCodeByte(*file, holding.difference);
            error("image " + image + " does not hold this patch's bytes (it differs at offset " +
                  hex(holding.difference) + (codeByte ? ", a code byte of a CD sector: if the patch "
                                                        "was applied with -e, undo with -u -e"
                                                      : "") +
                  "): nothing " + (o_.check ? "to undo" : "written"));
            if (info.blockCheck) hintAtFittingImages(*patch, info);
            return kExitMismatch;
        }
    }

    Validation v;
    if (!(resume ? validateInterruptedImage(*patch, *file, info, direction, v, e)
                 : validateImage(*patch, *file, info, o_.undo, v, e)))
        return readFailure(e);
    std::vector<std::string> problems;
    if (!v.sizeOk)
        problems.push_back("image " + image + " is " + plural(v.imageSize, "byte") +
                           " long, the patch was made for " + plural(info.imageSize, "byte"));
    if (!v.blockOk)
        problems.push_back("image " + image + " differs from the patch's validation block at offset " +
                           hex(v.blockDifference) +
                           (resume ? " (as the interrupted run can leave it)" : o_.undo ? " (as patched)" : ""));
    if (!v.withinImage)
        problems.push_back("the patch writes up to offset " + hex(info.maxEnd) +
                           ", past the end of image " + image + " (" +
                           plural(v.imageSize, "byte") + ")");
    const bool misfit = !resume && (!v.sizeOk || !v.blockOk);

    if (problems.empty()) {
        p_.out(info.hasValidation() ? "Validation: passed.\n" : "Validation: none in this patch.\n");
    } else if (o_.check) {
        for (const auto& text : problems) error(text);
        if (misfit) hintAtFittingImages(*patch, info);
        p_.err("Check failed: the image does not fit this patch.\n");
        return kExitMismatch;
    } else if (o_.force) {
        for (const auto& text : problems) warning(text);
        warning(std::string("going on anyway (-f)") +
                (v.withinImage ? "" : "; the image grows to " + plural(info.maxEnd, "byte")));
    } else if (p_.stdinIsConsole()) {
        for (const auto& text : problems) warning(text);
        if (misfit) hintAtFittingImages(*patch, info);
        if (!askToGoOn(o_.undo ? "Undo anyway?" : "Apply anyway?")) {
            p_.err("Nothing written.\n");
            return kExitMismatch;
        }
    } else {
        for (const auto& text : problems) error(text);
        if (misfit) hintAtFittingImages(*patch, info);
        p_.err("Nothing written; add -f to go on anyway.\n");
        return kExitMismatch;
    }

    // The touched sectors' state before the write, and what -e recomputes.
    // (Part-way through an interrupted run that state is gone; its journal
    // lists the sectors that run mends.)
    if (!planned && !resume && !planSectorCodes(*patch, *file, info, rule, false, plan, e))
        return readFailure(e);

    if (o_.check) {
        p_.out("Check passed: the patch can be " + std::string(o_.undo ? "undone on" : "applied to") +
               " image " + image + ".\n");
        if (!resume) reportSectors(rule, plan, nullptr);
        return kExitDone;
    }

    // The journal is on disk before the image's first byte changes.
    if (!resume && !beginJournal(journal, run, o_.mend ? withCodes(records, plan) : records))
        return kExitBadInput;

    WriteStats stats;
    bool written;
    {
        ProgressLine progress(p_, o_.undo ? "Undoing" : "Applying", info.recordCount,
                              recordsDone);
        written = writePatch(*patch, *file, info, direction, stats, e, progress.callback());
    }
    CodeWriteStats mended;
    bool codesWritten = true;
    Error codeError;
    // The plan describes the image exactly as the patch has just left it.
    if (written && resume && !further_.empty()) {
        codesWritten = finishListedCodes(*file, further_, mended, codeError);
    } else if (written && o_.mend && !resume) {
        codesWritten = writeSectorCodes(*file, plan, mended, codeError, false);
    }
    std::string closeWhy;
    const bool closed = written && p_.flush(*file, closeWhy) && p_.close(std::move(file), closeWhy);
    const std::string recovery =
        std::string("the image may now be partly ") + (o_.undo ? "restored" : "patched") +
        ": once the cause is fixed, run the same command again to finish it (journal " +
        quote(journal.name()) + " records the run), or restore the image from a backup";
    if (!written) {
        if (e.kind != ErrorKind::ImageWrite && stats.writes == 0) {
            Error removeError;
            if (!resume) journal.remove(removeError);  // it served no write
            error("patch " + quote(patchName_) + ": " + e.message + "; nothing written");
            return kExitBadInput;
        }
        if (e.kind == ErrorKind::ImageWrite) {
            error("image " + image + ": " + e.message + "; " + recovery);
        } else {
            error("patch " + quote(patchName_) + ": " + e.message + " while writing image " + image +
                  "; " + recovery);
        }
        return kExitPartial;
    }
    if (!codesWritten) {
        error("image " + image + ": the patch is written, but " + codeError.message +
              "; some sectors may be mended and others not: run " + command(o_.undo ? "" : "-e") +
              (o_.undo ? " and then undo it again with -u -e" : " again to mend the rest") +
              " once the cause is fixed");
        return kExitPartial;
    }
    if (!closed) {
        error("image " + image + ": closing it failed: " + closeWhy + "; " + recovery);
        return kExitPartial;
    }
    p_.out("Done: image " + image + (o_.undo ? " restored (" : " patched (") +
           plural(stats.records, "record") + ", " + plural(stats.bytes, "byte") + " written)" +
           (resume ? "; the interrupted run is finished.\n" : ".\n"));
    if (resume && !further_.empty()) {
        p_.out("CD sectors: " + plural(mended.sectors, "sector") +
               " mended (EDC/ECC recomputed), as the interrupted run was doing.\n");
    } else if (resume && o_.mend && !o_.undo) {
        p_.out("CD sectors: the interrupted run was not mending sector codes, and their state "
               "before it is gone; to mend the touched sectors that are stale now, run " +
               command("-e") + " again.\n");
    } else if (!resume) {
        reportSectors(rule, plan, o_.mend ? &mended : nullptr);
    }
    // Reported first: a stop from here on leaves a finished image.
    removeJournal(journal);
    if (!o_.mend && !resume) keepForMendKey(std::move(plan), std::move(patch), info, run);
    return kExitDone;
}

// Whether `offset` lies in a code byte of a CD data sector of the image.
bool Session::differsInCodeByte(File& image, uint64_t offset) {
    std::vector<uint8_t> sector(cd::kSectorSize);
    size_t got = 0;
    std::string why;
    const uint64_t start = offset / cd::kSectorSize * cd::kSectorSize;
    if (!readFully(image, start, sector.data(), sector.size(), got, why) || got != sector.size())
        return false;
    return cd::isCodeByte(cd::classify(sector.data()), static_cast<size_t>(offset - start));
}

std::string Session::command(const char* options) const {
    std::string text = "ApplyPPF ";
    if (o_.force) text += "-f ";
    if (*options) text += std::string(options) + " ";
    return text + quote(imageName_) + " " + quote(patchName_);
}

// One or two lines on the CD sectors the patch touches; nothing when there
// are no data sectors where it writes, unless -e asked to mend them.
void Session::reportSectors(CodeRule rule, const CodePlan& plan, const CodeWriteStats* mended) {
    if (plan.dataSectors == 0) {
        if (o_.mend)
            p_.out("CD sectors: the image holds no raw CD data sectors (2352 bytes, with sync) "
                   "where the patch writes: nothing to mend.\n");
        return;
    }
    const uint64_t stale = plan.staleAfter, mendable = plan.mends.size();
    const uint64_t kept = plan.kept + plan.reshaped;
    // Why the stale sectors that are not mended keep their codes.
    std::string keptText;
    if (plan.kept > 0) {
        keptText = plural(plan.kept, "sector") + " that did not match before " +
                   (plan.kept == 1 ? "keeps its" : "keep their") + " codes as they were";
    }
    if (plan.reshaped > 0) {
        keptText += (keptText.empty() ? "" : "; ") + plural(plan.reshaped, "sector") +
                    " whose kind the patch changed " + (plan.reshaped == 1 ? "is" : "are") +
                    " left as written";
    }
    std::string text = "CD sectors: the patch touches " + plural(plan.dataSectors, "data sector");
    auto changedText = [&]() {
        return mended && mended->changed > 0
                   ? " (" + plural(mended->changed, "sector") + " changed meanwhile and left alone)"
                   : std::string();
    };
    if (stale == 0) {
        text += std::string("; their EDC/ECC codes ") + (o_.check && rule != CodeRule::AlreadyPatched
                                                              ? "would all match.\n"
                                                              : "all match.\n");
    } else if (rule == CodeRule::AlreadyPatched) {
        if (mended) {
            text += "; " + dec(mended->sectors) + " had stale EDC/ECC codes and " +
                    (mended->sectors == 1 ? "was" : "were") + " mended" + changedText() +
                    " (their state before the patch is unknown).\n";
        } else {
            text += "; " + dec(stale) + " of them " + (stale == 1 ? "has" : "have") +
                    " stale EDC/ECC codes";
            if (o_.check && o_.mend) {
                text += ": -e would mend " + std::string(stale == 1 ? "it" : "them") +
                        " (their state before the patch is unknown).\n";
            } else {
                text += ".\nTo mend them: " + command("-e") + "\n";
            }
        }
    } else if (mended) {
        text += "; " + dec(mended->sectors) + " mended (EDC/ECC recomputed)" + changedText();
        text += kept > 0 ? "; " + keptText + ".\n" : std::string(".\n");
    } else if (o_.check) {
        text += std::string("; ") + (o_.undo ? "undoing" : "applying") + " it would leave " +
                dec(stale) + " of them with stale EDC/ECC codes";
        if (o_.mend) {
            text += mendable > 0 ? ": -e would mend " + dec(mendable) : std::string(": -e mends none");
            text += kept > 0 ? "; " + keptText + ".\n" : std::string(".\n");
        } else if (mendable == 0) {
            text += "; " + keptText + ".\n";
        } else {
            text += "; add -e to mend " + (kept > 0 ? dec(mendable) + " (" + keptText + ")" : "them") +
                    ".\n";
        }
    } else {
        text += "; " + dec(stale) + " of them now " + (stale == 1 ? "has" : "have") +
                " stale EDC/ECC codes";
        text += kept > 0 ? "; " + keptText + ".\n" : std::string(".\n");
        if (mendable > 0) {
            if (o_.undo) {
                text += "To mend them: apply the patch again (" + command("") +
                        "), then undo it with " + command("-u -e") + "\n";
            } else if (kept == 0) {
                text += "To mend them: " + command("-e") + "\n";
            } else {
                text += "To mend only the " + dec(mendable) + " that matched before: " +
                        (undoData_ ? "undo (" + command("-u") + ")"
                                   : std::string("restore the image from your copy")) +
                        ", then apply again with " + command("-e") + "\n";
            }
        }
    }
    p_.out(text);
}

int Session::offerMend() {
    const uint64_t n = pending_.mends.size();
    const bool all = n == pending_.staleAfter;
    p_.err("Press M to mend the " + (all ? plural(n, "stale sector") : dec(n) + " that matched") +
           ", any other key to close this window");
    const int key = p_.waitForKey();
    p_.err("\n");
    if (key != 'm' && key != 'M') return -1;
    const std::string image = quote(imageName_);
    std::string why;
    auto file = p_.open(imageName_, Platform::Access::ReadWrite, why);
    if (!file) {
        error("cannot open image " + image + ": " + why + "; nothing mended");
        return kExitBadInput;
    }
    // Journalled like a run with -e: the same command with -e finishes it.
    const Direction direction = pendingRun_.direction;
    const WritePlan records = [&](const RangeSink& range, Error& planError) {
        return forEachWriteRange(*pendingPatch_, pendingInfo_, direction, range, planError);
    };
    Journal journal(p_, imageName_);
    if (!beginJournal(journal, pendingRun_, withCodes(records, pending_))) return kExitBadInput;
    CodeWriteStats stats;
    Error e;
    const bool ok = writeSectorCodes(*file, pending_, stats, e);
    std::string closeWhy;
    const bool closed = ok && p_.flush(*file, closeWhy) && p_.close(std::move(file), closeWhy);
    if (!ok || !closed) {
        error("image " + image + ": " + (ok ? "closing it failed: " + closeWhy : e.message) +
              "; some of its sectors may be mended and others not: run " +
              command(direction == Direction::Undo ? "-u -e" : "-e") + " to finish");
        return kExitPartial;
    }
    p_.out("Mended " + plural(stats.sectors, "sector") + " of image " + image +
           " (EDC/ECC recomputed)" +
           (stats.changed > 0 ? "; " + plural(stats.changed, "sector") +
                                    " changed since the patch and " +
                                    (stats.changed == 1 ? "was" : "were") + " left alone"
                              : std::string()) +
           ".\n");
    removeJournal(journal);
    return kExitDone;
}

int Session::scanSectors() {
    imageName_ = o_.files[0];
    const std::string image = quote(imageName_);
    std::string why;
    auto file = p_.open(imageName_, Platform::Access::Read, why);
    if (!file) {
        error("cannot open image " + image + ": " + why);
        return kExitBadInput;
    }
    uint64_t size = 0;
    if (!file->size(size, why)) {
        error("image " + image + ": reading failed: " + why);
        return kExitBadInput;
    }
    ScanResult r;
    Error e;
    {
        ProgressLine progress(p_, "Scanning", size / cd::kSectorSize, [](uint64_t done, uint64_t total) {
            return dec(done) + " of " + plural(total, "sector");
        });
        auto report = [&](uint64_t bytes) { progress.update(bytes / cd::kSectorSize); };
        if (!scanImage(*file, 0, r, e, report)) {
            error("image " + image + ": " + e.message);
            return kExitBadInput;
        }
    }
    std::string text = "Image " + image + ": " + plural(r.sectors, "sector") + " of 2352 bytes" +
                       (r.tailBytes ? ", and " + plural(r.tailBytes, "byte") +
                                          " after the last whole sector"
                                    : std::string()) +
                       "\n";
    const cd::Kind kinds[] = {cd::Kind::NotData, cd::Kind::Mode1, cd::Kind::Mode2Form1,
                          cd::Kind::Mode2Form2};
    for (cd::Kind k : kinds) {
        std::string name = std::string("  ") + cd::kindName(k) + ":";
        name.resize(18, ' ');
        text += name + dec(r.kinds[static_cast<int>(k)]) + "\n";
    }
    if (r.dataSectors() == 0) {
        p_.out(text + "No raw CD sectors: image " + image +
               " holds no data sectors at 2352-byte steps (an ISO or GI image, audio, or "
               "another file): nothing to check.\n");
        return kExitDone;
    }
    if (r.stale == 0) {
        p_.out(text + "All " + plural(r.dataSectors(), "data sector") +
               " have matching EDC/ECC codes.\n");
        return kExitDone;
    }
    text += dec(r.stale) + " of " + plural(r.dataSectors(), "data sector") +
            (r.stale == 1 ? " has" : " have") + " stale EDC/ECC codes:\n";
    for (uint64_t s : r.firstStale) {
        const cd::Msf m = cd::toMsf(s);
        char msf[40];
        std::snprintf(msf, sizeof msf, "%02u:%02u:%02u", m.minute, m.second, m.frame);
        text += "  sector " + dec(s) + " (" + msf + ")\n";
    }
    if (r.stale > r.firstStale.size()) text += "  and " + dec(r.stale - r.firstStale.size()) + " more\n";
    p_.out(text);
    return kExitMismatch;
}

int runSession(Session& session, const Options& options) {
    if (options.info) return session.showInfo();
    if (options.scan) return session.scanSectors();
    return session.patchImage();
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, Platform& platform) {
    Options options;
    std::string problem;
    Session session(platform, options);
    const bool parsed = parseOptions(args, options, problem);
    int status = usageOrHelp(platform, "ApplyPPF", kUsage, args, parsed, options.help, problem);
    if (status < 0) status = runSession(session, options);
    // A window that closes with the program: keep it open until a key is hit.
    // When the write left stale CD sectors, a named key mends them first.
    if ((platform.environment("APPLYPPF_PAUSE") == "1" || platform.aloneInConsole()) &&
        platform.stdinIsConsole()) {
        if (session.hasMendOffer()) {
            const int mended = session.offerMend();
            if (mended < 0) return status;
            if (mended != kExitDone) status = mended;
        }
        platform.err("Press any key to close this window");
        platform.waitForKey();
        platform.err("\n");
    }
    return status;
}

}  // namespace ppf
