// One execution of ApplyPPF past its command line: showing a patch, scanning
// an image's sectors, or applying, undoing or checking a patch, with the
// journal of the write, the report on the CD sectors and the offer to mend
// them at the closing key press. The steps live in the files named beside
// each group below.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "applyppf/apply_command.h"
#include "ppf/journal.h"
#include "ppf/apply.h"
#include "ppf/image_hint.h"
#include "ppf/image_scan.h"
#include "ppf/sector_plan.h"
#include "ppfcli/tool_image.h"
#include "ppfcli/tool_platform.h"

namespace applyppf {

// What applying, undoing or checking one patch on one image works on, from
// step to step (patch_image.cpp).
struct PatchJob {
    PatchJob(ppf::FileSystem& fs, const std::string& imageName) : journal(fs, imageName) {}

    std::unique_ptr<ppf::File> patch;
    ppf::PatchInfo info;
    std::unique_ptr<ppf::File> image;
    ppf::Direction direction = ppf::Direction::Apply;
    ppf::CodeRule rule = ppf::CodeRule::Apply;
    // The records' ranges, in the order the write goes through them.
    ppf::WritePlan records;
    ppf::RunIdentity identity;
    ppf::Journal journal;
    // Finishing the command's own interrupted run (or, with -c, checking it).
    bool resume = false;
    // The touched sectors' state before the write, and what -e recomputes.
    ppf::CodePlan codes;
    bool codesPlanned = false;
    // Whether this run writes recomputed codes: with -e, and on an undo
    // where the image holds what an apply with -e left (the plan's mends).
    bool mendsCodes = false;
};

// Several patches applied or undone as one run (several_patches.cpp): the
// patches in the order the run writes them, and the run's image, identity,
// plan of every patch's ranges in order, and journal.
struct SeveralJob {
    SeveralJob(ppf::FileSystem& fs, const std::string& imageName) : run(fs, imageName) {}
    struct Patch {
        std::string name;
        std::unique_ptr<ppf::File> file;
        ppf::PatchInfo info;
    };
    PatchJob run;
    std::vector<Patch> patches;
    // The sectors the run writes in, and how many of them had stale codes
    // before it (several_sectors.cpp).
    std::vector<uint64_t> sectors;
    uint64_t staleBefore = 0;
    // -c: the touched sectors as the whole run would leave them.
    uint64_t dataAfter = 0, staleAfter = 0;
};

class ImageOverlay;

// How writing the sector codes and closing the image went.
struct ImageClose {
    bool codesWritten = true;
    ppf::Error codeError;
    bool closed = false;
    std::string closeWhy;
};

class ApplySession {
public:
    ApplySession(ppfcli::ToolPlatform& platform, const ApplyCommand& command)
        : platform_(platform), command_(command) {}

    int showInfo();     // patch_info.cpp
    int scanSectors();  // sector_scan.cpp
    int patchImage();   // patch_image.cpp
    // The patch named alone: the image of its folder that fits it, chosen at
    // the console; -1 to go on with `image`, else the exit status
    // (patch_alone.cpp).
    int chooseImage(std::string& image);
    // At the closing key press: offers to mend what the write left stale, as
    // -e would have; -1 when another key was hit, else the exit status
    // (mend_offer.cpp).
    int offerMend();
    bool hasMendOffer() const { return !mendOffer_.codes.mends.empty(); }

private:
    // What the mend key at the end may still write, and what its journal needs.
    struct MendOffer {
        ppf::CodePlan codes;
        std::unique_ptr<ppf::File> patch;
        ppf::PatchInfo info;
        ppf::RunIdentity identity;
    };

