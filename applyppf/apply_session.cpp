#include "applyppf/apply_session.h"

#include "ppfcli/messages.h"
#include "ppfcli/tool_image.h"

namespace applyppf {

using ppf::Error;
using ppf::File;
using ppfcli::quote;

ppf::WritePlan withCodes(const ppf::WritePlan& records, const ppf::CodePlan& codes) {
    return [records, &codes](const ppf::RangeSink& range, Error& error) {
        if (!records(range, error)) return false;
        for (const ppf::CodeRange& r : codes.ranges)
            if (!range(r.offset, r.count)) return false;
        return true;
    };
}

int ApplySession::readFailure(const Error& e) {
    if (e.kind == ppf::ErrorKind::ImageRead) {
        error("image " + quote(imageName_) + ": " + e.message);
    } else {
        error("patch " + quote(patchName_) + ": " + e.message);
    }
    return kit::kExitBadInput;
}

// Opens the patch and reads it through once; 0, or the exit status of the failure.
int ApplySession::openPatch(std::unique_ptr<File>& patch, ppf::PatchInfo& info) {
    std::string why;
    patch = platform_.open(patchName_, ppfcli::ToolPlatform::Access::Read, why);
    if (!patch) {
        error("cannot open patch " + quote(patchName_) + ": " + why);
        return kit::kExitBadInput;
    }
    Error e;
    if (!ppf::scanPatch(*patch, info, e)) return readFailure(e);
    return 0;
}

// The image, or nothing (the message given, `outcome` appended to it: what
// the failure leaves undone).
std::unique_ptr<File> ApplySession::openImage(ppfcli::ToolPlatform::Access access,
                                              const char* outcome) {
    ppfcli::ImageOpenFailure failure;
    auto image = ppfcli::openImageFile(platform_, imageName_, access, failure);
    imageBusy_ = !image && failure.why == ppfcli::kBusyReason;
    if (image) return image;
    const std::string& why = failure.why;
    if (failure.sheetRefused) {
        error("image " + quote(imageName_) + ": CUE sheet refused: " + why + outcome);
        return image;
    }
    const std::string clear =
        access == ppfcli::ToolPlatform::Access::ReadWrite ? platform_.howToAllowWriting(imageName_) : "";
    if (imageBusy_) {
        error("another run is working on image " + quote(imageName_) +
              "; nothing written: run the command again once it has ended");
    } else if (clear.empty()) {
        error("cannot open image " + quote(imageName_) + ": " + why + outcome);
    } else {
        error("image " + quote(imageName_) + " is read-only, so it cannot be written (" + why +
              "); to allow writing it: " + clear + outcome);
    }
    return image;
}

// Writes the sector codes, then flushes and closes the image, so that what
// was written before reaches the disk whatever became of the codes.
ImageClose ApplySession::writeCodesAndClose(std::unique_ptr<File> image,
                                            const std::function<bool(File&, Error&)>& writeCodes) {
    ImageClose end;
    end.codesWritten = writeCodes(*image, end.codeError);
    if (copying()) {
        commitCopy(std::move(image), end);
        return end;
    }
    end.closed = ppfcli::flushImage(platform_, *image, end.closeWhy) &&
                 ppfcli::closeImage(platform_, std::move(image), end.closeWhy);
    return end;
}

// Exit 4 after writing sector codes alone failed part-way.
int ApplySession::partlyMended(const ImageClose& end, const std::string& howToFinish) {
    error("image " + quote(imageName_) + ": " +
          (end.codesWritten ? "closing it failed: " + end.closeWhy : end.codeError.message) +
          "; some of its sectors may be mended and others not: " + howToFinish);
    return kit::kExitPartial;
}

// One key answers: y goes on, any other key (or the input's end) does not.
bool ApplySession::askToGoOn(const char* question) {
    platform_.err(std::string(question) + " (y/n) ");
    const int key = platform_.waitForKey();
    platform_.err(key > ' ' && key < 0x7F ? std::string(1, static_cast<char>(key)) + "\n" : "\n");
    return key == 'y' || key == 'Y';
}

// This command again, with `options` added, as the messages suggest it.
std::string ApplySession::command(const char* options) const {
    std::string text = "ApplyPPF ";
    // With -o, OUT exists by the time a message suggests a command.
    if (command_.force || copying()) text += "-f ";
    if (*options) text += std::string(options) + " ";
    if (copying()) text += "-o " + quote(command_.output) + " ";
    return text + quote(imageName_) + " " + quote(patchName_);
}

}  // namespace applyppf
