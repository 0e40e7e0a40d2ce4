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
#include "ppf/image_scan.h"
#include "ppf/sector_plan.h"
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
    void showDescription(const ppf::PatchInfo& info);
    int openPatchAndImage(PatchJob& job);
    int identifyRun(PatchJob& job);
    int compareWithPatch(PatchJob& job);
    int mendImageThatHoldsPatch(PatchJob& job);
    void restoreCodesOnUndo(PatchJob& job);
    int undoneAlready(PatchJob& job);
    int validate(PatchJob& job);
    int refuseMisfit(const std::vector<std::string>& problems, bool misfit, PatchJob& job);
    int writePatchAndCodes(PatchJob& job);
    void reportWritten(const PatchJob& job, const ppf::WriteStats& stats,
                       const ppf::CodeWriteStats& mended);
    bool differsInCodeByte(ppf::File& image, uint64_t offset);

    // journal_steps.cpp
    int takeUpJournal(PatchJob& job);
    bool beginJournal(ppf::Journal& journal, const ppf::RunIdentity& identity,
                      const ppf::WritePlan& writes);
    void removeJournal(ppf::Journal& journal);

    // fitting_hint.cpp
    void hintAtFittingImages(ppf::File& patch, const ppf::PatchInfo& info);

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
    // Code ranges an interrupted run's journal lists beyond the records.
    std::vector<ppf::ImageRange> journalledCodeRanges_;
    bool patchHasUndoData_ = false;
};

// "PPF 3.0" (patch_info.cpp).
std::string versionName(const ppf::PatchInfo& info);

// The ranges of `records`, then the code ranges of `codes`: what a run that
// also recomputes sector codes writes, in order.
ppf::WritePlan withCodes(const ppf::WritePlan& records, const ppf::CodePlan& codes);

}  // namespace applyppf
