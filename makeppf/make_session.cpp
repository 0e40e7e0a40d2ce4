/*
 * Runs one patch-making job from a parsed command line: it checks the options, opens both images,
 * has ppf::PatchMaker compare them and writes the result. A step that fails prints its message and
 * yields an exit status that make() passes straight on, so later steps do not run. The patch goes
 * first into a temporary file, is scanned again there, and takes its final name only when that
 * scan agrees with the maker's counts. The three names must be set before anything else, because
 * the option checks compare them and the later messages quote them.
 */
#include "makeppf/make_session.h"

#include "ppf/apply.h"
#include "ppf/text.h"
#include "ppfcli/messages.h"
#include "ppfcli/tool_image.h"

namespace makeppf {

using ppf::dec;
using ppf::plural;
using ppfcli::quote;

namespace {

using Access = ppfcli::ToolPlatform::Access;

// "n of m MiB" for the progress line.
std::string mebibytesDone(uint64_t done, uint64_t total) {
    // The part done rounds down and the total rounds up, so a 2.5 MiB image ends at "2 of 3 MiB"
    // and a one-byte image has a total of 1, not 0.
    const uint64_t mib = 1 << 20;
    return dec(done / mib) + " of " + dec((total + mib - 1) / mib) + " MiB";
}

}  // namespace

int MakeSession::make() {
    originalName_ = command_.files[0];
    modifiedName_ = command_.files[1];
    patchName_ = command_.files[2];
    ppf::MakeOptions options;
    if (int status = patchOptions(options)) return status;
    std::unique_ptr<ppf::File> original, modified;
    if (int status = openImages(original, modified)) return status;
    ppf::PatchMaker maker(*original, *modified, options);
    ppf::MakeError failure;
    // prepare runs before the temporary file is made, so a failure found here ends the run with no
    // file to remove.
    if (!maker.prepare(failure)) return makeFailure(failure);
    if (int status = writePatchFile(maker, options)) return status;
    reportMade(options, maker.stats());
    return kit::kExitDone;
}

// The patch's options from the command line, the description and the
// FILE_ID.DIZ text checked; 0, or the exit status.
int MakeSession::patchOptions(ppf::MakeOptions& options) {
    options.undoData = !command_.noUndo;
    options.blockCheck = !command_.noValidation;
    options.imageType = command_.gi ? 1 : 0;
    options.mendSectors = command_.mend;
    if (command_.haveDescription)
        if (int status = takeDescription(options)) return status;
    // Compared before an image is opened or a file made, since the finished patch is moved over
    // PATCH and would replace an input of the same name.
    for (const std::string* input : {&originalName_, &modifiedName_}) {
        if (platform_.sameFileName(patchName_, *input))
            return usage("PATCH " + quote(patchName_) + " is the same file as " +
                         (input == &originalName_ ? "ORIGINAL " : "MODIFIED ") + quote(*input));
    }
    int status = 0;
    if (command_.haveDiz && !readDiz(options, status)) return status;
    return 0;
}

// The description as code page 437; 0, or the exit status.
int MakeSession::takeDescription(ppf::MakeOptions& options) {
    std::string bytes;
    size_t bad = 0;
    // `bad` counts from zero and the message from one, so trouble with the first character is
    // reported as character 1.
    if (!ppf::cp437FromUtf8(command_.description, bytes, bad))
        return usage("the description's character " + dec(bad + 1) +
                     " is a control character or not in code page 437");
    // The length is tested after conversion, when a character takes one byte: "é" is two bytes in
    // UTF-8 but uses one place here. The test also bounds the copy below.
    if (bytes.size() > ppf::kDescriptionSize)
        return usage("the description is " + plural(bytes.size(), "character") + " long; at most " +
                     dec(ppf::kDescriptionSize) + " fit");
    // A shorter text fills only the front; the places after it keep what they held before.
    std::copy(bytes.begin(), bytes.end(), options.description.begin());
    return 0;
}

// Reads the FILE_ID.DIZ text; false with the exit status when it cannot.
bool MakeSession::readDiz(ppf::MakeOptions& options, int& status) {
    const std::string name = quote(command_.dizFile);
    std::string why;
    auto file = platform_.open(command_.dizFile, Access::Read, why);
    uint64_t size = 0;
    // A file that did not open is not asked for its size, and `why` comes from whichever of the
    // two calls failed.
    if (!file || !file->size(size, why)) {
        error("cannot read FILE_ID.DIZ file " + name + ": " + why);
        status = kit::kExitBadInput;
        return false;
    }
    // Tested before the resize, so an oversized file is turned away without being loaded.
    if (size > ppf::kDizMaxText) {
        status = usage("FILE_ID.DIZ file " + name + " is " + plural(size, "byte") +
                       " long; at most " + dec(ppf::kDizMaxText) + " fit in a patch");
        return false;
    }
    options.diz.resize(static_cast<size_t>(size));
    size_t got = 0;
    // A read can succeed and still bring fewer bytes than the size promised, for instance when the
    // file shrank in between. `why` is then empty and the next line supplies the reason.
    if (!ppf::readFully(*file, 0, &options.diz[0], options.diz.size(), got, why) || got != size) {
        if (why.empty()) why = "the file ended before its size said";
        error("cannot read FILE_ID.DIZ file " + name + ": " + why);
        status = kit::kExitBadInput;
        return false;
    }
    // Set last, so the flag holds only once the whole text is in options.diz; verify compares it
    // with the patch read back.
    options.hasDiz = true;
    return true;
}

// ORIGINAL and MODIFIED, two files or sheets; 0, or the exit status.
int MakeSession::openImages(std::unique_ptr<ppf::File>& original,
                            std::unique_ptr<ppf::File>& modified) {
    original = openImage(originalName_, "original");
    if (!original) return kit::kExitBadInput;
    modified = openImage(modifiedName_, "modified image");
    if (!modified) return kit::kExitBadInput;
    // Checked on the opened images and not on the names, as two different names or sheets may lead
    // to the same file.
    if (ppfcli::imagesShareFile(platform_, *original, *modified)) {
        error("ORIGINAL and MODIFIED are the same file " + quote(modifiedName_) +
              ": nothing to patch, nothing written");
        return kit::kExitMismatch;
    }
    return 0;
}

// One image for reading, or null (the message given); `role` names it.
std::unique_ptr<ppf::File> MakeSession::openImage(const std::string& name, const char* role) {
    ppfcli::ImageOpenFailure failure;
    auto image = ppfcli::openImageFile(platform_, name, Access::Read, failure);
    if (!image)
        error(failure.sheetRefused
                  ? std::string(role) + " " + quote(name) + ": CUE sheet refused: " + failure.why
                  : "cannot open " + std::string(role) + " " + quote(name) + ": " + failure.why);
    return image;
}

// Serves both prepare and write, which report through the same MakeError. Trouble with an input
// names that image; the remaining kinds go to writeFailed, which names PATCH and returns another
// status.
int MakeSession::makeFailure(const ppf::MakeError& f) {
    switch (f.failure) {
        case ppf::MakeFailure::OriginalRead:
            error("original " + quote(originalName_) + ": " + f.message + "; nothing written");
            return kit::kExitBadInput;
        case ppf::MakeFailure::ModifiedRead:
            error("modified image " + quote(modifiedName_) + ": " + f.message + "; nothing written");
            return kit::kExitBadInput;
        case ppf::MakeFailure::Shorter:
            error("modified image " + quote(modifiedName_) + " is shorter than the original: " +
                  f.message + "; nothing written");
            return kit::kExitMismatch;
        case ppf::MakeFailure::Identical:
            error("the images are identical: nothing to patch, nothing written");
            return kit::kExitMismatch;
        default:
            return writeFailed(f.message);
    }
}

// The patch written whole beside PATCH, read back, made durable and moved
// over it; on a failure the new file goes again (and it goes whatever stops
// the program first). 0, or the exit status.
int MakeSession::writePatchFile(ppf::PatchMaker& maker, const ppf::MakeOptions& options) {
    std::string why;
    auto patch = platform_.createTemporary(patchName_, temporaryName_, why);
    if (!patch) return writeFailed("a new file beside it cannot be made: " + why);
    ppf::MakeError failure;
    bool written;
    {
        // The inner scope ends the progress line's life before verify or a failure message prints.
        ppfcli::ProgressLine progress(platform_, "Comparing", maker.stats().modifiedSize,
                                      mebibytesDone);
        written = maker.write(*patch, failure, progress.callback());
    }
    int result = 0;
    // The steps are chained: verify runs only after a complete write, and the commit only when
    // verify returned 0. The commit takes `patch` away, so its failure returns at once and does
    // not reach the discard below.
    if (!written) {
        result = makeFailure(failure);
    } else if ((result = verify(*patch, options, maker.stats())) == 0 &&
               !platform_.commitTemporary(std::move(patch), temporaryName_, patchName_, why)) {
        // commitTemporary removes the new file itself when it fails.
        return writeFailed(why);
    }
    // A nonzero result here means the write or verify failed, so `patch` is still owned here and
    // can be handed over for removal.
    if (result != 0) platform_.discardTemporary(std::move(patch), temporaryName_);
    return result;
}

// The message is true only while PATCH has not been replaced, so a new caller must come before the
// move over it.
int MakeSession::writeFailed(const std::string& text) {
    error("writing patch " + quote(patchName_) + " failed: " + text +
          "; nothing written, an older file of that name is left as it was");
    return kit::kExitPartial;
}

// Reads the written patch back as ApplyPPF does; 0 when it reads as written.
int MakeSession::verify(ppf::File& file, const ppf::MakeOptions& options,
                        const ppf::MakeStats& stats) {
    ppf::PatchInfo info;
    ppf::Error e;
    // A file that cannot be read back counts as a failed write. One that was read but rejected
    // leaves `e` set and is reported below as a mismatch.
    if (!ppf::scanPatch(file, info, e) && e.kind == ppf::ErrorKind::PatchRead)
        return writeFailed("reading it back: " + e.message);
    // The comparisons catch a patch that scans without error but means something else: record
    // bytes taken for a trailer can lower the counts, or set hasDiz when no text was given.
    if (e || info.recordCount != stats.records || info.dataBytes != stats.dataBytes ||
        info.hasDiz != options.hasDiz || info.undoData != options.undoData) {
        // The records' last bytes can look like a FILE_ID.DIZ trailer.
        error("the patch would not read back as written (" +
              (e ? e.message : std::string("its end looks like a FILE_ID.DIZ trailer")) +
              "); attaching a FILE_ID.DIZ with -z avoids this; nothing written");
        return kit::kExitMismatch;
    }
    return 0;
}

}  // namespace makeppf
