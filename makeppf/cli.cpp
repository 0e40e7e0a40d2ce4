#include "makeppf/cli.h"

#include "ppfcli/arguments.h"
#include "ppf/make.h"
#include "ppfcli/messages.h"
#include "ppf/apply.h"
#include "ppf/text.h"

namespace ppf {

namespace {

const char kUsage[] =
    "Usage:\n"
    "  MakePPF [-d TEXT] [-z FILE] [-n] [-x] [-g] [-e] ORIGINAL MODIFIED PATCH\n"
    "      write the PPF 3.0 patch PATCH that turns ORIGINAL into MODIFIED\n"
    "  MakePPF -h    show this help\n"
    "\n"
    "  -d TEXT  the patch's description: at most 50 characters of code page 437\n"
    "  -z FILE  attach FILE as the FILE_ID.DIZ text (at most 3072 bytes)\n"
    "  -n       no undo data: a smaller patch that cannot be undone\n"
    "  -x       no validation block\n"
    "  -g       a GI image: the validation block lies at 0x80A0, not 0x9320\n"
    "  -e       where a changed data sector of MODIFIED has stale EDC/ECC, the\n"
    "           patch carries recomputed codes (MODIFIED is not changed)\n"
    "\n"
    "By default the patch carries undo data and the 1024 bytes of ORIGINAL at\n"
    "0x9320 for validation. Records are placed for the smallest patch.\n"
    "\n"
    "Exit status: 0 patch written, 1 usage error, 2 an input cannot be read\n"
    "(nothing written), 3 the change cannot be expressed as a patch (nothing\n"
    "written), 4 writing PATCH failed (an older PATCH is left as it was).\n";

struct Options {
    bool help = false;
    bool haveDescription = false;
    std::string description;
    bool haveDiz = false;
    std::string dizFile;
    bool noUndo = false;
    bool noValidation = false;
    bool gi = false;
    bool mend = false;
    std::vector<std::string> files;
};

bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
    Arguments parsed;
    if (!parseArguments(args, "dznxgeh?", "dz", parsed, error)) return false;
    for (const auto& [letter, value] : parsed.options) {
        switch (letter) {
            case 'd':
                o.haveDescription = true;
                o.description = value;
                break;
            case 'z':
                o.haveDiz = true;
                o.dizFile = value;
                break;
            case 'n': o.noUndo = true; break;
            case 'x': o.noValidation = true; break;
            case 'g': o.gi = true; break;
            case 'e': o.mend = true; break;
            case 'h': o.help = true; break;
        }
    }
    o.files = parsed.files;
    if (o.help) return true;
    if (o.files.size() != 3) {
        error = o.files.size() < 3 ? "ORIGINAL, MODIFIED and PATCH are needed" : "too many file names";
        return false;
    }
    return true;
}

// "n of m MiB" for the progress line.
std::string mebibytesDone(uint64_t done, uint64_t total) {
    const uint64_t mib = 1 << 20;
    return dec(done / mib) + " of " + dec((total + mib - 1) / mib) + " MiB";
}

class Session {
public:
    Session(Platform& platform, const Options& options) : p_(platform), o_(options) {}
    int make();

private:
    void error(const std::string& text) { p_.err("error: " + text + "\n"); }
    int usage(const std::string& text) {
        error(text + " (MakePPF -h shows the usage)");
        return kExitUsage;
    }
    bool readDiz(MakeOptions& options, int& status);
    int writeFailed(const std::string& text);
    int verify(MakeOptions& options, const MakeStats& stats);

