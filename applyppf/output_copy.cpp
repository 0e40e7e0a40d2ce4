// ApplyPPF -o: the result goes to OUT and IMAGE is kept as it is. The image
// is copied into a temporary file beside OUT, which no stop leaves behind;
// the copy is patched as the image is in place and moved over OUT once it is
// whole and on the disk. Nothing is written until then, so no journal is
// needed: a stopped run leaves the image as it was and no OUT.
#include "applyppf/apply_session.h"
#include "ppf/cue_sheet.h"
#include "ppf/disc_image.h"
#include "ppfcli/messages.h"
#include "ppfcli/tool_image.h"
#include "ppf/text.h"

namespace applyppf {

using ppf::Error;
using ppf::File;
using ppf::plural;
using ppfcli::quote;

// OUT may be neither IMAGE nor PATCH, however they are named, and an OUT
// that exists is replaced only with -f. A sheet is copied into OUT.cue and
// its files beside it, each under the same rules. 0, or the exit status.
int ApplySession::checkOutput(ppf::File& image) {
    copyTargets_.clear();
    const ppf::cue::Sheet* sheet = ppfcli::sheetOf(image);
    const bool sheetOut = ppfcli::isSheetName(command_.output);
    if (!sheet && sheetOut) {
        error("OUT " + quote(command_.output) + " names a CUE sheet, but image " + quote(imageName_) +
              " is one file: -o NAME.cue copies a sheet; nothing written");
        return kit::kExitUsage;
    }
    for (size_t i = 0; sheet && sheetOut && i < sheet->files.size(); ++i)
        copyTargets_.push_back(ppfcli::copiedSheetFileName(imageName_, command_.output, *sheet, i));
    if (int status = checkOutputName(command_.output, image)) return status;
    for (size_t i = 0; i < copyTargets_.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (platform_.sameFileName(copyTargets_[i], copyTargets_[j]) ||
                copyTargets_[i] == copyTargets_[j]) {
                error("the files of sheet " + quote(imageName_) + " would all be named " +
                      quote(copyTargets_[i]) + " beside OUT; nothing written");
                return kit::kExitUsage;
            }
        }
        if (int status = checkOutputName(copyTargets_[i], image)) return status;
    }
    return 0;
}

int ApplySession::checkOutputName(const std::string& out, ppf::File& image) {
    std::vector<std::string> inputs = {imageName_, patchName_};
    if (const ppf::cue::Sheet* sheet = ppfcli::sheetOf(image))
        for (const auto& file : sheet->files) inputs.push_back(file.path);
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (platform_.sameFileName(out, inputs[i])) {
            error("OUT " + quote(out) + " is the same file as " +
                  (i == 0 ? "IMAGE " : i == 1 ? "PATCH " : "the sheet's file ") + quote(inputs[i]) +
                  ": -o writes a new file; nothing written");
            return kit::kExitUsage;
        }
    }
    if (!command_.force && platform_.entryAt(out) != ppf::FileSystem::Entry::None) {
        error("OUT " + quote(out) + " exists: add -f to replace it; nothing written");
        return kit::kExitUsage;
    }
    return 0;
}

// IMAGE copied into a new temporary file beside OUT, which takes the image's
// place in `job` from here on. 0, or the exit status.
int ApplySession::openCopy(PatchJob& job) {
    if (!copyTargets_.empty())
        return openSheetCopy(job, static_cast<ppfcli::SheetImage&>(*job.image));
    std::string why;
    auto copy = platform_.createTemporary(command_.output, copyName_, why);
    if (!copy) {
        error("cannot write " + quote(command_.output) + ": a new file beside it cannot be made: " +
              why + "; nothing written");
        return kit::kExitBadInput;
    }
    platform_.setStopLine("Stopped: " + quote(command_.output) + " is not written; image " +
                          quote(imageName_) + " is as it was.\n");
    if (!platform_.copyContents(*job.image, *copy, why)) {
        discardCopy(std::move(copy));
        return copyFailed("copying image " + quote(imageName_) + ": " + why, kit::kExitPartial);
    }
    job.image = std::move(copy);  // the image itself was only read
    return 0;
}

// Each of the sheet's files copied into a temporary file beside OUT, and the
// new sheet, naming the copies, into one more; the copies joined take the
// image's place in `job`. 0, or the exit status.
int ApplySession::openSheetCopy(PatchJob& job, ppfcli::SheetImage& image) {
    platform_.setStopLine("Stopped: " + quote(command_.output) + " is not written; image " +
                          quote(imageName_) + " is as it was.\n");
    ppf::cue::Sheet copied = image.sheet();
    std::vector<std::unique_ptr<File>> parts;
    copyPartNames_.assign(copyTargets_.size(), "");
    std::string why;
    for (size_t i = 0; i < copyTargets_.size(); ++i) {
        auto part = platform_.createTemporary(copyTargets_[i], copyPartNames_[i], why);
        if (!part) {
            discardParts(std::move(parts));
            error("cannot write " + quote(copyTargets_[i]) + ": a new file beside it cannot be made: " +
                  why + "; nothing written");
            return kit::kExitBadInput;
        }
        const bool copiedWhole = platform_.copyContents(image.disc().part(i), *part, why);
        parts.push_back(std::move(part));
        if (!copiedWhole) {
            discardParts(std::move(parts));
            return copyFailed("copying " + quote(image.sheet().files[i].path) + ": " + why,
                              kit::kExitPartial);
        }
        copied.files[i].path = copyTargets_[i];
    }
    if (!writeSheetCopyText(why)) {
        discardParts(std::move(parts));
        return copyFailed(why, kit::kExitPartial);
    }
    auto disc = ppf::DiscImage::join(std::move(parts), why);
    if (!disc) {
        discardCopy(nullptr);
        return copyFailed(why, kit::kExitPartial);
    }
    job.image = std::make_unique<ppfcli::SheetImage>(std::move(copied), std::move(disc));
    return 0;
}

