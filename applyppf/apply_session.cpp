#include "applyppf/apply_session.h"

#include "ppfcli/messages.h"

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
    std::string why;
    auto image = platform_.open(imageName_, access, why);
    imageBusy_ = !image && why == ppfcli::kBusyReason;
    if (imageBusy_) {
        error("another run is working on image " + quote(imageName_) +
              "; nothing written: run the command again once it has ended");
    } else if (!image) {
        error("cannot open image " + quote(imageName_) + ": " + why + outcome);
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
    end.closed = platform_.flush(*image, end.closeWhy) &&
                 platform_.close(std::move(image), end.closeWhy);
    return end;
}

// Exit 4 after writing sector codes alone failed part-way.
int ApplySession::partlyMended(const ImageClose& end, const std::string& howToFinish) {
    error("image " + quote(imageName_) + ": " +
          (end.codesWritten ? "closing it failed: " + end.closeWhy : end.codeError.message) +
          "; some of its sectors may be mended and others not: " + howToFinish);
    return kit::kExitPartial;
}

bool ApplySession::askToGoOn(const char* question) {
    platform_.err(std::string(question) + " (y/n) ");
    std::string answer;
    if (!platform_.readLine(answer)) {
        platform_.err("\n");
        return false;
    }
    size_t a = 0;
    while (a < answer.size() && (answer[a] == ' ' || answer[a] == '\t')) ++a;
    std::string word = answer.substr(a);
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t' || word.back() == '\r'))
        word.pop_back();
    for (char& c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return word == "y" || word == "yes";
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
