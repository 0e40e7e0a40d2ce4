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
//
// The journal belongs to the file, not to the name it was reached by: it is
// named after the name the image is stored under (where a symbolic link
// leads), cut short where that name would be too long, and it records the
// image's identity, so that a run through a hard link finds it in the folder
// too. Whatever else is found at the journal's name (a file without the
// journal's header, the patch or the image themselves, a folder, a FIFO, a
// link, a file larger than any journal of the patch) is left alone.
//
// A journal is trusted only under the image's exclusive lock (FileSystem::
// lock), which the writing run holds from before it reads the journal until
// after it removes it: a torn journal seen under the lock is one whose run
// has ended.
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
    // The image's identity; a journal that records none (zero) is taken as
    // the image's when found under the image's own name.
    FileIdentity image;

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

// The journal's name for an image: beside it, with the image's name, cut
// short (nameBeside) where that is too long.
std::string journalName(const std::string& imageName);

// The largest journal a run can write that lists at most `ranges` ranges.
uint64_t journalSizeLimit(uint64_t ranges);

struct FoundJournal {
    enum class State {
        None,      // no journal: no run was interrupted
        Torn,      // cut short or damaged: its run stopped before writing the image
        Complete,  // a run was interrupted while it may have been writing the image
        Foreign,   // something else is at the journal's name: left alone
    };
    State state = State::None;
    std::string foreign;   // for Foreign: what it is ("it is not a journal")
    RunIdentity identity;  // for Complete
    uint64_t ranges = 0;   // for Complete: how many ranges it lists
};

class Journal {
public:
    Journal(FileSystem& fs, const std::string& imageName);
    const std::string& name() const { return name_; }
    // What find() compares against: the image's and the patch's identity,
    // and the largest journal this run could have left (journalSizeLimit).
    void expect(const FileIdentity& image, const FileIdentity& patch, uint64_t sizeLimit);

    // Looks for a journal beside the image and checks it through: its framing
    // and its checksum. Where the image has other names and none is at the
    // journal's own name, the folder's journals are looked through for one
    // that records the image's identity (name() then names it). Errors (kind
    // Journal) are read errors only.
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
    bool findOwnName(FoundJournal& found, Error& error);
    bool findByIdentity();

    FileSystem& fs_;
    std::string name_;
    FileIdentity image_, patch_;
    uint64_t sizeLimit_ = UINT64_MAX;
};

}  // namespace ppf
