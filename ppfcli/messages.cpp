#include "ppfcli/messages.h"

#include <algorithm>

#include "ppf/printable.h"
#include "ppf/text.h"

namespace ppfcli {

std::string quote(const std::string& name) { return "\"" + ppf::printable(name) + "\""; }

ProgressLine::ProgressLine(ToolPlatform& platform, const char* label, uint64_t total, Details details)
    : platform_(platform), label_(label), total_(total), details_(std::move(details)),
      enabled_(total > 0 && platform.stderrIsConsole()),
      start_(enabled_ ? platform.seconds() : 0) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::update(uint64_t done) {
    if (!enabled_) return;
    const double now = platform_.seconds();
    if (now - start_ < 0.5 || (shown_ && now - last_ < 0.2)) return;
    last_ = now;
    std::string line = "\r" + label_ + ": " + ppf::dec(done * 100 / total_) + "% (" +
                       details_(done, total_) + ")";
    width_ = std::max(width_, line.size());
    platform_.err(line);
    platform_.progressShown(width_);
    shown_ = true;
}

void ProgressLine::finish() {
    if (!shown_) return;
    platform_.err("\r" + std::string(width_, ' ') + "\r");
    platform_.progressShown(0);
    shown_ = false;
}

}  // namespace ppfcli