    // apply_session.cpp: what the steps share.
    void error(const std::string& text) { platform_.err("error: " + text + "\n"); }
    void warning(const std::string& text) { platform_.err("warning: " + text + "\n"); }
    int readFailure(const ppf::Error& e);
    int openPatch(std::unique_ptr<ppf::File>& patch, ppf::PatchInfo& info);
    std::unique_ptr<ppf::File> openImage(ppfcli::ToolPlatform::Access access, const char* outcome);
    ImageClose writeCodesAndClose(std::unique_ptr<ppf::File> image,
                                  const std::function<bool(ppf::File&, ppf::Error&)>& writeCodes);
    int partlyMended(const ImageClose& end, const std::string& howToFinish);
    bool askToGoOn(const char* question);
    std::string command(const char* options) const;

    // patch_image.cpp: the steps of patchImage.
    int patchNamedImage();
    void showDescription(const ppf::PatchInfo& info);
    int refuseUndoWithoutData(const ppf::PatchInfo& info);
    int openPatchAndImage(PatchJob& job);
    int lockImage(ppf::File& image);
    int growImage(PatchJob& job);
    int identifyRun(PatchJob& job);
    int compareWithPatch(PatchJob& job);
    int mendImageThatHoldsPatch(PatchJob& job);
    void restoreCodesOnUndo(PatchJob& job);
    int undoneAlready(PatchJob& job);
    int validate(PatchJob& job);
    int refuseMisfit(const std::vector<std::string>& problems, bool misfit, PatchJob& job);
    int askOrRefuse(const std::vector<std::string>& problems, const char* patches,
                    const std::function<void()>& explain);
    int writePatchAndCodes(PatchJob& job);
    void reportWritten(const PatchJob& job, const ppf::WriteStats& stats,
                       const ppf::CodeWriteStats& mended);
    bool differsInCodeByte(ppf::File& image, uint64_t offset);

    // several_patches.cpp
    int patchSeveral();
    int openSeveral(SeveralJob& job);
    int identifySeveral(SeveralJob& job);
    int validateSeveral(SeveralJob& job);
    int heldAlready(SeveralJob& job, ImageOverlay& overlay);
    int refuseSeveralMisfits(const std::vector<std::string>& problems);
    int agreeToSharedBytes(SeveralJob& job);
    int findSharedBytes(SeveralJob& job, std::vector<std::string>& shared, uint64_t& bytes);
    int growForSeveral(SeveralJob& job);
    int writeSeveral(SeveralJob& job);
    int checkSeveralOutputs(SeveralJob& job);
    int writeSeveralCopy(SeveralJob& job);
    // several_sectors.cpp
    bool touchedSectors(SeveralJob& job, ppf::Error& e);
    bool countStale(SeveralJob& job, ppf::File& image, uint64_t& data, uint64_t& stale);
    void reportSeveralSectors(const SeveralJob& job, uint64_t data, uint64_t stale);

    // journal_steps.cpp
    int resumeOrRefuseUnfinishedRun(PatchJob& job);
    bool beginJournal(ppf::Journal& journal, const ppf::RunIdentity& identity,
                      const ppf::WritePlan& writes);
    void removeJournal(ppf::Journal& journal);
    int refuseForeign(const ppf::Journal& journal, const ppf::FoundJournal& found);
    // listed_sectors.cpp
    bool confirmListedSectors(PatchJob& job, std::vector<ppf::ImageRange>& listed, uint64_t& unchecked,
                              uint64_t& unmatched, ppf::Error& e);
    void expectJournal(PatchJob& job);

    // output_copy.cpp: -o, the result in a new file and IMAGE kept.
    bool copying() const { return !command_.output.empty(); }
    int checkOutput(ppf::File& image);
    int checkOutputName(const std::string& name, ppf::File& image);
    int openCopy(PatchJob& job);
    int openSheetCopy(PatchJob& job, ppfcli::SheetImage& sheet);
    bool writeSheetCopyText(std::string& why);
    void commitSheetCopy(std::unique_ptr<ppf::File> copy, ImageClose& end);
    void discardParts(std::vector<std::unique_ptr<ppf::File>> parts);
    int writeCopy(PatchJob& job);
    int copyHoldingImage(PatchJob& job, bool mend, ppf::CodeWriteStats& mended);
    void commitCopy(std::unique_ptr<ppf::File> copy, ImageClose& end);
    void discardCopy(std::unique_ptr<ppf::File> copy);
    int copyFailed(const std::string& why, int status);
    void reportCopied(const ppf::WriteStats& stats);
    int refuseUnfinishedRun(PatchJob& job);

