// The command-line tools' Platform on in-memory files, for their unit tests:
// files by name, a console that records what is written and answers from a
// list, a clock that ticks on each reading, and failures on request.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform.h"

namespace ppftest {

// A handle on a shared in-memory file; two names may share one file, as two
// links to one file on disk do.
class SharedFile : public ppf::File {
public:
    SharedFile(std::shared_ptr<ppf::MemoryFile> file, bool writable)
        : file_(std::move(file)), writable_(writable) {}
    bool readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                std::string& error) override {
        return file_->readAt(offset, buffer, count, got, error);
    }
    bool writeAt(uint64_t offset, const void* buffer, size_t count, std::string& error) override {
        if (!writable_) {
            error = "opened read-only";
            return false;
        }
        return file_->writeAt(offset, buffer, count, error);
    }
    bool size(uint64_t& bytes, std::string& error) override { return file_->size(bytes, error); }
    ppf::MemoryFile* underlying() const { return file_.get(); }

private:
    std::shared_ptr<ppf::MemoryFile> file_;
    bool writable_;
};

class MemoryPlatform : public ppf::Platform {
public:
    std::map<std::string, std::shared_ptr<ppf::MemoryFile>> files;
    bool stdinConsole = false;
    bool stderrConsole = false;
    bool alone = false;
    bool failClose = false;
    bool failCreate = false;    // no new file can be made (a folder that cannot be written)
    bool failMove = false;
    uint64_t temporaryLimit = UINT64_MAX;  // size at which writing a new file fails
    std::vector<std::string> answers;
    int linesRead = 0;
    int keyWaits = 0;
    int temporaries = 0;
    std::map<std::string, std::string> env;
    std::string outText;
    std::string errText;
    double clock = 0;
    double tick = 0;

    ppf::MemoryFile& add(const std::string& name, const std::vector<uint8_t>& bytes) {
        files[name] = std::make_shared<ppf::MemoryFile>(bytes);
        return *files[name];
    }
    // A second name for an existing file.
    void link(const std::string& existing, const std::string& name) { files[name] = files.at(existing); }

    std::unique_ptr<ppf::File> open(const std::string& name, Access access,
                                    std::string& error) override {
        auto it = files.find(name);
        if (it == files.end()) {
            error = "No such file or directory";
            return nullptr;
        }
        return std::make_unique<SharedFile>(it->second, access == Access::ReadWrite);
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
        if (failCreate) {
            error = "Permission denied";
            return nullptr;
        }
        name = target + ".tmp" + std::to_string(++temporaries);
        files[name] = std::make_shared<ppf::MemoryFile>(std::vector<uint8_t>{}, temporaryLimit);
        return std::make_unique<SharedFile>(files[name], true);
    }
    bool moveOver(const std::string& from, const std::string& to, std::string& error) override {
        if (failMove || !files.count(from)) {
            error = "simulated rename failure";
            return false;
        }
        files[to] = files[from];
        files.erase(from);
        return true;
    }
    bool remove(const std::string& name) override { return files.erase(name) == 1; }
    bool sameFileName(const std::string& a, const std::string& b) override {
        return files.count(a) && files.count(b) && files.at(a) == files.at(b);
    }
    void out(const std::string& text) override { outText += text; }
    void err(const std::string& text) override { errText += text; }
    bool stdinIsConsole() override { return stdinConsole; }
    bool stderrIsConsole() override { return stderrConsole; }
    bool readLine(std::string& line) override {
        if (linesRead >= static_cast<int>(answers.size())) return false;
        line = answers[linesRead++];
        return true;
    }
    void waitForKey() override { ++keyWaits; }
    bool aloneInConsole() override { return alone; }
    std::string environment(const char* name) override {
        auto it = env.find(name);
        return it == env.end() ? "" : it->second;
    }
    double seconds() override { return clock += tick; }
};

}  // namespace ppftest
