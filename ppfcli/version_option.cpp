/*
 * Looks for a version request among a tool's arguments and answers it. The narrow and wide entry
 * points share one template scan and one printer.
 */
#include "ppfcli/version_option.h"

#include <cstdio>
#include <cwchar>

#include "kit/version.h"

namespace ppfcli {

namespace {

template <typename Char>
bool asksForVersion(int argc, const Char* const* argv, const Char* longName,
                    const Char* shortName, const Char* endOfOptions) {
    // Stops at the first difference or the end of a; equal only if both strings end there, so "-V"
    // does not match "-Vx".
    auto same = [](const Char* a, const Char* b) {
        while (*a && *a == *b) ++a, ++b;
        return *a == *b;
    };
    for (int i = 1; i < argc; ++i) {
        if (same(argv[i], endOfOptions)) return false;
        if (same(argv[i], longName) || same(argv[i], shortName)) return true;
    }
    return false;
}

int printVersion(const char* tool) {
    std::printf("%s (%s) %s\n%s\n", tool, QM_KIT_NAME, QM_KIT_VERSION_TEXT, QM_KIT_LICENCE_NOTE);
    // Flushing here turns a failed write of buffered output into status 1, distinct from the -1
    // for no request.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int versionOption(const char* tool, int argc, const char* const* argv) {
    if (!asksForVersion(argc, argv, "--version", "-V", "--")) return -1;
    return printVersion(tool);
}

int versionOption(const char* tool, int argc, const wchar_t* const* argv) {
    if (!asksForVersion(argc, argv, L"--version", L"-V", L"--")) return -1;
    return printVersion(tool);
}

}  // namespace ppfcli
