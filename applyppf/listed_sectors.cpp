// Finishing an interrupted run that mended CD sector codes: its journal
// lists the code ranges of the sectors it was mending, but a journal comes
// from a file found beside the image, so a listed sector is mended only where
// the image and the patch show that it matched before that run, as the run
// itself required.
#include <map>

#include "applyppf/apply_session.h"
#include "ppf/sector.h"

namespace applyppf {

namespace {

namespace cd = ppf::cd;
constexpr size_t kSector = cd::kSectorSize;

// One listed sector: as the image holds it now, before the run (where the
// patch can tell it) and as the records leave it.
struct ListedSector {
    std::vector<uint8_t> now, before, after;
    bool beforeKnown = true;
};

// Lays the part of `bytes` (at image offset `offset`) that falls in each
// listed sector over that sector's copy chosen by `into`.
void layOver(std::map<uint64_t, ListedSector>& sectors, uint64_t offset, const uint8_t* bytes,
             uint32_t length, std::vector<uint8_t> ListedSector::*into) {
    const uint64_t end = offset + length;
    for (auto it = sectors.lower_bound(offset / kSector); it != sectors.end() && it->first * kSector < end;
         ++it) {
        const uint64_t start = it->first * kSector;
        const uint64_t from = std::max(start, offset), to = std::min(start + kSector, end);
        std::copy(bytes + (from - offset), bytes + (to - offset), (it->second.*into).begin() + (from - start));
    }
}

// Whether the sector matched before the run: each code byte the records do
// not write holds the code the sector had before (it was not mended yet) or
// the one mending writes (it was), and the codes before fit the sector.
bool matchedBefore(const ListedSector& s, const std::vector<bool>& written) {
    std::vector<uint8_t> codesBefore = s.before, codesAfter = s.after;
    cd::recompute(codesBefore.data());
    cd::recompute(codesAfter.data());
    const cd::Kind kind = cd::classify(s.now.data());
    for (size_t i = 0; i < kSector; ++i) {
        if (!cd::isCodeByte(kind, i)) continue;
        if (written[i] ? s.before[i] != codesBefore[i]
                       : s.now[i] != codesBefore[i] && s.now[i] != codesAfter[i])
            return false;
    }
    return true;
}

}  // namespace

// Keeps in `listed` the ranges of the sectors shown to have matched before
// the interrupted run; `unchecked` counts those the patch cannot show (no
// undo data), `unmatched` those that did not match. False on a read error.
bool ApplySession::confirmListedSectors(PatchJob& job, std::vector<ppf::ImageRange>& listed,
                                        uint64_t& unchecked, uint64_t& unmatched, ppf::Error& e) {
    unchecked = unmatched = 0;
    std::map<uint64_t, ListedSector> sectors;
    std::map<uint64_t, std::vector<bool>> written;
    std::string why;
    for (const ppf::ImageRange& r : listed) {
        const uint64_t n = r.offset / kSector;
        if (sectors.count(n)) continue;
        ListedSector& s = sectors[n];
        s.now.resize(kSector);
        size_t got = 0;
        if (!ppf::readFully(*job.image, n * kSector, s.now.data(), kSector, got, why) || got != kSector)
            return ppf::fail(e, ppf::ErrorKind::ImageRead, ppf::Fault::None,
                             why.empty() ? "it is shorter than the journal says" : why);
        s.before = s.after = s.now;
        written[n].assign(kSector, false);
    }
    const bool apply = job.direction == ppf::Direction::Apply;
    auto forward = [&](const ppf::Record& r) {
        layOver(sectors, r.offset, r.data, r.length, apply ? &ListedSector::after : &ListedSector::before);
        for (auto it = sectors.lower_bound(r.offset / kSector);
             it != sectors.end() && it->first * kSector < r.offset + r.length; ++it)
            for (uint64_t i = std::max(r.offset, it->first * kSector);
                 i < std::min(r.offset + r.length, (it->first + 1) * kSector); ++i)
                written[it->first][static_cast<size_t>(i - it->first * kSector)] = true;
        return true;
    };
    auto reverse = [&](const ppf::Record& r) {
        if (!r.undo) {
            for (auto& s : sectors) s.second.beforeKnown = false;
            return false;
        }
        layOver(sectors, r.offset, r.undo, r.length, apply ? &ListedSector::before : &ListedSector::after);
        return true;
    };
    if (!ppf::forEachRecord(*job.patch, job.info, ppf::Order::Forward, forward, e)) return false;
    if (!ppf::forEachRecord(*job.patch, job.info, ppf::Order::Reverse, reverse, e) && e) return false;
    std::map<uint64_t, bool> confirmed;
    for (const auto& [n, s] : sectors) {
        confirmed[n] = s.beforeKnown && matchedBefore(s, written[n]);
        if (!confirmed[n]) ++(s.beforeKnown ? unmatched : unchecked);
    }
    std::vector<ppf::ImageRange> kept;
    for (const ppf::ImageRange& r : listed)
        if (confirmed[r.offset / kSector]) kept.push_back(r);
    listed = std::move(kept);
    return true;
}

}  // namespace applyppf
