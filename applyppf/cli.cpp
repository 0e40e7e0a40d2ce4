#include "cli.h"

#include "arguments.h"
#include "messages.h"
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
    "      image's end (the image then grows)\n"
    "\n"
    "Exit status: 0 done or check passed, 1 usage error, 2 a file cannot be read\n"
    "or the patch is broken (nothing written), 3 the image does not fit the patch\n"
    "(nothing written), 4 a write failed part-way.\n";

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
    std::vector<std::string> files;
};

bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    Arguments parsed;
    if (!parseArguments(args, "fucih?", "", parsed, error)) return false;
    o.force = parsed.has('f');
    o.undo = parsed.has('u');
    o.check = parsed.has('c');
    o.info = parsed.has('i');
    o.help = parsed.has('h');
    o.files = parsed.files;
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

    Holding holding;
    {
        ProgressLine progress(p_, "Comparing", info.recordCount, recordsDone);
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
        return kExitMismatch;
    }

    Validation v;
    if (!validateImage(*patch, *file, info, o_.undo, v, e)) return readFailure(e);
    std::vector<std::string> problems;
    if (!v.sizeOk)
        problems.push_back("image " + image + " is " + plural(v.imageSize, "byte") +
                           " long, the patch was made for " + plural(info.imageSize, "byte"));
    if (!v.blockOk)
        problems.push_back("image " + image + " differs from the patch's validation block at offset " +
                           hex(v.blockDifference) + (o_.undo ? " (as patched)" : ""));
    if (!v.withinImage)
        problems.push_back("the patch writes up to offset " + hex(info.maxEnd) +
                           ", past the end of image " + image + " (" +
                           plural(v.imageSize, "byte") + ")");

    if (problems.empty()) {
        p_.out(info.hasValidation() ? "Validation: passed.\n" : "Validation: none in this patch.\n");
    } else if (o_.check) {
        for (const auto& text : problems) error(text);
        p_.err("Check failed: the image does not fit this patch.\n");
        return kExitMismatch;
    } else if (o_.force) {
        for (const auto& text : problems) warning(text);
        warning(std::string("going on anyway (-f)") +
                (v.withinImage ? "" : "; the image grows to " + plural(info.maxEnd, "byte")));
    } else if (p_.stdinIsConsole()) {
        for (const auto& text : problems) warning(text);
        if (!askToGoOn(o_.undo ? "Undo anyway?" : "Apply anyway?")) {
            p_.err("Nothing written.\n");
            return kExitMismatch;
        }
    } else {
        for (const auto& text : problems) error(text);
        p_.err("Nothing written; add -f to go on anyway.\n");
        return kExitMismatch;
    }

    if (o_.check) {
        p_.out("Check passed: the patch can be " + std::string(o_.undo ? "undone on" : "applied to") +
               " image " + image + ".\n");
        return kExitDone;
    }

    WriteStats stats;
    bool written;
    {
        ProgressLine progress(p_, o_.undo ? "Undoing" : "Applying", info.recordCount,
                              recordsDone);
        written = writePatch(*patch, *file, info, o_.undo ? Direction::Undo : Direction::Apply,
                             stats, e, progress.callback());
    }
    std::string closeWhy;
    const bool closed = p_.close(std::move(file), closeWhy);
    const std::string recovery =
        o_.undo ? "the image may now be partly restored: once the cause is fixed, apply the patch "
                  "again with -f and then undo it again, or restore the image from a backup"
                : "the image may now be partly patched: once the cause is fixed, run the same "
                  "command again with -f to finish it, or restore the image from a backup";
    if (!written) {
        if (e.kind != ErrorKind::ImageWrite && stats.writes == 0) {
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
           plural(stats.records, "record") + ", " + plural(stats.bytes, "byte") + " written).\n");
    return kExitDone;
}

int runOptions(const std::vector<std::string>& args, Platform& platform) {
    Options options;
    std::string problem;
    const bool parsed = parseOptions(args, options, problem);
    const int status = usageOrHelp(platform, "ApplyPPF", kUsage, args, parsed, options.help, problem);
    if (status >= 0) return status;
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
