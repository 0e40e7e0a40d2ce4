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
//
// Beside files, a name may be an entry that is no regular file (`others`: a
// folder, a FIFO, a dangling link) or a symbolic link to another name
// (`symlinks`). Files carry an identity and can be locked; `locks` holds
// them for another process.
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
        disk_[files[name].get()] = bytes;
        durable_[name] = files[name];
        return *files[name];
    }
    // A second name for an existing file.
    void link(const std::string& existing, const std::string& name) {
        files[name] = files.at(existing);
        durable_[name] = files[name];
    }
    std::set<std::string> others;                  // entries that are no regular file
    std::map<std::string, std::string> symlinks;   // a link's name, and the name it leads to
    uint64_t sizeLimit = UINT64_MAX;               // the largest file the file system holds
    uint64_t freeSpace = UINT64_MAX;               // what reserve() can still set aside
    // Holds on files: -1 exclusive, else the number of shared holds.
    std::map<const ppf::MemoryFile*, int> locks;
    int lockCalls = 0;
    std::string stopLine;  // what a stop would print now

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
        for (const auto& entry : durable_) entry.second->bytes() = disk_[entry.second.get()];
        files = durable_;
    }

    std::unique_ptr<ppf::File> open(const std::string& name, Access access,
                                    std::string& error) override {
        auto it = files.find(storedName(name));
        if (it == files.end()) {
            error = others.count(name) ? "it is not a regular file" : "No such file or directory";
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
        if (files.count(name) || others.count(name) || symlinks.count(name)) {
            error = "File exists";
            return nullptr;
        }
        files[name] = std::make_shared<ppf::MemoryFile>();
        return std::make_unique<SharedFile>(*this, name, files[name], true);
    }
    bool flush(ppf::File& file, std::string&) override {
        change();
        auto& f = static_cast<SharedFile&>(file);
        disk_[f.underlying()] = f.underlying()->bytes();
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
        durable_ = files;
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
    bool commitTemporary(std::unique_ptr<ppf::File> file, const std::string& name,
                         const std::string& target, std::string& error) override {
        std::string ignored;
        if (!flush(*file, error) || !close(std::move(file), error) || !moveOver(name, target, error)) {
            files.erase(name);
            return false;
        }
        return syncFolderOf(target, ignored);
    }
    void discardTemporary(std::unique_ptr<ppf::File> file, const std::string& name) override {
        file.reset();
        std::string ignored;
        remove(name, ignored);
    }
    Entry entryAt(const std::string& name) override {
        if (files.count(name)) return Entry::File;
        return others.count(name) || symlinks.count(name) ? Entry::Other : Entry::None;
    }
    std::string storedName(const std::string& name) override {
        auto it = symlinks.find(name);
        return it == symlinks.end() ? name : it->second;
    }
    bool identify(ppf::File& file, ppf::FileIdentity& identity, std::string&) override {
        const ppf::MemoryFile* f = static_cast<SharedFile&>(file).underlying();
        identity.volume = 1;
        identity.index = reinterpret_cast<uintptr_t>(f);
        identity.links = 0;
        for (const auto& entry : files) identity.links += entry.second.get() == f;
        return true;
    }
    class MemoryLock : public ppf::FileLock {
    public:
        MemoryLock(MemoryPlatform& p, const ppf::MemoryFile* f) : p_(p), f_(f) {}
        ~MemoryLock() override {
            int& hold = p_.locks[f_];
            hold = hold < 0 ? 0 : hold - 1;
        }

    private:
        MemoryPlatform& p_;
        const ppf::MemoryFile* f_;
    };
    std::unique_ptr<ppf::FileLock> lock(ppf::File& file, const std::string&, bool exclusive, bool& busy,
                                        std::string& error) override {
        ++lockCalls;
        const ppf::MemoryFile* f = static_cast<SharedFile&>(file).underlying();
        int& hold = locks[f];
        busy = hold < 0 || (exclusive && hold > 0);
        if (busy) {
            error = "Resource temporarily unavailable";
            return nullptr;
        }
        hold = exclusive ? -1 : hold + 1;
        return std::make_unique<MemoryLock>(*this, f);
    }
    bool reserve(ppf::File&, uint64_t, uint64_t length, std::string& error) override {
        if (length > freeSpace) {
            error = "No space left on device";
            return false;
        }
        freeSpace -= length;
        return true;
    }
    bool resize(ppf::File& file, uint64_t size, std::string& error) override {
        change();
        if (size > sizeLimit) {
            error = "File too large";
            return false;
        }
        static_cast<SharedFile&>(file).underlying()->bytes().resize(static_cast<size_t>(size));
        return true;
    }
    bool sameFileName(const std::string& a, const std::string& b) override {
        return files.count(a) && files.count(b) && files.at(a) == files.at(b);
    }
    void setStopLine(const std::string& line) override { stopLine = line; }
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
    // Contents as of each file's last flush, and the folder's entries as of
    // the last folder sync.
    std::map<const ppf::MemoryFile*, ppftest::Bytes> disk_;
    std::map<std::string, std::shared_ptr<ppf::MemoryFile>> durable_;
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
    if (offset + count > platform_.sizeLimit) {
        error = "File too large";
        return false;
    }
    return file_->writeAt(offset, buffer, count, error);
}

}  // namespace ppftest
