// The command-line tools' ToolPlatform on in-memory files, for running a whole
// program in the unit tests: a folder of named files (two names may share a
// file, as links do), the console, the environment, a clock that ticks on
// each reading, and failures on request.
//
// Two hooks stop the program part-way: `stopAt` makes the n-th change to the
// file system (a write, a create, a flush, a removal, a folder sync) throw
// Stopped before it happens (a write lands half first with `tornWrites`),
// which stands for the process being killed there; powerCut() then drops
// what was not flushed: file contents since their last flush, folder entries
// since the last folder sync.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "memory_file.h"
#include "patch_builder.h"
#include "ppfcli/messages.h"
#include "ppfcli/tool_platform.h"

namespace ppftest {

struct Stopped {};

class MemoryPlatform;

class SharedFile : public ppf::File {
public:
    SharedFile(MemoryPlatform& platform, std::string name, std::shared_ptr<ppf::MemoryFile> file,
               bool writable)
        : platform_(platform), name_(std::move(name)), file_(std::move(file)), writable_(writable) {}
    bool readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                std::string& error) override;
    bool writeAt(uint64_t offset, const void* buffer, size_t count, std::string& error) override;
    bool size(uint64_t& bytes, std::string& error) override { return file_->size(bytes, error); }
    ppf::MemoryFile* underlying() const { return file_.get(); }
    const std::string& name() const { return name_; }

private:
    MemoryPlatform& platform_;
    std::string name_;
    std::shared_ptr<ppf::MemoryFile> file_;
    bool writable_;
};

class MemoryPlatform : public ppfcli::ToolPlatform {
public:
    std::map<std::string, std::shared_ptr<ppf::MemoryFile>> files;
    bool stdinConsole = false;
    bool stderrConsole = false;
    bool alone = false;
    bool failClose = false;
    bool readOnlyFolder = false;  // no file can be created or removed
    bool failCreate = false;      // no temporary file can be made
    bool failMove = false;
    uint64_t temporaryLimit = UINT64_MAX;  // size at which writing a temporary file fails
    int temporaries = 0;
    std::vector<std::string> answers;
    int linesRead = 0;
    int keyWaits = 0;
    std::string keys;  // the key hit at each wait; 'x' after them
    std::map<std::string, std::string> env;
    std::set<std::string> readOnly;  // files that only open for reading
    size_t width = 0;                // the console's width; 0: no wrapping
    ppfcli::LineWrapper wrapper;
    std::string outText;
    std::string errText;
    double clock = 0;
    double tick = 0;
    // Bytes read per file name.
    std::map<std::string, uint64_t> bytesRead;

    // The stop hook: changes so far, and the change (from 1) that stops.
    uint64_t changes = 0;
    uint64_t stopAt = 0;
    bool tornWrites = false;

    ppf::MemoryFile& add(const std::string& name, const ppftest::Bytes& bytes) {
        files[name] = std::make_shared<ppf::MemoryFile>(bytes);
        disk_[name] = bytes;
        durableNames_.insert(name);
        return *files[name];
    }
    // A second name for an existing file.
    void link(const std::string& existing, const std::string& name) { files[name] = files.at(existing); }

