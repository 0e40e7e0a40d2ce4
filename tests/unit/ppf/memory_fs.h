// A file system in memory for the library's tests: named MemoryFiles that
// stay owned by the file system, so a test can look at them after the code
// under test has closed its handles.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ppf/ppf_file.h"
#include "memory_file.h"

namespace ppf::test {

class MemoryFileSystem : public FileSystem {
public:
    MemoryFile& add(const std::string& name, std::vector<uint8_t> bytes = {}) {
        files_[name] = std::make_shared<MemoryFile>(std::move(bytes));
        return *files_[name];
    }
    MemoryFile& add(const std::string& name, const std::string& text) {
        return add(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    MemoryFile* find(const std::string& name) {
        auto it = files_.find(name);
        return it == files_.end() ? nullptr : it->second.get();
    }
    // The names open was called with, in order.
    const std::vector<std::string>& opened() const { return opened_; }

    std::unique_ptr<File> open(const std::string& name, Access, std::string& error) override {
        opened_.push_back(name);
        auto it = files_.find(name);
        if (it == files_.end()) {
            error = "no such file";
            return nullptr;
        }
        return std::make_unique<Handle>(it->second);
    }
    std::unique_ptr<File> create(const std::string& name, std::string& error) override {
        if (files_.count(name)) {
            error = "file exists";
            return nullptr;
        }
        add(name);
        return open(name, Access::ReadWrite, error);
    }
    bool flush(File&, std::string&) override { return true; }
    bool remove(const std::string& name, std::string& error) override {
        if (files_.erase(name) == 0) {
            error = "no such file";
            return false;
        }
        return true;
    }
    bool syncFolderOf(const std::string&, std::string&) override { return true; }
    bool listFolder(const std::string&, std::vector<std::string>& names,
                    std::string&) override {
        names.clear();
        for (const auto& entry : files_) names.push_back(entry.first);
        return true;
    }

private:
    // A handle on a shared file: reads and writes go to the file itself.
    class Handle : public File {
    public:
        explicit Handle(std::shared_ptr<MemoryFile> file) : file_(std::move(file)) {}
        bool readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                    std::string& error) override {
            return file_->readAt(offset, buffer, count, got, error);
        }
        bool writeAt(uint64_t offset, const void* buffer, size_t count,
                     std::string& error) override {
            return file_->writeAt(offset, buffer, count, error);
        }
        bool size(uint64_t& bytes, std::string& error) override {
            return file_->size(bytes, error);
        }

    private:
        std::shared_ptr<MemoryFile> file_;
    };

    std::map<std::string, std::shared_ptr<MemoryFile>> files_;
    std::vector<std::string> opened_;
};

}  // namespace ppf::test
