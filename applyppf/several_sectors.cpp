// The report on the CD sectors a run of several patches touches: one report
// for the whole run, from the touched sectors' state before the first patch
// and after the last.
#include <algorithm>

#include "applyppf/apply_session.h"
#include "ppf/sector.h"
#include "ppf/text.h"
#include "ppfcli/messages.h"

namespace applyppf {

using ppf::dec;
using ppf::plural;

// The sectors any patch of the run writes in, once each, in order.
bool ApplySession::touchedSectors(SeveralJob& job, ppf::Error& e) {
    auto& sectors = job.sectors;
    sectors.clear();
    if (!job.run.records([&](uint64_t offset, uint64_t length) {
            if (length == 0) return true;
            const uint64_t last = (offset + length - 1) / ppf::cd::kSectorSize;
            for (uint64_t s = offset / ppf::cd::kSectorSize; s <= last; ++s)
                if (sectors.empty() || sectors.back() != s) sectors.push_back(s);
            return true;
        }, e))
        return false;
    std::sort(sectors.begin(), sectors.end());
    sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
    return true;
}

// How many of the touched sectors are data sectors, and how many of them
// have stale codes, in `image` as it is.
bool ApplySession::countStale(SeveralJob& job, ppf::File& image, uint64_t& data, uint64_t& stale) {
    data = stale = 0;
    uint8_t sector[ppf::cd::kSectorSize];
    for (uint64_t s : job.sectors) {
        size_t got = 0;
        std::string why;
        if (!ppf::readFully(image, s * ppf::cd::kSectorSize, sector, sizeof sector, got, why)) {
            error("image " + ppfcli::quote(imageName_) + ": " + why);
            return false;
        }
        if (got < sizeof sector || ppf::cd::classify(sector) == ppf::cd::Kind::NotData) continue;
        ++data;
        if (!ppf::cd::isConsistent(sector)) ++stale;
    }
    return true;
}

void ApplySession::reportSeveralSectors(const SeveralJob& job, uint64_t data, uint64_t stale) {
    if (data == 0) return;
    std::string text = "CD sectors: the patches touch " + plural(data, "data sector");
    if (stale == 0)
        text += std::string("; their EDC/ECC codes ") + (command_.check ? "would all match" : "all match");
    else if (command_.check)
        text += "; " + dec(stale) + " of them would have stale EDC/ECC codes";
    else
        text += "; " + dec(stale) + " of them now " + (stale == 1 ? "has" : "have") + " stale EDC/ECC codes";
    if (!job.run.resume) text += " (" + dec(job.staleBefore) + " before the run)";
    platform_.out(text + ".\n");
}

}  // namespace applyppf