    // The program that run() runs on this platform.
    std::function<int(const std::vector<std::string>&, ppfcli::ToolPlatform&)> tool;
    int run(const std::vector<std::string>& args) { return tool(args, *this); }
    // Runs until the stop hook fires; -1 when it did.
    int runUntilStopped(const std::vector<std::string>& args) {
        try {
            return run(args);
        } catch (const Stopped&) {
            return -1;
        }
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& f : files) out.insert(f.first);
        return out;
    }

    // Called with each change's number before it is made.
    std::function<void(uint64_t)> onChange;

    // Counts a change; throws Stopped when it is the one to stop at.
    void change() {
        if (++changes == stopAt) throw Stopped{};
        if (onChange) onChange(changes);
    }
    bool stopsNow() const { return changes + 1 == stopAt; }

    void powerCut() {
        std::map<std::string, std::shared_ptr<ppf::MemoryFile>> after;
        for (const auto& name : durableNames_) {
            auto it = files.find(name);
            auto file = it != files.end() ? it->second : std::make_shared<ppf::MemoryFile>();
            file->bytes() = disk_[name];
            after[name] = file;
        }
        files = std::move(after);
    }

    std::unique_ptr<ppf::File> open(const std::string& name, Access access,
                                    std::string& error) override {
        auto it = files.find(name);
        if (it == files.end()) {
            error = "No such file or directory";
            return nullptr;
        }
        if (access == Access::ReadWrite && readOnly.count(name)) {
            error = "Permission denied";
            return nullptr;
        }
        return std::make_unique<SharedFile>(*this, name, it->second, access == Access::ReadWrite);
    }
    std::unique_ptr<ppf::File> create(const std::string& name, std::string& error) override {
        change();
        if (readOnlyFolder) {
            error = "Read-only file system";
            return nullptr;
        }
        if (files.count(name)) {
            error = "File exists";
            return nullptr;
        }
        files[name] = std::make_shared<ppf::MemoryFile>();
        return std::make_unique<SharedFile>(*this, name, files[name], true);
    }
    bool flush(ppf::File& file, std::string&) override {
        change();
        auto& f = static_cast<SharedFile&>(file);
        disk_[f.name()] = f.underlying()->bytes();
        return true;
    }
    bool remove(const std::string& name, std::string& error) override {
        change();
        if (readOnlyFolder) {
            error = "Read-only file system";
            return false;
        }
        if (!files.erase(name)) {
            error = "No such file or directory";
            return false;
        }
        return true;
    }
    bool syncFolderOf(const std::string&, std::string&) override {
        change();
        durableNames_ = names();
        return true;
    }
    bool listFolder(const std::string& folder, std::vector<std::string>& out,
                    std::string& error) override {
        out.clear();
        bool any = folder.empty();
        for (const auto& f : files) {
            if (f.first.compare(0, folder.size(), folder) != 0) continue;
            any = true;
            const std::string rest = f.first.substr(folder.size());
            if (!rest.empty() && rest.find('/') == std::string::npos) out.push_back(rest);
        }
        if (!any) error = "No such file or directory";
        return any;
    }
    bool close(std::unique_ptr<ppf::File>, std::string& error) override {
        if (failClose) error = "simulated close failure";
        return !failClose;
    }
    bool sameFile(ppf::File& a, ppf::File& b) override {
        return static_cast<SharedFile&>(a).underlying() == static_cast<SharedFile&>(b).underlying();
    }
    std::unique_ptr<ppf::File> createTemporary(const std::string& target, std::string& name,
                                               std::string& error) override {
        change();
        if (failCreate || readOnlyFolder) {
            error = "Permission denied";
            return nullptr;
        }
        name = target + ".tmp" + std::to_string(++temporaries);
        files[name] = std::make_shared<ppf::MemoryFile>(std::vector<uint8_t>{}, temporaryLimit);
        return std::make_unique<SharedFile>(*this, name, files[name], true);
    }
    bool moveOver(const std::string& from, const std::string& to, std::string& error) override {
        change();
        if (failMove || !files.count(from)) {
            error = "simulated rename failure";
            return false;
        }
        files[to] = files[from];
        files.erase(from);
        return true;
    }
    bool sameFileName(const std::string& a, const std::string& b) override {
        return files.count(a) && files.count(b) && files.at(a) == files.at(b);
    }
    std::string howToAllowWriting(const std::string& name) override {
        return readOnly.count(name) ? "chmod u+w " + ppfcli::quote(name) : "";
    }
    // Both streams wrap as on one console, and `screen` shows them as it would.
    std::string screen;
    void out(const std::string& text) override {
        outText += text;
        screen += wrapper.wrap(text, width);
    }
    void err(const std::string& text) override {
        errText += text;
        screen += wrapper.wrap(text, width);
    }
    bool stdinIsConsole() override { return stdinConsole; }
    bool stderrIsConsole() override { return stderrConsole; }
    bool readLine(std::string& line) override {
        if (linesRead >= static_cast<int>(answers.size())) return false;
        line = answers[linesRead++];
        return true;
    }
    int waitForKey() override {
        ++keyWaits;
        return keyWaits <= static_cast<int>(keys.size()) ? keys[keyWaits - 1] : 'x';
    }
    bool aloneInConsole() override { return alone; }
    std::string environment(const char* name) override {
        auto it = env.find(name);
        return it == env.end() ? "" : it->second;
    }
    double seconds() override { return clock += tick; }

private:
    std::map<std::string, ppftest::Bytes> disk_;  // contents as of each file's last flush
    std::set<std::string> durableNames_;          // entries as of the last folder sync
};

inline bool SharedFile::readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                               std::string& error) {
    const bool ok = file_->readAt(offset, buffer, count, got, error);
    platform_.bytesRead[name_] += got;
    return ok;
}

inline bool SharedFile::writeAt(uint64_t offset, const void* buffer, size_t count,
                                std::string& error) {
    if (!writable_) {
        error = "opened read-only";
        return false;
    }
    if (platform_.stopsNow() && platform_.tornWrites) {
        std::string ignored;
        file_->writeAt(offset, buffer, count / 2, ignored);
    }
    platform_.change();
    return file_->writeAt(offset, buffer, count, error);
}

}  // namespace ppftest