// The new sheet: IMAGE's text with the copies' names in its FILE lines.
bool ApplySession::writeSheetCopyText(std::string& why) {
    std::string text;
    if (!ppf::cue::readSheetText(platform_, imageName_, text, why)) return false;
    ppf::cue::Sheet sheet;
    if (!ppf::cue::parseSheet(text, "", sheet, why)) return false;
    std::vector<std::string> names;
    for (const std::string& target : copyTargets_) {
        const size_t slash = target.find_last_of("/\\");
        names.push_back(slash == std::string::npos ? target : target.substr(slash + 1));
    }
    sheetCopy_ = platform_.createTemporary(command_.output, sheetCopyName_, why);
    if (!sheetCopy_) return false;
    const std::string copy = ppfcli::sheetTextWithNames(text, sheet, names);
    return sheetCopy_->writeAt(0, copy.data(), copy.size(), why);
}

// The copy, grown where records lie past the image's end, then written as
// the image would be in place. The exit status.
int ApplySession::writeCopy(PatchJob& job) {
    if (int status = openCopy(job)) return status;
    if (int status = growImage(job)) {
        discardCopy(std::move(job.image));
        return status;
    }
    return writePatchAndCodes(job);
}

// The image holds the patch already: OUT is its copy, with the sector codes
// -e mends (`mend`). 0, or the exit status.
int ApplySession::copyHoldingImage(PatchJob& job, bool mend, ppf::CodeWriteStats& mended) {
    if (int status = openCopy(job)) return status;
    const ImageClose end = writeCodesAndClose(std::move(job.image), [&](File& copy, Error& codeError) {
        return !mend || writeSectorCodes(copy, job.codes, mended, codeError, false);
    });
    if (!end.codesWritten || !end.closed)
        return copyFailed(end.codesWritten ? end.closeWhy : end.codeError.message, kit::kExitPartial);
    platform_.out("Done: " + quote(command_.output) + " written, a copy of image " + quote(imageName_) +
                  (mend ? " with its stale sectors mended" : "") + ".\n");
    return 0;
}

// Flushed, named and moved over OUT, or removed when the codes failed
// (commitTemporary removes it itself when it fails).
void ApplySession::commitCopy(std::unique_ptr<File> copy, ImageClose& end) {
    if (!end.codesWritten) {
        discardCopy(std::move(copy));
        return;
    }
    if (!copyTargets_.empty()) {
        commitSheetCopy(std::move(copy), end);
    } else {
        end.closed = platform_.commitTemporary(std::move(copy), copyName_, command_.output, end.closeWhy);
    }
    platform_.setStopLine("");
}

// The sheet's files moved into place one by one, then the sheet that names
// them. A failure removes those moved already and the temporary rest.
void ApplySession::commitSheetCopy(std::unique_ptr<File> copy, ImageClose& end) {
    auto parts = static_cast<ppfcli::SheetImage&>(*copy).disc().takeParts();
    size_t moved = 0;
    end.closed = true;
    while (moved < parts.size() && end.closed) {
        end.closed = platform_.commitTemporary(std::move(parts[moved]), copyPartNames_[moved],
                                               copyTargets_[moved], end.closeWhy);
        if (end.closed) ++moved;
    }
    if (end.closed)
        end.closed = platform_.commitTemporary(std::move(sheetCopy_), sheetCopyName_,
                                               command_.output, end.closeWhy);
    if (end.closed) return;
    discardParts(std::move(parts));
    std::string why;
    for (size_t i = 0; i < moved; ++i) platform_.remove(copyTargets_[i], why);
}

void ApplySession::discardCopy(std::unique_ptr<File> copy) {
    if (!copyTargets_.empty()) {
        auto* sheet = dynamic_cast<ppfcli::SheetImage*>(copy.get());
        discardParts(sheet ? sheet->disc().takeParts() : std::vector<std::unique_ptr<File>>());
    } else {
        platform_.discardTemporary(std::move(copy), copyName_);
    }
    platform_.setStopLine("");
}

// The temporary copies of a sheet's files still held, and the new sheet's.
void ApplySession::discardParts(std::vector<std::unique_ptr<File>> parts) {
    for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i]) platform_.discardTemporary(std::move(parts[i]), copyPartNames_[i]);
    if (sheetCopy_) platform_.discardTemporary(std::move(sheetCopy_), sheetCopyName_);
    platform_.setStopLine("");
}

// Writing OUT failed: nothing of it is left. Returns `status`.
int ApplySession::copyFailed(const std::string& why, int status) {
    error("writing " + quote(command_.output) + " failed: " + why + "; nothing written, image " +
          quote(imageName_) + " is as it was" +
          (command_.force ? " (and so is an older " + quote(command_.output) + ")" : ""));
    return status;
}

void ApplySession::reportCopied(const ppf::WriteStats& stats) {
    platform_.out("Done: " + quote(command_.output) + " written, image " + quote(imageName_) +
                  (command_.undo ? " restored" : " patched") + " in it (" +
                  plural(stats.records, "record") + ", " + plural(stats.bytes, "byte") +
                  " written); the image is as it was.\n");
}

}  // namespace applyppf
