// -i: what a patch holds.
#include "applyppf/apply_session.h"
#include "ppf/image_kind.h"
#include "ppf/text.h"

namespace applyppf {

using ppf::dec;
using ppf::PatchInfo;
using ppf::plural;

namespace {

// Version is tested before imageType: versions 1 and 2 return without reading that field.
// Otherwise 0 and 1 have names and any other value is shown as its number, so 7 gives "unknown
// (7)".
std::string imageTypeName(const PatchInfo& info) {
    if (info.version == 1) return "not recorded (PPF 1.0)";
    if (info.version == 2) return "BIN";
    if (info.imageType == 0) return "BIN";
    if (info.imageType == 1) return "GI";
    return "unknown (" + dec(info.imageType) + ")";
}

// sizeCheck goes first because its text names the size and the block together; testing blockCheck
// first would drop the size when both are set.
std::string validationName(const PatchInfo& info) {
    std::string block = "1024-byte block at " + ppf::hex(info.blockOffset);
    if (info.sizeCheck) return "image size " + dec(info.imageSize) + " bytes and " + block;
    if (info.blockCheck) return block;
    return "none";
}

// The disc a raw image's block names: its volume descriptor's fields.
std::string madeForLines(const PatchInfo& info) {
    if (!info.blockCheck || info.blockOffset != ppf::kBinBlockOffset) return std::string();
    // The helper's sentence is used only if it opens with the prefix. An empty or shorter line
    // simply compares unequal, so no line is printed.
    const std::string line = ppf::image::madeForLine(info.block.data(), info.block.size());
    const std::string prefix = "made for ";
    if (line.compare(0, prefix.size(), prefix) != 0) return std::string();
    return "Made for:     " + line.substr(prefix.size()) + "\n";
}

// Shows the text's actual byte count beside the length field as stored, since the two can differ;
// dizLength says how they relate.
std::string dizLines(const PatchInfo& info) {
    if (!info.hasDiz) return "FILE_ID.DIZ:  none\n";
    std::string text = "FILE_ID.DIZ:  " + plural(info.diz.size(), "byte") + ", the length field (" +
                       dec(info.dizLengthField) + ") ";
    if (info.dizLength == ppf::DizLength::TextOnly) {
        text += "counts the text only\n";
    } else if (info.dizLength == ppf::DizLength::WithMarkers) {
        text += "counts the text and its markers\n";
    } else {
        text += "does not match it\n";
    }
    std::string diz = ppf::dizText(info.diz);
    // Text that comes out empty adds no blank line after the heading.
    return text + (diz.empty() ? std::string() : diz + "\n");
}

}  // namespace

// Outside the unnamed namespace because patchNamedImage's announcement uses it too; version 3
// gives "PPF 3.0".
std::string versionName(const PatchInfo& info) { return "PPF " + dec(info.version) + ".0"; }

int ApplySession::showInfo() {
    // The patch is the first file here, whereas patchImage takes the image first and the patch
    // second.
    patchName_ = command_.files[0];
    std::unique_ptr<ppf::File> patch;
    PatchInfo info;
    if (int failed = openPatch(patch, info)) return failed;
    std::string description = ppf::descriptionText(info.description.data(), info.description.size());
    std::string text = "Patch:        " + patchName_ + "\n";
    text += "Version:      " + versionName(info) + "\n";
    text += "Description:  " + description + "\n";
    text += "Image type:   " + imageTypeName(info) + "\n";
    text += "Validation:   " + validationName(info) + "\n";
    // Empty or a whole line with its own newline, so it leaves no gap. Labels are padded to 14
    // columns.
    text += madeForLines(info);
    text += std::string("Undo data:    ") + (info.undoData ? "yes" : "no") + "\n";
    text += "Records:      " + dec(info.recordCount) + " (" + plural(info.dataBytes, "byte") +
            " of new data)\n";
    platform_.out(text + dizLines(info));
    return kit::kExitDone;
}

}  // namespace applyppf
