// The report on the CD sectors the patch touches: how many are left with
// stale EDC/ECC codes, and the command that would mend them.
#include "applyppf/apply_session.h"
#include "ppf/text.h"

namespace applyppf {

using ppf::CodePlan;
using ppf::CodeRule;
using ppf::dec;
using ppf::plural;

namespace {

// Why the stale sectors that are not mended keep their codes.
std::string keptText(const CodePlan& plan) {
    std::string text;
    if (plan.kept > 0) {
        text = plural(plan.kept, "sector") + " that did not match before " +
               (plan.kept == 1 ? "keeps its" : "keep their") + " codes as they were";
    }
    if (plan.reshaped > 0) {
        text += (text.empty() ? "" : "; ") + plural(plan.reshaped, "sector") +
                " whose kind the patch changed " + (plan.reshaped == 1 ? "is" : "are") +
                " left as written";
    }
    return text;
}

std::string changedText(const ppf::CodeWriteStats* mended) {
    return mended && mended->changed > 0
               ? " (" + plural(mended->changed, "sector") + " changed meanwhile and left alone)"
               : std::string();
}

}  // namespace

// One or two lines on the CD sectors the patch touches; nothing when there
// are no data sectors where it writes, unless -e asked to mend them.
void ApplySession::reportSectors(CodeRule rule, const CodePlan& plan,
                                 const ppf::CodeWriteStats* mended) {
    if (plan.dataSectors == 0) {
        if (command_.mend)
            platform_.out("CD sectors: the image holds no raw CD data sectors (2352 bytes, with "
                          "sync) where the patch writes: nothing to mend.\n" +
                          (kindForReport_.empty() ? std::string() : "Note: " + kindForReport_ + ".\n"));
        return;
    }
    const uint64_t kept = plan.kept + plan.reshaped;
    std::string text = "CD sectors: the patch touches " + plural(plan.dataSectors, "data sector");
    if (plan.staleAfter == 0) {
        text += std::string("; their EDC/ECC codes ") +
                (command_.check && rule != CodeRule::AlreadyPatched ? "would all match.\n"
                                                             : "all match.\n");
    } else if (rule == CodeRule::AlreadyPatched) {
        text += staleWherePresent(plan, mended);
    } else if (mended) {
        text += "; " + dec(mended->sectors) + " mended (EDC/ECC recomputed)" + changedText(mended);
        text += kept > 0 ? "; " + keptText(plan) + ".\n" : std::string(".\n");
    } else if (command_.check) {
        text += staleOnCheck(plan, keptText(plan));
    } else {
        text += staleAfterWrite(plan, keptText(plan));
    }
    platform_.out(text);
}

// The rest of the sentence that says an image held the patch already and
// -e mended its stale sectors.
std::string ApplySession::mendedWherePresent(const CodePlan& plan, const ppf::CodeWriteStats& mended) {
    return "of the " + plural(plan.dataSectors, "data sector") + " it touches, " +
           dec(mended.sectors) + " had stale EDC/ECC codes and " +
           (mended.sectors == 1 ? "was" : "were") + " mended" + changedText(&mended) +
           " (their state before the patch is unknown).\n";
}

// The image held the patch already: its stale sectors, mended or not.
std::string ApplySession::staleWherePresent(const CodePlan& plan,
                                            const ppf::CodeWriteStats* mended) {
    const uint64_t stale = plan.staleAfter;
    if (mended)
        return "; " + dec(mended->sectors) + " had stale EDC/ECC codes and " +
               (mended->sectors == 1 ? "was" : "were") + " mended" + changedText(mended) +
               " (their state before the patch is unknown).\n";
    std::string text =
        "; " + dec(stale) + " of them " + (stale == 1 ? "has" : "have") + " stale EDC/ECC codes";
    if (command_.check && command_.mend)
        return text + ": -e would mend " + std::string(stale == 1 ? "it" : "them") +
               " (their state before the patch is unknown).\n";
    return text + ".\nTo mend them: " + command("-e") + "\n";
}

// -c: what the write would leave stale, and what -e would do about it.
std::string ApplySession::staleOnCheck(const CodePlan& plan, const std::string& kept) {
    const uint64_t mendable = plan.mends.size();
    std::string text = std::string("; ") + (command_.undo ? "undoing" : "applying") +
                       " it would leave " + dec(plan.staleAfter) +
                       " of them with stale EDC/ECC codes";
    // An undo mends what -e left without being asked: the check says so.
    if (command_.mend || (command_.undo && mendable > 0)) {
        const std::string by = command_.mend ? "-e" : "the undo";
        text += mendable > 0 ? ": " + by + " would mend " + dec(mendable) : ": " + by + " mends none";
        return text + (!kept.empty() ? "; " + kept + ".\n" : std::string(".\n"));
    }
    if (mendable == 0) return text + "; " + kept + ".\n";
    return text + "; add -e to mend " + (!kept.empty() ? dec(mendable) + " (" + kept + ")" : "them") +
           ".\n";
}

// After a write without -e: what it left stale, and how to mend that.
std::string ApplySession::staleAfterWrite(const CodePlan& plan, const std::string& kept) {
    const uint64_t stale = plan.staleAfter, mendable = plan.mends.size();
    std::string text = "; " + dec(stale) + " of them now " + (stale == 1 ? "has" : "have") +
                       " stale EDC/ECC codes";
    text += !kept.empty() ? "; " + kept + ".\n" : std::string(".\n");
    if (mendable == 0) return text;
    // IMAGE is as it was: the same command with -e makes OUT again, mended.
    if (copying()) return text + "To mend them: " + command(command_.undo ? "-u -e" : "-e") + "\n";
    if (command_.undo)
        return text + "To mend them: apply the patch again (" + command("") +
               "), then undo it with " + command("-u -e") + "\n";
    if (kept.empty()) return text + "To mend them: " + command("-e") + "\n";
    return text + "To mend only the " + dec(mendable) + " that matched before: " +
           (patchHasUndoData_ ? "undo (" + command("-u") + ")"
                              : std::string("restore the image from your copy")) +
           ", then apply again with " + command("-e") + "\n";
}

}  // namespace applyppf
