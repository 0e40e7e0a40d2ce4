// -s: the kinds of a raw CD image's sectors, the stale ones, and the
// size and checksums of the image (of each of a sheet's files), all from one
// read of the image.
#include <cstdio>

#include "applyppf/apply_session.h"
#include "ppf/sector.h"
#include "ppf/text.h"
#include "ppfcli/messages.h"
#include "ppfcli/system_digests.h"
#include "ppfcli/tool_image.h"

namespace applyppf {

namespace cd = ppf::cd;
using ppf::dec;
using ppf::plural;

namespace {

// The scan's first lines: the sectors and their kinds.
std::string kindLines(const std::string& image, const ppf::ScanResult& r) {
    // The image name arrives already quoted from scanSectors. The tail clause appears only when
    // bytes are left over, so an image of whole sectors gets a plain count.
    std::string text = "Image " + image + ": " + plural(r.sectors, "sector") + " of 2352 bytes" +
                       (r.tailBytes ? ", and " + plural(r.tailBytes, "byte") +
                                          " after the last whole sector"
                                    : std::string()) +
                       "\n";
    // This list sets both the order of the lines and which kinds are shown; a kind left out of it
    // would be counted in the scan but not printed.
    const cd::Kind kinds[] = {cd::Kind::NotData, cd::Kind::Mode1, cd::Kind::Mode2Form1,
                              cd::Kind::Mode2Form2};
    for (cd::Kind k : kinds) {
        std::string name = std::string("  ") + cd::kindName(k) + ":";
        // Padding to 18 characters lines the counts up in one column; resize would also cut a
        // longer name short.
        name.resize(18, ' ');
        // The enum's value is the index into the scan's counts, so the two must stay in step.
        text += name + dec(r.kinds[static_cast<int>(k)]) + "\n";
    }
    return text;
}

// Each stale sector by its number and minute:second:frame; for a sheet, the
// disc's (declared pregaps counted) and the track it lies in.
std::string staleLines(ppf::File& image, const ppf::ScanResult& r) {
    std::string text = dec(r.stale) + " of " + plural(r.dataSectors(), "data sector") +
                       (r.stale == 1 ? " has" : " have") + " stale EDC/ECC codes:\n";
    for (uint64_t s : r.firstStale) text += "  " + ppfcli::sectorPlace(image, s) + "\n";
    // The scan's total can exceed the list of places it kept: with 25 stale sectors and 20 kept,
    // the last line says 5 more.
    if (r.stale > r.firstStale.size())
        text += "  and " + dec(r.stale - r.firstStale.size()) + " more\n";
    return text;
}

std::string crcText(uint32_t crc) {
    // Eight hex digits and the terminating null. Leading zeros are kept, so 0x1a2b becomes
    // 00001a2b.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", crc);
    return text;
}

// Each file's size and checksums, as dump lists give them: a block per file.
std::string sumLines(const std::vector<std::string>& names, const ppf::ImageSums& sums) {
    std::string text;
    // Names and sums are paired by index, and the shorter list ends the loop, so neither is read
    // past its end.
    for (size_t i = 0; i < sums.parts.size() && i < names.size(); ++i) {
        const ppf::FileSums& part = sums.parts[i];
        text += "File " + ppfcli::quote(names[i]) + ": " + plural(part.bytes, "byte") + "\n";
        text += "  CRC32:  " + crcText(part.crc32) + "\n";
        // An empty MD5 stands for both digests missing; the CRC32 above is printed either way. The
        // scan's own reason is preferred to the general text.
        if (!part.md5.empty()) {
            text += "  MD5:    " + ppf::hexText(part.md5) + "\n";
            text += "  SHA-1:  " + ppf::hexText(part.sha1) + "\n";
        } else {
            text += "  MD5 and SHA-1: " +
                    (sums.digestProblem.empty() ? std::string(ppfcli::kNoDigestsText)
                                                : sums.digestProblem) +
                    "\n";
        }
    }
    return text;
}

}  // namespace

int ApplySession::scanSectors() {
    imageName_ = command_.files[0];
    const std::string image = ppfcli::quote(imageName_);
    auto file = openImage(ppfcli::ToolPlatform::Access::Read, "");
    if (!file) return kit::kExitBadInput;
    std::string why;
    uint64_t size = 0;
    if (!file->size(size, why)) {
        error("image " + image + ": reading failed: " + why);
        return kit::kExitBadInput;
    }
    ppf::ScanResult r;
    ppf::ImageSums sums;
    // The digest provider has to be in place before scanImage runs, since the sums are made during
    // that single read.
    sums.digests = ppfcli::systemDigests();
    std::vector<std::string> names{imageName_};
    if (const ppf::cue::Sheet* sheet = ppfcli::sheetOf(*file)) {
        // For a sheet, its files replace the sheet's own name. Names and sizes are added in the
        // same order, which sumLines relies on to label each sum.
        names.clear();
        for (const ppf::cue::SheetFile& part : sheet->files) {
            names.push_back(part.path);
            sums.partSizes.push_back(part.size);
        }
    }
    ppf::Error e;
    {
        // Progress counts whole sectors: 4804 bytes give a total of 2, the last 100 bytes left
        // out. The enclosing block destroys the progress line before the report is printed.
        ppfcli::ProgressLine progress(platform_, "Scanning", size / cd::kSectorSize,
                                      [](uint64_t done, uint64_t total) {
                                          return dec(done) + " of " + plural(total, "sector");
                                      });
        auto report = [&](uint64_t bytes) { progress.update(bytes / cd::kSectorSize); };
        if (!scanImage(*file, 0, r, e, report, &sums)) {
            error("image " + image + ": " + e.message);
            return kit::kExitBadInput;
        }
    }
    // Built ahead of the branches because each of the three outcomes prints both.
    const std::string kinds = kindLines(image, r);
    const std::string checksums = sumLines(names, sums);
    // Tested before the stale count: with no data sectors that count is zero too, and the report
    // would claim that all 0 of them match.
    if (r.dataSectors() == 0) {
        const std::string kind = whatImageIs(*file);
        platform_.out(kinds + "No raw CD sectors: image " + image +
                      " holds no data sectors at 2352-byte steps (an ISO or GI image, audio, or "
                      "another file): nothing to check.\n" +
                      (kind.empty() ? std::string() : "Note: " + kind + ".\n") + checksums);
        return kit::kExitDone;
    }
    if (r.stale == 0) {
        platform_.out(kinds + "All " + plural(r.dataSectors(), "data sector") +
                      " have matching EDC/ECC codes.\n" + checksums);
        return kit::kExitDone;
    }
    platform_.out(kinds + staleLines(*file, r) + checksums);
    // Stale codes give the mismatch status although the scan itself succeeded, so a script can
    // tell this result from a clean one.
    return kit::kExitMismatch;
}

}  // namespace applyppf
