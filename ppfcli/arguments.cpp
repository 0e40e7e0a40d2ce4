/*
 * Turns a tool's arguments into options and file names in one pass, then settles whether the tool
 * should stop before its work. The message parseArguments leaves on failure is what usageOrHelp
 * takes as its problem text.
 */
#include "ppfcli/arguments.h"

#include "ppfcli/messages.h"

namespace ppfcli {

bool Arguments::has(char letter) const {
    for (const auto& option : options)
        if (option.first == letter) return true;
    return false;
}

bool parseArguments(const std::vector<std::string>& args, const std::string& letters,
                    const std::string& withValue, Arguments& out, std::string& error) {
    out = Arguments{};
    bool optionsEnd = false;
    for (size_t k = 0; k < args.size(); ++k) {
        const std::string& a = args[k];
        // A lone "-" and an empty argument count as file names, as does everything after "--".
        if (optionsEnd || a.size() < 2 || a[0] != '-') {
            if (a == "/?" && !optionsEnd) {
                out.options.push_back({'h', ""});
            } else {
                out.files.push_back(a);
            }
        } else if (a == "--") {
            optionsEnd = true;
        } else if (a == "--help") {
            out.options.push_back({'h', ""});
        } else {
            for (size_t i = 1; i < a.size(); ++i) {
                const char letter = a[i];
                if (letters.find(letter) == std::string::npos) {
                    error = "unknown option " + quote(a);
                    return false;
                }
                // A letter without a value lets the scan go on: "-nx" gives n, then x.
                if (withValue.find(letter) == std::string::npos) {
                    out.options.push_back({letter == '?' ? 'h' : letter, ""});
                    continue;
                }
                if (i + 1 < a.size()) {
                    out.options.push_back({letter, a.substr(i + 1)});
                } else if (k + 1 < args.size()) {
                    // The next argument is taken whatever it looks like, even with a leading '-',
                    // and the increment keeps the outer loop from parsing it again.
                    out.options.push_back({letter, args[++k]});
                } else {
                    error = std::string("-") + letter + " needs a value";
                    return false;
                }
                // The value used up the rest of this argument, so no more letters are read from
                // it.
                break;
            }
        }
    }
    return true;
}

int usageOrHelp(ToolPlatform& platform, const char* tool, const std::string& usage,
                const std::vector<std::string>& args, bool parsed, bool help,
                const std::string& problem) {
    // Tested before help, so a failed parse gives the usage error even if -h was among the
    // arguments.
    if (!parsed) {
        platform.err("error: " + problem + " (" + tool + " -h shows the usage)\n");
        if (args.empty()) platform.err(usage);
        return kit::kExitUsage;
    }
    if (help) {
        platform.out(usage);
        return kit::kExitDone;
    }
    return -1;
}

}  // namespace ppfcli
