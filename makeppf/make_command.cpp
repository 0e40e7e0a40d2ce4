/*
 * Turns MakePPF's arguments into a MakeCommand and supplies its help texts and the name of a patch
 * made by drag and drop. parseCommand leaves the splitting to ppfcli::parseArguments, then copies
 * each option into its field and checks the number of files. Nothing here opens a file; names are
 * handled as text.
 */
#include "makeppf/make_command.h"

#include "ppfcli/arguments.h"
#include "ppfcli/usage.h"

namespace makeppf {

namespace {

const std::vector<ppfcli::UsageMode> kModes = {
    {"[-d TEXT] [-z FILE] [-n] [-x] [-g] [-e] ORIGINAL MODIFIED PATCH",
     "write the PPF 3.0 patch PATCH that turns ORIGINAL into MODIFIED"},
    {"-h", "show this help"},
};

const char kDetails[] =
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

// The summaries start after "  MakePPF -h    ".
constexpr size_t kSummaryColumn = 16;

}  // namespace

// On false, error holds the message and c may already be partly filled, so the caller must not act
// on it.
bool parseCommand(const std::vector<std::string>& args, MakeCommand& c, std::string& error) {
    ppfcli::Arguments parsed;
    // The first string lists the accepted letters, the second those that take a value. A new
    // option needs its letter here, a case below and a line in kDetails.
    if (!ppfcli::parseArguments(args, "dznxgeh?", "dz", parsed, error)) return false;
    for (const auto& [letter, value] : parsed.options) {
        switch (letter) {
            case 'd':
                c.haveDescription = true;
                c.description = value;
                break;
            case 'z':
                c.haveDiz = true;
                c.dizFile = value;
                break;
            case 'n': c.noUndo = true; break;
            case 'x': c.noValidation = true; break;
            case 'g': c.gi = true; break;
            case 'e': c.mend = true; break;
            case 'h': c.help = true; break;
        }
    }
    c.files = parsed.files;
    // Help is settled before the files are counted, so -h works without any names.
    if (c.help) return true;
    if (c.files.size() != 3) {
        error = c.files.size() < 3 ? "ORIGINAL, MODIFIED and PATCH are needed" : "too many file names";
        return false;
    }
    return true;
}

const std::string& makeHowTo() {
    static const std::string text =
        "MakePPF makes a PPF 3.0 patch from two CD images: the original one and\n"
        "the modified one.\n"
        "\n"
        "To make a patch:\n"
        "  - drop both images together onto MakePPF.exe: it asks which one is the\n"
        "    original and writes the patch beside the modified one, named after\n"
        "    it (\"Game.bin\" gives \"Game.ppf\"), or\n"
        "  - at a command prompt: MakePPF ORIGINAL MODIFIED PATCH\n"
        "\n"
        "All the options: MakePPF -h\n";
    return text;
}

// Works on the last path component. For "C:\v1.2\Game" the last dot is at 5 and the name starts at
// 8, so the dot belongs to the folder and the result is "C:\v1.2\Game.ppf".
std::string droppedPatchName(const std::string& modified) {
    const size_t folder = modified.find_last_of("/\\");
    const size_t nameStart = folder == std::string::npos ? 0 : folder + 1;
    const size_t dot = modified.rfind('.');
    std::string stem = modified;
    // A dot that starts the name begins no extension.
    if (dot != std::string::npos && dot > nameStart) {
        std::string extension = modified.substr(dot);
        // Lower-cases ASCII letters for the comparison only: "Game.PPF" counts as .ppf too and
        // becomes "Game.PPF.ppf", which keeps the patch's name apart from the image's.
        for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (extension != ".ppf") stem = modified.substr(0, dot);
    }
    return stem + ".ppf";
}

const std::string& makeUsage() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::string text = ppfcli::usageText("MakePPF", kModes, kSummaryColumn, kDetails);
    return text;
}

}  // namespace makeppf
