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

// Opens an existing regular file or block device; refuses anything else
// (a FIFO, a socket, a character device, a folder) without waiting on it.
std::unique_ptr<PosixFile> openPosixFile(const std::string& name, bool writable,
                                         std::string& error);

class PosixToolPlatform : public ToolPlatform {
public:
    // Installs the stop handlers (SIGINT, SIGTERM, SIGHUP, where they are not
    // ignored): they remove an uncommitted temporary file and print the stop
    // line. Async-signal-safe; their state is the process's.
    PosixToolPlatform();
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
    bool commitTemporary(std::unique_ptr<ppf::File> file, const std::string& name,
                         const std::string& target, std::string& error) override;
    void discardTemporary(std::unique_ptr<ppf::File> file, const std::string& name) override;
    Entry entryAt(const std::string& name) override;
    std::string storedName(const std::string& name) override;
    bool identify(ppf::File& file, ppf::FileIdentity& identity, std::string& error) override;
    std::unique_ptr<ppf::FileLock> lock(ppf::File& file, const std::string& name, bool exclusive,
                                        bool& busy, std::string& error) override;
    bool resize(ppf::File& file, uint64_t size, std::string& error) override;
    bool reserve(ppf::File& file, uint64_t offset, uint64_t length, std::string& error) override;
    void setStopLine(const std::string& line) override;
    void progressShown(size_t width) override;
    bool sameFileName(const std::string& a, const std::string& b) override;
    std::string howToAllowWriting(const std::string& name) override;
    // A clone (FICLONE), else copy_file_range over the data between the
    // holes (SEEK_DATA, SEEK_HOLE), else pread and pwrite.
    bool copyContents(ppf::File& from, ppf::File& to, std::string& error) override;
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