    Platform& p_;
    const Options& o_;
    std::string originalName_, modifiedName_, patchName_;
    std::string temporary_;
};

// Reads the FILE_ID.DIZ text; false with the exit status when it cannot.
bool Session::readDiz(MakeOptions& options, int& status) {
    const std::string name = quote(o_.dizFile);
    std::string why;
    auto file = p_.open(o_.dizFile, Platform::Access::Read, why);
    uint64_t size = 0;
    if (!file || !file->size(size, why)) {
        error("cannot read FILE_ID.DIZ file " + name + ": " + why);
        status = kExitBadInput;
        return false;
    }
    if (size > kDizMaxText) {
        status = usage("FILE_ID.DIZ file " + name + " is " + plural(size, "byte") + " long; at most " +
                       dec(kDizMaxText) + " fit in a patch");
        return false;
    }
    options.diz.resize(static_cast<size_t>(size));
    size_t got = 0;
    if (!readFully(*file, 0, &options.diz[0], options.diz.size(), got, why) || got != size) {
        if (why.empty()) why = "the file ended before its size said";
        error("cannot read FILE_ID.DIZ file " + name + ": " + why);
        status = kExitBadInput;
        return false;
    }
    options.hasDiz = true;
    return true;
}

int Session::writeFailed(const std::string& text) {
    error("writing patch " + quote(patchName_) + " failed: " + text +
          "; nothing written, an older file of that name is left as it was");
    return kExitPartial;
}

// Reads the written patch back as ApplyPPF does; 0 when it reads as written.
int Session::verify(MakeOptions& options, const MakeStats& stats) {
    std::string why;
    auto file = p_.open(temporary_, Platform::Access::Read, why);
    if (!file) return writeFailed("reading it back: " + why);
    PatchInfo info;
    Error e;
    if (!scanPatch(*file, info, e) && e.kind == ErrorKind::PatchRead)
        return writeFailed("reading it back: " + e.message);
    if (e || info.recordCount != stats.records || info.dataBytes != stats.dataBytes ||
        info.hasDiz != options.hasDiz || info.undoData != options.undoData) {
        // The records' last bytes can look like a FILE_ID.DIZ trailer.
        error("the patch would not read back as written (" +
              (e ? e.message : std::string("its end looks like a FILE_ID.DIZ trailer")) +
              "); attaching a FILE_ID.DIZ with -z avoids this; nothing written");
        return kExitMismatch;
    }
    return 0;
}

int Session::make() {
    originalName_ = o_.files[0];
    modifiedName_ = o_.files[1];
    patchName_ = o_.files[2];

    MakeOptions options;
    options.undoData = !o_.noUndo;
    options.blockCheck = !o_.noValidation;
    options.imageType = o_.gi ? 1 : 0;
    options.mendSectors = o_.mend;
    if (o_.haveDescription) {
        std::string bytes;
        size_t bad = 0;
        if (!cp437FromUtf8(o_.description, bytes, bad))
            return usage("the description's character " + dec(bad + 1) +
                         " is a control character or not in code page 437");
        if (bytes.size() > kDescriptionSize)
            return usage("the description is " + plural(bytes.size(), "character") +
                         " long; at most " + dec(kDescriptionSize) + " fit");
        std::copy(bytes.begin(), bytes.end(), options.description.begin());
    }
    for (const std::string* input : {&originalName_, &modifiedName_}) {
        if (p_.sameFileName(patchName_, *input))
            return usage("PATCH " + quote(patchName_) + " is the same file as " +
                         (input == &originalName_ ? "ORIGINAL " : "MODIFIED ") + quote(*input));
    }
    int status = 0;
    if (o_.haveDiz && !readDiz(options, status)) return status;

    std::string why;
    auto original = p_.open(originalName_, Platform::Access::Read, why);
    if (!original) {
        error("cannot open original " + quote(originalName_) + ": " + why);
        return kExitBadInput;
    }
    auto modified = p_.open(modifiedName_, Platform::Access::Read, why);
    if (!modified) {
        error("cannot open modified image " + quote(modifiedName_) + ": " + why);
        return kExitBadInput;
    }
    if (p_.sameFile(*original, *modified)) {
        error("ORIGINAL and MODIFIED are the same file " + quote(modifiedName_) +
              ": nothing to patch, nothing written");
        return kExitMismatch;
    }

    PatchMaker maker(*original, *modified, options);
    MakeError failure;
    auto failed = [&](const MakeError& f) {
        switch (f.failure) {
            case MakeFailure::OriginalRead:
                error("original " + quote(originalName_) + ": " + f.message + "; nothing written");
                return static_cast<int>(kExitBadInput);
            case MakeFailure::ModifiedRead:
                error("modified image " + quote(modifiedName_) + ": " + f.message + "; nothing written");
                return static_cast<int>(kExitBadInput);
            case MakeFailure::Shorter:
                error("modified image " + quote(modifiedName_) + " is shorter than the original: " +
                      f.message + "; nothing written");
                return static_cast<int>(kExitMismatch);
            case MakeFailure::Identical:
                error("the images are identical: nothing to patch, nothing written");
                return static_cast<int>(kExitMismatch);
            default:
                return writeFailed(f.message);
        }
    };
    if (!maker.prepare(failure)) return failed(failure);

    auto patch = p_.createTemporary(patchName_, temporary_, why);
    if (!patch) return writeFailed("a new file beside it cannot be made: " + why);
    bool written;
    {
        const uint64_t total = maker.stats().modifiedSize;
        ProgressLine progress(p_, "Comparing", total, mebibytesDone);
        written = maker.write(*patch, failure, progress.callback());
    }
    const MakeStats& stats = maker.stats();
    const bool closed = p_.close(std::move(patch), why);
    int result = 0;
    if (!written) {
        result = failed(failure);
    } else if (!closed) {
        result = writeFailed(why);
    } else if ((result = verify(options, stats)) == 0 && !p_.moveOver(temporary_, patchName_, why)) {
        result = writeFailed(why);
    }
    if (result != 0) {
        std::string ignored;
        p_.remove(temporary_, ignored);
        return result;
    }

    const uint64_t blockOffset = o_.gi ? kGiBlockOffset : kBinBlockOffset;
    if (options.blockCheck && !stats.blockWritten)
        p_.out("Note: original " + quote(originalName_) + " is too short for the validation block at " +
               hex(blockOffset) + " (" + plural(blockOffset + kBlockSize, "byte") +
               "): the patch carries none.\n");
    if (stats.modifiedSize > stats.originalSize)
        p_.out("Note: the modified image is " + plural(stats.modifiedSize - stats.originalSize, "byte") +
               " longer than the original: applying the patch needs ApplyPPF -f (the image grows to " +
               plural(stats.modifiedSize, "byte") + "), and undoing it leaves the grown size.\n");
    if (stats.staleSectors > 0 && options.mendSectors)
        p_.out("Mended: " + plural(stats.staleSectors, "changed data sector") +
               " of the modified image had stale EDC/ECC; the patch carries recomputed codes.\n");
    if (stats.staleSectors > 0 && !options.mendSectors)
        p_.err("warning: " + plural(stats.staleSectors, "changed data sector") +
               " of the modified image " + (stats.staleSectors == 1 ? "has" : "have") +
               " stale EDC/ECC (real consoles and drives reject them); -e puts recomputed codes "
               "into the patch\n");
    if (stats.keptSectors > 0)
        p_.out("Note: " + plural(stats.keptSectors, "changed data sector") +
               (stats.keptSectors == 1 ? " was" : " were") +
               " already inconsistent in the original (deliberate or damaged): kept as the "
               "modified image has " + (stats.keptSectors == 1 ? "it" : "them") + ".\n");
    p_.out("Patch " + quote(patchName_) + " written: " + plural(stats.records, "record") + ", " +
           plural(stats.patchSize, "byte") + ", " + plural(stats.changedBytes, "changed byte") +
           (options.undoData ? ", with undo data" : "") + ".\n");
    return kExitDone;
}

}  // namespace

int runMakeCommandLine(const std::vector<std::string>& args, Platform& platform) {
    Options options;
    std::string problem;
    const bool parsed = parseOptions(args, options, problem);
    const int status = usageOrHelp(platform, "MakePPF", kUsage, args, parsed, options.help, problem);
    if (status >= 0) return status;
    Session session(platform, options);
    return session.make();
}

}  // namespace ppf