    // fitting_hint.cpp
    void hintAtFittingImages(ppf::File& patch, const ppf::PatchInfo& info);
    std::string sheetOfTrackOne(const PatchJob& job);
    int offerSheet(const std::string& sheet);

    // image_notes.cpp
    std::string whatImageIs(ppf::File& image);
    void noteWhatImageIs(PatchJob& job);
    void keepKindForReport(ppf::File& image, const ppf::CodePlan& plan);
    // patch_alone.cpp: the steps of chooseImage. At most this many fitting
    // images are listed for one key to pick from.
    static constexpr size_t kMaxListed = 9;
    std::string optionsTyped() const;
    std::string whyNotFitting(const ppf::ImageCandidate& candidate, const ppf::PatchInfo& info,
                              const std::array<uint8_t, ppf::kBlockSize>& expected);
    int noFittingImage(std::vector<ppf::ImageCandidate> seen, const ppf::PatchInfo& info,
                       const std::array<uint8_t, ppf::kBlockSize>& expected);
    bool confirmImage(const std::string& image);
    int pickImage(const std::vector<std::string>& fitting);
    int listFittingImages(const std::vector<std::string>& fitting);

    // sector_report.cpp
    void reportSectors(ppf::CodeRule rule, const ppf::CodePlan& plan,
                       const ppf::CodeWriteStats* mended);
    std::string staleWherePresent(const ppf::CodePlan& plan, const ppf::CodeWriteStats* mended);
    std::string mendedWherePresent(const ppf::CodePlan& plan, const ppf::CodeWriteStats& mended);
    std::string staleOnCheck(const ppf::CodePlan& plan, const std::string& kept);
    std::string staleAfterWrite(const ppf::CodePlan& plan, const std::string& kept);

    // mend_offer.cpp
    void keepForMendKey(ppf::CodePlan codes, std::unique_ptr<ppf::File> patch,
                        const ppf::PatchInfo& info, const ppf::RunIdentity& identity);

    ppfcli::ToolPlatform& platform_;
    const ApplyCommand& command_;
    std::string imageName_;
    std::string patchName_;
    MendOffer mendOffer_;
    // The image's exclusive lock, from before its journal is read until
    // after it is removed (the mend key's run included).
    std::unique_ptr<ppf::FileLock> imageLock_;
    bool imageBusy_ = false;  // the last openImage failed: another run writes it
    // Code ranges an interrupted run's journal lists beyond the records.
    std::vector<ppf::ImageRange> journalledCodeRanges_;
    // Sectors the journal lists that are left alone: the patch cannot show
    // their state before the run, or it shows they did not match.
    uint64_t listedUnchecked_ = 0;
    uint64_t listedUnmatched_ = 0;
    bool patchHasUndoData_ = false;
    // With -e on an image without raw sectors where the patch writes: what
    // it is, for the report.
    std::string kindForReport_;
    // The sheet the user chose to patch through in place of its track 1.
    std::string sheetInstead_;
    bool patchShown_ = false;
    // -o: the temporary file the copy is written to ("" where it has no name yet).
    std::string copyName_;
    // -o OUT.cue on a sheet: where each of its files goes, the temporary
    // files they are written to first (as copyName_), and the new sheet's.
    std::vector<std::string> copyTargets_;
    std::vector<std::string> copyPartNames_;
    std::unique_ptr<ppf::File> sheetCopy_;
    std::string sheetCopyName_;
};

// "PPF 3.0" (patch_info.cpp).
std::string versionName(const ppf::PatchInfo& info);

// The ranges of `records`, then the code ranges of `codes`: what a run that
// also recomputes sector codes writes, in order.
ppf::WritePlan withCodes(const ppf::WritePlan& records, const ppf::CodePlan& codes);

}  // namespace applyppf
