// The journal of a run: a small file beside the image that says, before the
// image's first byte changes, which run is writing it (the patch, the
// direction, the options) and which ranges it is about to write.
//
// A run stopped at any instant (a crash, a closed window, a power cut) leaves
// the journal behind, and running the same command again finishes the run.
// Applying and undoing write bytes that do not depend on what the ranges held
// before, so the rerun writes every listed range again and the image ends
// exactly as an uninterrupted run leaves it. The journal holds no image bytes:
// nothing from a file found beside an image is ever written into the image.
//
// Order of a run: begin() writes the journal and makes it durable (the file
// and its folder entry) before the first image write; the image is flushed;
// the result is reported; then remove(). A journal that is cut short or fails
// its checksum was being written when the run stopped, before the image was
// touched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ppf/apply.h"
#include "ppf/ppf_file.h"

namespace ppf {

constexpr uint8_t kRunMendsCodes = 1;

struct RunIdentity {
    uint64_t patchHash = 0;
    uint64_t patchSize = 0;
    Direction direction = Direction::Apply;
    // Bits for what a run writes beyond the patch's records: kRunMendsCodes
    // when it also recomputes the codes of CD sectors (-e, the mend key).
    uint8_t options = 0;
    std::string patchName;  // as it was given, for messages

    // The same patch (by its bytes) and direction. The options do not count:
    // the journal itself lists what its run writes beyond the records, so any
    // run of that patch and direction can finish it.
    bool sameRunAs(const RunIdentity& other) const;
};

// A 64-bit hash of all of the patch's bytes and its size.
bool hashPatch(File& patch, uint64_t& hash, uint64_t& size, Error& error);

// Everything a run writes into the image, range by range in the order it
// writes them. A run that writes more than the patch's records chains its
// further ranges after them:
//     plan = [&](const RangeSink& r, Error& e) {
//         return forEachWriteRange(patch, info, direction, r, e) && moreRanges(r, e);
//     };
using WritePlan = std::function<bool(const RangeSink& range, Error& error)>;

// The journal's name for an image: beside it, with the image's name.
std::string journalName(const std::string& imageName);

struct FoundJournal {
    enum class State {
        None,      // no journal: no run was interrupted
        Torn,      // cut short or damaged: its run stopped before writing the image
        Complete,  // a run was interrupted while it may have been writing the image
    };
    State state = State::None;
    RunIdentity identity;  // for Complete
    uint64_t ranges = 0;   // for Complete: how many ranges it lists
};

class Journal {
public:
    Journal(FileSystem& fs, const std::string& imageName);
    const std::string& name() const { return name_; }

    // Looks for a journal beside the image and checks it through: its framing
    // and its checksum. Errors (kind Journal) are read errors only.
    bool find(FoundJournal& found, Error& error);
    // Whether the complete journal find() saw lists exactly the ranges `plan`
    // writes, in the same order. With `further`, the journal may list more
    // ranges after those (a run that wrote more than the records): they are
    // handed over there, in order.
    bool lists(const WritePlan& plan, bool& same, Error& error,
               std::vector<ImageRange>* further = nullptr);
    // Writes the journal of a run about to write the ranges of `plan`, and
    // makes it durable. Fails when a journal exists already.
    bool begin(const RunIdentity& identity, const WritePlan& plan, Error& error);
    // Removes the journal, durably. Nothing to remove is no error.
    bool remove(Error& error);

private:
    FileSystem& fs_;
    std::string name_;
};

}  // namespace ppf
