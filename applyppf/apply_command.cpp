/*
 * Turns ApplyPPF's arguments into an ApplyCommand and sorts the named files into image and
 * patches. parseCommand works on the arguments alone: it sets the flags and refuses combinations
 * that make no mode. placeFiles comes after it, for apply, -u and -c; it looks at each file's name
 * and first bytes through look and reorders the list so that the image comes first, or marks a
 * patch that stands alone. Both return false with a message in error when the command cannot go
 * on. The usage and how-to texts are kept here as well.
 */
#include "applyppf/apply_command.h"

#include <algorithm>

#include "ppf/format.h"
#include "ppf/printable.h"
#include "ppfcli/arguments.h"
#include "ppfcli/messages.h"
#include "ppfcli/usage.h"

namespace applyppf {

namespace {

// These entries only describe the modes; parseCommand and placeFiles decide what is accepted, so a
// changed mode needs both places edited.
const std::vector<ppfcli::UsageMode> kModes = {
    {"[-f] IMAGE PATCH", "apply PATCH to IMAGE in place"},
    {"-u [-f] IMAGE PATCH", "undo a PPF 3.0 patch that carries undo data"},
    {"[-u] [-f] IMAGE PATCH1 PATCH2 ...", "apply several patches in order as one run;\n"
                                         "      -u undoes them in reverse order"},
    {"-o OUT [-u] [-f] IMAGE PATCH", "write the result to OUT; IMAGE is not changed"},
    {"-c [-u] IMAGE PATCH", "check only: validate and report, change nothing"},
    {"-s IMAGE", "scan sectors and their codes; show size and checksums"},
    {"-i PATCH", "show what the patch holds"},
    {"-h", "show this help"},
};

// Limits that parseCommand enforces, such as one patch for -e, are worded here too and have to
// change together with it.
const char kDetails[] =
    "  -f  go on although the image fails validation, or a record lies past the\n"
    "      image's end (the image then grows); discard the journal of an\n"
    "      unfinished run of another patch or direction; with -o, replace OUT\n"
    "  -e  (with apply, -u or -c) mend the raw CD sectors (2352 bytes) the patch\n"
    "      touches: recompute the EDC/ECC codes of each one that matched before\n"
    "      the write and not after; one that did not match before keeps its\n"
    "      codes. Nothing else changes.\n"
    "  -o  (with apply or -u) write the result to OUT, a copy of IMAGE: OUT\n"
    "      appears whole or not at all, IMAGE is only read, and no journal is\n"
    "      needed. OUT may not exist (unless -f) or be IMAGE or PATCH.\n"
    "\n"
    "IMAGE and PATCH may come in either order: the patch is the file that starts\n"
    "with a PPF header. PATCH alone (apply, -u, -c): the images of its folder\n"
    "that fit it are offered at a console; without one they are listed (exit 3).\n"
    "\n"
    "Several patches (apply, -u, -c) are all validated first, each against the\n"
    "image as the ones before it leave it, and written under one journal. Bytes\n"
    "that two of them both write are listed and need y at a console, or -f\n"
    "(exit 3 without). IMAGE may be named anywhere among them. -o takes them\n"
    "too; -e takes one patch.\n"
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
    "direction is journalled, or another run is working on the image (nothing\n"
    "written; for -s: some sectors have stale codes), 4 a write failed part-way\n"
    "(with -o: writing OUT failed, nothing written).\n";

// The summaries start after "  ApplyPPF -u [-f] IMAGE PATCH   ".
constexpr size_t kSummaryColumn = 33;

// -s and -i each take one file and no other option.
bool checkOneFileMode(const ApplyCommand& c, const char* option, const char* file,
                      std::string& error) {
    // -h, and -i together with -s, are not tested here because parseCommand has dealt with them
    // before it calls this.
    if (c.force || c.undo || c.check || c.mend || !c.output.empty()) {
        error = std::string(option) + " cannot be combined with -f, -u, -c, -e or -o";
        return false;
    }
    if (c.files.size() != 1) {
        error = std::string(option) + " takes one file name: " + file;
        return false;
    }
    return true;
}

// -o takes one name, given once.
bool takeOutput(const ppfcli::Arguments& parsed, ApplyCommand& c, std::string& error) {
    for (const auto& option : parsed.options) {
        if (option.first != 'o') continue;
        // Relies on c.output being empty at the start: with "-o A -o B" the first round stores A
        // and the second finds it.
        if (!c.output.empty()) {
            error = "-o is given more than once";
            return false;
        }
        // An empty output means "no -o" in the rest of the code, so an empty name must be refused
        // rather than stored.
        if (option.second.empty()) {
            error = "-o needs a file name";
            return false;
        }
        c.output = option.second;
    }
    return true;
}

}  // namespace

bool parseCommand(const std::vector<std::string>& args, ApplyCommand& c, std::string& error) {
    ppfcli::Arguments parsed;
    if (!ppfcli::parseArguments(args, "fucihes?o", "o", parsed, error)) return false;
    c.force = parsed.has('f');
    c.undo = parsed.has('u');
    c.check = parsed.has('c');
    c.info = parsed.has('i');
    c.help = parsed.has('h');
    c.mend = parsed.has('e');
    c.scan = parsed.has('s');
    c.files = parsed.files;
    if (!takeOutput(parsed, c, error)) return false;
    // Help wins over the combinations refused below and needs no file. A faulty -o is still
    // reported, because takeOutput has already run.
    if (c.help) return true;
    if (c.info && c.scan) {
        error = "-i and -s cannot be combined";
        return false;
    }
    if (c.scan) return checkOneFileMode(c, "-s", "IMAGE", error);
    if (c.info) return checkOneFileMode(c, "-i", "PATCH", error);
    if (c.check && !c.output.empty()) {
        error = "-c changes nothing, so -o has no use with it";
        return false;
    }
    if (c.check && c.force) {
        error = "-c changes nothing, so -f has no use with it";
        return false;
    }
    // A single file passes here, since it may be a patch alone; only placeFiles, which reads it,
    // can tell.
    if (c.files.empty()) {
        error = "IMAGE and PATCH are needed";
        return false;
    }
    // One of the files is the image, so three names already mean two patches.
    if (c.files.size() > 2 && c.mend) {
        error = "-e takes one patch, not several";
        return false;
    }
    return true;
}

namespace {

// What a file named on the command line is, from its name and first bytes.
struct Seen {
    std::string name;
    std::unique_ptr<ppf::File> file;  // null when it cannot be opened
    // True only when the file was opened and its first bytes were read without an error.
    bool readable = false;
    int version = 0;                  // a PPF header's version; 0 for none
    bool patchLike = false;           // no PPF header, yet meant as a patch
    // A CUE sheet gets neither a version nor patchLike, because look returns early, so it is
    // sorted on the image side.
    bool sheet = false;
};

bool endsWith(const std::string& name, const char* tail) {
    // The tail must be given in lower case, as only the name's letters A to Z are folded:
    // "GAME.PPF" matches ".ppf". A name that is nothing but the tail does not match.
    const size_t n = std::char_traits<char>::length(tail);
    if (name.size() <= n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[name.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != tail[i]) return false;
    }
    return true;
}

// Reads the few bytes of the magic; opening and reading so little never
// waits on the file's contents.
Seen look(ppfcli::ToolPlatform& platform, const std::string& name) {
    Seen s;
    s.name = name;
    s.sheet = endsWith(name, ".cue");
    std::string why;
    s.file = platform.open(name, ppf::FileSystem::Access::Read, why);
    uint8_t head[ppf::kMagicSize] = {};
    size_t got = 0;
    // A failure is no error at this point: readable stays false, the reason in why is dropped, and
    // the callers decide what an unreadable file means. got tells how much of head was filled.
    s.readable = s.file && ppf::readFully(*s.file, 0, head, sizeof head, got, why);
    if (s.sheet) return s;
    if (s.readable) s.version = ppf::patchMagicVersion(head, got);
    // A missing or damaged patch, or one of a version the tool does not
    // know: the patch's steps say which, where taking it for an image would not.
    s.patchLike = endsWith(name, ".ppf") ||
                  (s.readable && got >= 3 && head[0] == 'P' && head[1] == 'P' && head[2] == 'F');
    return s;
}

std::string whatItIs(const Seen& s) {
    const std::string name = ppfcli::quote(ppf::printable(s.name));
    if (s.version) return name + " is a PPF " + std::to_string(s.version) + ".0 patch";
    if (s.sheet) return name + " is a CUE sheet";
    return name + " is an image";
}

// The one file named: the patch alone, or an image without its patch.
bool placeOne(ppfcli::ToolPlatform& platform, ApplyCommand& c, std::string& error) {
    const Seen s = look(platform, c.files[0]);
    if (s.version || s.patchLike) {
        // The list keeps its single name; this flag tells the later steps that it is the patch and
        // that no image was given.
        c.patchAlone = true;
        return true;
    }
    error = "IMAGE and PATCH are needed";
    // The file is described only if it could be read; otherwise the bare message stands.
    if (s.readable)
        error += ": " + whatItIs(s) + " (it does not start with a PPF header); name its patch too";
    return false;
}

// More than two files: the one without a PPF header is the image, wherever
// it is named; the patches keep their order.
bool placeSeveral(ppfcli::ToolPlatform& platform, ApplyCommand& c, std::string& error) {
    // Positions are kept rather than names, because the rotation below needs to know where the
    // image stands.
    std::vector<size_t> images;
    std::string what;
    for (size_t i = 0; i < c.files.size(); ++i) {
        const Seen s = look(platform, c.files[i]);
        if (!s.version && !s.patchLike) images.push_back(i);
        what += (what.empty() ? "" : ", ") + whatItIs(s);
    }
    if (images.size() == 1) {
        // Moves the image to the front and keeps the patches in order: for P1 P2 IMAGE P3 the
        // position is 2, the first three names rotate, and the result is IMAGE P1 P2 P3. At
        // position 0 nothing moves.
        std::rotate(c.files.begin(), c.files.begin() + images[0], c.files.begin() + images[0] + 1);
        return true;
    }
    error = std::string(images.empty() ? "no image among the files" : "more than one image among the files") +
            ": " + what + "; name one image and its patches";
    return false;
}

}  // namespace

bool placeFiles(ppfcli::ToolPlatform& platform, ApplyCommand& c, std::string& error) {
    // The list must hold at least one name, which parseCommand ensures for apply, -u and -c. An
    // empty list would reach files[0] below.
    if (c.files.size() == 1) return placeOne(platform, c, error);
    if (c.files.size() > 2) return placeSeveral(platform, c, error);
    Seen a = look(platform, c.files[0]);
    Seen b = look(platform, c.files[1]);
    // The same file twice: the steps that open them say so.
    if (a.readable && b.readable && platform.sameFile(*a.file, *b.file)) return true;
    if (a.version && b.version) {
        error = "two patches and no image: " + whatItIs(a) + ", " + whatItIs(b);
        return false;
    }
    // Two headers have been refused above, so a header on the first file means that the second has
    // none and the names must be swapped.
    bool patchFirst = a.version != 0;
    if (!a.version && !b.version) {
        // Calling both files images takes two readable files without any sign of a patch. If
        // game.bin follows a missing fix.ppf, the name alone marks fix.ppf as the patch, and the
        // order becomes game.bin, fix.ppf.
        if (a.readable && b.readable && !a.patchLike && !b.patchLike) {
            error = "two images and no patch: " + whatItIs(a) + ", " + whatItIs(b) +
                    "; neither starts with a PPF header";
            return false;
        }
        // Otherwise the file meant as the patch; both or neither: as given.
        patchFirst = a.patchLike && !b.patchLike;
    }
    // Only the names change places; a and b still describe the files in the order they were typed.
    if (patchFirst) std::swap(c.files[0], c.files[1]);
    return true;
}

const std::string& applyHowTo() {
    static const std::string text =
        "ApplyPPF applies a PPF patch to a CD image, such as a .bin file.\n"
        "\n"
        "To patch an image:\n"
        "  - drop the image and the patch together onto ApplyPPF.exe, or\n"
        "  - start Quillmend.exe in the folder that holds them, and choose both.\n"
        "\n"
        "The image itself is changed: keep a copy of the original.\n"
        "A PPF 3.0 patch with undo data can be taken out again at a command\n"
        "prompt: ApplyPPF -u IMAGE PATCH\n"
        "\n"
        "All the options: ApplyPPF -h\n";
    return text;
}

const std::string& applyUsage() {
    // Built at the first call and kept until the program ends, so the reference stays valid.
    // kModes is itself filled at start-up, so no initializer of a global in another source file
    // should call this.
    static const std::string text = ppfcli::usageText("ApplyPPF", kModes, kSummaryColumn, kDetails);
    return text;
}

}  // namespace applyppf
