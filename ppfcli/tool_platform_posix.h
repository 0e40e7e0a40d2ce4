// The POSIX side of the tools: files through pread/pwrite, the terminal
// through isatty and termios.
#pragma once

#include <vector>

#include "ppfcli/messages.h"
#include "ppfcli/tool_platform.h"

namespace ppfcli {

class PosixFile : public ppf::File {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    bool readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                std::string& error) override;
    bool writeAt(uint64_t offset, const void* buffer, size_t count,
                 std::string& error) override;
    bool size(uint64_t& bytes, std::string& error) override;
    bool concurrentReads() const override { return true; }  // pread and fstat
    uint64_t nextDataAt(uint64_t offset) override;

    int fd() const { return fd_; }
    bool close(std::string& error);

private:
    int fd_;
};

// Opens an existing regular file or block device.
std::unique_ptr<PosixFile> openPosixFile(const std::string& name, bool writable,
                                         std::string& error);

class PosixToolPlatform : public ToolPlatform {
public:
    std::unique_ptr<ppf::File> open(const std::string& name, Access access,
                               std::string& error) override;
    bool close(std::unique_ptr<ppf::File> file, std::string& error) override;
    // The journal's and the fitting-image search's file calls.
    std::unique_ptr<ppf::File> create(const std::string& name, std::string& error) override;
    bool flush(ppf::File& file, std::string& error) override;
    bool remove(const std::string& name, std::string& error) override;
    bool syncFolderOf(const std::string& name, std::string& error) override;
    bool listFolder(const std::string& folder, std::vector<std::string>& names,
                    std::string& error) override;
    bool sameFile(ppf::File& a, ppf::File& b) override;
    std::unique_ptr<ppf::File> createTemporary(const std::string& target, std::string& name,
                                          std::string& error) override;
    bool moveOver(const std::string& from, const std::string& to, std::string& error) override;
    bool sameFileName(const std::string& a, const std::string& b) override;
    std::string howToAllowWriting(const std::string& name) override;
    void out(const std::string& text) override;
    void err(const std::string& text) override;
    bool stdinIsConsole() override;
    bool stderrIsConsole() override;
    bool readLine(std::string& line) override;
    int waitForKey() override;
    bool aloneInConsole() override { return false; }
    std::string environment(const char* name) override;
    double seconds() override;

private:
    // Standard output and error share one terminal, so one column count.
    LineWrapper wrapper_;
};

}  // namespace ppfcli
