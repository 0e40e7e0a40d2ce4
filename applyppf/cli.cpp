#include "cli.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "image_hint.h"
#include "journal.h"
#include "ppf.h"
#include "text.h"

namespace ppf {

namespace {

const char kUsage[] =
    "Usage:\n"
    "  ApplyPPF [-f] IMAGE PATCH      apply PATCH to IMAGE in place\n"
    "  ApplyPPF -u [-f] IMAGE PATCH   undo a PPF 3.0 patch that carries undo data\n"
    "  ApplyPPF -c [-u] IMAGE PATCH   check only: validate and report, change nothing\n"
    "  ApplyPPF -i PATCH              show what the patch holds\n"
    "  ApplyPPF -h                    show this help\n"
    "\n"
    "  -f  go on although the image fails validation, or a record lies past the\n"
    "      image's end (the image then grows); discard the journal of an\n"
    "      unfinished run of another patch or direction\n"
    "\n"
    "A run that is stopped part-way (a closed window, Ctrl+C, a crash, a power\n"
    "cut) is finished by running the same command again: IMAGE.applyppf-journal,\n"
    "beside the image while it is written, records the run.\n"
    "\n"
    "Exit status: 0 done or check passed, 1 usage error, 2 a file cannot be read\n"
    "or the patch is broken, or the image's folder is read-only (nothing written),\n"
    "3 the image does not fit the patch, or an unfinished run of another patch or\n"
    "direction is journalled (nothing written), 4 a write failed part-way.\n";

std::string quote(const std::string& name) { return "\"" + name + "\""; }

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string dec(uint64_t value) { return std::to_string(value); }

std::string plural(uint64_t n, const char* word) {
    return dec(n) + " " + word + (n == 1 ? "" : "s");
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
    std::vector<std::string> files;
};

bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    bool optionsEnd = false;
    for (const std::string& a : args) {
        if (!optionsEnd && a == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && (a == "--help" || a == "/?")) {
            o.help = true;
        } else if (!optionsEnd && a.size() > 1 && a[0] == '-') {
            for (size_t i = 1; i < a.size(); ++i) {
                switch (a[i]) {
                    case 'f': o.force = true; break;
                    case 'u': o.undo = true; break;
                    case 'c': o.check = true; break;
                    case 'i': o.info = true; break;
                    case 'h':
                    case '?': o.help = true; break;
                    default:
                        error = "unknown option \"" + a + "\"";
                        return false;
                }
            }
        } else {
            o.files.push_back(a);
        }
    }
    if (o.help) return true;
    if (o.info) {
        if (o.force || o.undo || o.check) {
            error = "-i cannot be combined with -f, -u or -c";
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

// "Working: 42% (n of m records)" on standard error, only at a console, only
// once the work has run half a second, at most five times a second.
class ProgressLine {
public:
    ProgressLine(Platform& platform, const char* label, uint64_t total)
        : platform_(platform), label_(label), total_(total),
          enabled_(total > 0 && platform.stderrIsConsole()),
          start_(enabled_ ? platform.seconds() : 0) {}
    ~ProgressLine() { finish(); }

    void update(uint64_t done) {
        if (!enabled_) return;
        const double now = platform_.seconds();
        if (now - start_ < 0.5 || (shown_ && now - last_ < 0.2)) return;
        last_ = now;
        std::string line = "\r" + label_ + ": " + dec(done * 100 / total_) + "% (" + dec(done) +
                           " of " + plural(total_, "record") + ")";
        width_ = std::max(width_, line.size());
        platform_.err(line);
        shown_ = true;
    }
    void finish() {
        if (!shown_) return;
        platform_.err("\r" + std::string(width_, ' ') + "\r");
        shown_ = false;
    }
    std::function<void(uint64_t)> callback() {
        return [this](uint64_t done) { update(done); };
    }

private:
    Platform& platform_;
    std::string label_;
    uint64_t total_;
    bool enabled_;
    double start_;
    double last_ = 0;
    bool shown_ = false;
    size_t width_ = 0;
};

class Session {
public:
    Session(Platform& platform, const Options& options) : p_(platform), o_(options) {}

    int showInfo();
    int patchImage();

private:
    void error(const std::string& text) { p_.err("error: " + text + "\n"); }
    void warning(const std::string& text) { p_.err("warning: " + text + "\n"); }
    void showDescription(const PatchInfo& info);
    int readFailure(const Error& e);
    int openPatch(std::unique_ptr<File>& patch, PatchInfo& info);
    bool askToGoOn(const char* question);
    int takeUpJournal(Journal& journal, const RunIdentity& run, const WritePlan& plan, bool& resume);
    void hintAtFittingImages(File& patch, const PatchInfo& info);

    Platform& p_;
    const Options& o_;
    std::string imageName_;
    std::string patchName_;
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
int Session::takeUpJournal(Journal& journal, const RunIdentity& run, const WritePlan& plan,
                           bool& resume) {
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
    const std::string interrupted = std::string("an interrupted ") +
                                    (found.identity.direction == Direction::Undo ? "undo" : "run") +
                                    " of patch " + quote(found.identity.patchName);
    bool same = found.identity.sameRunAs(run);
    if (same && !journal.lists(plan, same, e)) {
        if (e.kind != ErrorKind::Journal) return readFailure(e);
        error("journal " + name + ": " + e.message);
        return kExitBadInput;
    }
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

    // Everything this run writes, range by range; the journal lists it.
    const Direction direction = o_.undo ? Direction::Undo : Direction::Apply;
    const WritePlan plan = [&](const RangeSink& range, Error& planError) {
        return forEachWriteRange(*patch, info, direction, range, planError);
    };
    RunIdentity run;
    run.direction = direction;
    run.patchName = patchName_;
    if (!hashPatch(*patch, run.patchHash, run.patchSize, e)) return readFailure(e);
    Journal journal(p_, imageName_);
    bool resume = false;
    if (int status = takeUpJournal(journal, run, plan, resume); status >= 0) return status;

    // Finishing an interrupted run, the image holds part of the patch: it is
    // validated as such a run may have left it.
    if (!resume) {
        Holding holding;
        {
            ProgressLine progress(p_, "Comparing", info.recordCount);
            if (!imageHoldsPatch(*patch, *file, info, holding, e, progress.callback()))
                return readFailure(e);
        }
        if (!o_.undo && holding.holds && info.dataBytes > 0) {
            p_.out(o_.check ? "Check passed: image " + image + " already holds this patch.\n"
                            : "Image " + image + " already holds this patch: nothing to do.\n");
            return kExitDone;
        }
        if (o_.undo && !holding.holds) {
            error("image " + image + " does not hold this patch's bytes (it differs at offset " +
                  hex(holding.difference) + "): nothing " + (o_.check ? "to undo" : "written"));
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

    if (o_.check) {
        p_.out("Check passed: the patch can be " + std::string(o_.undo ? "undone on" : "applied to") +
               " image " + image + ".\n");
        return kExitDone;
    }

    // The journal is on disk before the image's first byte changes.
    if (!resume && !journal.begin(run, plan, e)) {
        if (e.kind != ErrorKind::Journal) return readFailure(e);
        error("cannot write the journal " + quote(journal.name()) + " beside image " + image +
              ": " + e.message + "; the image's folder must be writable, so that a run "
              "stopped part-way can be finished; nothing written");
        return kExitBadInput;
    }

    WriteStats stats;
    bool written;
    {
        ProgressLine progress(p_, o_.undo ? "Undoing" : "Applying", info.recordCount);
        written = writePatch(*patch, *file, info, direction, stats, e, progress.callback());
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
    if (!closed) {
        error("image " + image + ": closing it failed: " + closeWhy + "; " + recovery);
        return kExitPartial;
    }
    p_.out("Done: image " + image + (o_.undo ? " restored (" : " patched (") +
           plural(stats.records, "record") + ", " + plural(stats.bytes, "byte") + " written)" +
           (resume ? "; the interrupted run is finished.\n" : ".\n"));
    // Reported first: a stop from here on leaves a finished image.
    if (!journal.remove(e))
        warning("journal " + quote(journal.name()) + ": " + e.message + "; the image is " +
                (o_.undo ? "restored" : "patched") + ", delete the journal by hand");
    return kExitDone;
}

int runOptions(const std::vector<std::string>& args, Platform& platform) {
    Options options;
    std::string problem;
    if (!parseOptions(args, options, problem)) {
        platform.err("error: " + problem + " (ApplyPPF -h shows the usage)\n");
        if (args.empty()) platform.err(kUsage);
        return kExitUsage;
    }
    if (options.help) {
        platform.out(kUsage);
        return kExitDone;
    }
    Session session(platform, options);
    return options.info ? session.showInfo() : session.patchImage();
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, Platform& platform) {
    const int status = runOptions(args, platform);
    // A window that closes with the program: keep it open until a key is hit.
    if ((platform.environment("APPLYPPF_PAUSE") == "1" || platform.aloneInConsole()) &&
        platform.stdinIsConsole()) {
        platform.err("Press any key to close this window");
        platform.waitForKey();
        platform.err("\n");
    }
    return status;
}

}  // namespace ppf
