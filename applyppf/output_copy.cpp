// ApplyPPF -o: the result goes to OUT and IMAGE is kept as it is. The image
// is copied into a temporary file beside OUT, which no stop leaves behind;
// the copy is patched as the image is in place and moved over OUT once it is
// whole and on the disk. Nothing is written until then, so no journal is
// needed: a stopped run leaves the image as it was and no OUT.
#include "applyppf/apply_session.h"
#include "ppfcli/messages.h"
#include "ppf/text.h"

namespace applyppf {

using ppf::Error;
using ppf::File;
using ppf::plural;
using ppfcli::quote;

// OUT may be neither IMAGE nor PATCH, however they are named, and an OUT
// that exists is replaced only with -f. 0, or the exit status.
int ApplySession::checkOutput() {
    const std::string& out = command_.output;
    for (const std::string* input : {&imageName_, &patchName_}) {
        if (platform_.sameFileName(out, *input)) {
            error("OUT " + quote(out) + " is the same file as " +
                  (input == &imageName_ ? "IMAGE " : "PATCH ") + quote(*input) +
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
    end.closed = platform_.commitTemporary(std::move(copy), copyName_, command_.output, end.closeWhy);
    platform_.setStopLine("");
}

void ApplySession::discardCopy(std::unique_ptr<File> copy) {
    platform_.discardTemporary(std::move(copy), copyName_);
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
