// What the image is, said where it does not fit the patch or holds no raw
// CD sectors: a container to turn back into the image first, another sector
// layout, an audio track, or another edition of the disc than the one the
// patch was made for.
#include <array>
#include <string>
#include <vector>

#include "applyppf/apply_session.h"
#include "ppf/image_kind.h"
#include "ppfcli/messages.h"

namespace applyppf {

namespace image = ppf::image;
using image::Kind;
using ppfcli::quote;

namespace {

// The image's kind as a sentence; empty where the kind says nothing of use:
// unknown, or a raw image of data sectors, which is what patches expect.
std::string kindSentence(const std::string& name, const image::Diagnosis& d) {
    if (d.kind == Kind::Unknown || d.kind == Kind::RawMode1 || d.kind == Kind::RawMode2)
        return std::string();
    if (d.kind == Kind::Empty) return "image " + quote(name) + " is empty";
    return "image " + quote(name) + " is " + d.line;
}

}  // namespace

std::string ApplySession::whatImageIs(ppf::File& image) {
    image::Diagnosis d;
    std::string why;
    if (!image::diagnose(image, d, why)) return std::string();
    return kindSentence(imageName_, d);
}

// After the image failed validation or a record lies past its end: one
// note each on what the image is and, from the patch's validation block for
// a raw image, which disc or layout the patch wants.
void ApplySession::noteWhatImageIs(PatchJob& job) {
    std::vector<std::string> notes;
    const std::string kind = whatImageIs(*job.image);
    if (!kind.empty()) notes.push_back(kind);
    std::array<uint8_t, ppf::kBlockSize> block;
    ppf::Error e;
    if (job.info.blockCheck && job.info.blockOffset == ppf::kBinBlockOffset &&
        ppf::expectedBlock(*job.patch, job.info, command_.undo, block, e)) {
        for (const std::string& line : {image::editionLine(block.data(), block.size(), *job.image),
                                        image::layoutLine(block.data(), block.size(), *job.image)})
            if (!line.empty()) notes.push_back(line);
    }
    for (const std::string& note : notes) platform_.err("note: " + note + "\n");
}

// With -e, where the patch touches no raw CD data sectors: what the image
// is instead, for the report (before the write, which may close the image).
void ApplySession::keepKindForReport(ppf::File& image, const ppf::CodePlan& plan) {
    if (command_.mend && plan.dataSectors == 0) kindForReport_ = whatImageIs(image);
}

}  // namespace applyppf
