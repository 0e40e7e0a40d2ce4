#include "applyppf/apply_command.h"

#include "ppfcli/arguments.h"
#include "ppfcli/usage.h"

namespace applyppf {

namespace {

const std::vector<ppfcli::UsageMode> kModes = {
    {"[-f] IMAGE PATCH", "apply PATCH to IMAGE in place"},
    {"-u [-f] IMAGE PATCH", "undo a PPF 3.0 patch that carries undo data"},
    {"-o OUT [-u] [-f] IMAGE PATCH", "write the result to OUT; IMAGE is not changed"},
    {"-c [-u] IMAGE PATCH", "check only: validate and report, change nothing"},
    {"-s IMAGE", "scan a raw CD image's sectors and their codes"},
    {"-i PATCH", "show what the patch holds"},
    {"-h", "show this help"},
};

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
    "codes), 4 a write failed part-way (with -o: writing OUT failed, nothing\n"
    "written).\n";

// The summaries start after "  ApplyPPF -u [-f] IMAGE PATCH   ".
constexpr size_t kSummaryColumn = 33;

// -s and -i each take one file and no other option.
bool checkOneFileMode(const ApplyCommand& c, const char* option, const char* file,
                      std::string& error) {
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
        if (!c.output.empty()) {
            error = "-o is given more than once";
            return false;
        }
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
    if (c.files.size() != 2) {
        error = c.files.size() < 2 ? "IMAGE and PATCH are needed" : "too many file names";
        return false;
    }
    return true;
}

const std::string& applyUsage() {
    static const std::string text = ppfcli::usageText("ApplyPPF", kModes, kSummaryColumn, kDetails);
    return text;
}

}  // namespace applyppf
