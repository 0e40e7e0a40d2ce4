#include "ppfcli/tool_platform_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ppfcli {

using ppf::File;

namespace {

std::string reason(int code) { return std::strerror(code); }

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

PosixFile::~PosixFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool PosixFile::readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                       std::string& error) {
    got = 0;
    if (offset > static_cast<uint64_t>(INT64_MAX)) return true;
    if (count > SSIZE_MAX) count = SSIZE_MAX;
    for (;;) {
        ssize_t n = ::pread(fd_, buffer, count, static_cast<off_t>(offset));
        if (n >= 0) {
            got = static_cast<size_t>(n);
            return true;
        }
        if (errno != EINTR) {
            error = reason(errno);
            return false;
        }
    }
}

bool PosixFile::writeAt(uint64_t offset, const void* buffer, size_t count,
                        std::string& error) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        if (offset + done > static_cast<uint64_t>(INT64_MAX)) {
            error = reason(EFBIG);
            return false;
        }
        ssize_t n = ::pwrite(fd_, in + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = reason(errno);
            return false;
        }
        if (n == 0) {
            error = reason(ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool PosixFile::size(uint64_t& bytes, std::string& error) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        error = reason(errno);
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        bytes = static_cast<uint64_t>(st.st_size);
        return true;
    }
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) {
        error = reason(errno);
        return false;
    }
    bytes = static_cast<uint64_t>(end);
    return true;
}

uint64_t PosixFile::nextDataAt(uint64_t offset) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return offset;
#if QM_HAVE_SEEK_DATA  // else no holes are known: all of it may be data
    const off_t next = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (next >= 0) return static_cast<uint64_t>(next);
    // ENXIO: nothing but a hole up to the end.
    struct stat st;
    if (errno == ENXIO && ::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) > offset)
        return static_cast<uint64_t>(st.st_size);
#endif
    return offset;
}

bool PosixFile::close(std::string& error) {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) {
        error = reason(errno);
        return false;
    }
    return true;
}

std::unique_ptr<PosixFile> openPosixFile(const std::string& name, bool writable,
                                         std::string& error) {
    int fd = ::open(name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        error = reason(errno);
        // Opening a folder for writing fails with EISDIR; for reading it
        // succeeds and is caught below.
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        error = reason(errno);
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PosixFile>(fd);
}

std::unique_ptr<File> PosixToolPlatform::open(const std::string& name, Access access,
                                          std::string& error) {
    return openPosixFile(name, access == Access::ReadWrite, error);
}

bool PosixToolPlatform::close(std::unique_ptr<File> file, std::string& error) {
    auto* posix = dynamic_cast<PosixFile*>(file.get());
    return posix ? posix->close(error) : true;
}

// The journal's and the fitting-image search's file calls.
std::unique_ptr<File> PosixToolPlatform::create(const std::string& name, std::string& error) {
    int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = reason(errno);
        return nullptr;
    }
    return std::make_unique<PosixFile>(fd);
}

bool PosixToolPlatform::flush(File& file, std::string& error) {
    auto* posix = dynamic_cast<PosixFile*>(&file);
    if (!posix) return true;
    while (::fsync(posix->fd()) != 0) {
        if (errno == EINTR) continue;
        error = reason(errno);
        return false;
    }
    return true;
}

bool PosixToolPlatform::remove(const std::string& name, std::string& error) {
    if (::unlink(name.c_str()) == 0) return true;
    error = reason(errno);
    return false;
}

bool PosixToolPlatform::syncFolderOf(const std::string& name, std::string& error) {
    const size_t slash = name.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = reason(errno);
        return false;
    }
    int result;
    while ((result = ::fsync(fd)) != 0 && errno == EINTR) {
    }
    // Some file systems cannot sync a folder; their entries are durable anyway.
    const bool ok = result == 0 || errno == EINVAL || errno == EROFS;
    if (!ok) error = reason(errno);
    ::close(fd);
    return ok;
}

bool PosixToolPlatform::listFolder(const std::string& folder, std::vector<std::string>& names,
                               std::string& error) {
    names.clear();
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) {
        error = reason(errno);
        return false;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return true;
}

bool PosixToolPlatform::sameFile(File& a, File& b) {
    auto* pa = dynamic_cast<PosixFile*>(&a);
    auto* pb = dynamic_cast<PosixFile*>(&b);
    struct stat sa, sb;
    if (!pa || !pb || ::fstat(pa->fd(), &sa) != 0 || ::fstat(pb->fd(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Writing a file whole: a temporary file beside the target, renamed over it.

std::unique_ptr<File> PosixToolPlatform::createTemporary(const std::string& target, std::string& name,
                                                     std::string& error) {
    std::string pattern = target + ".XXXXXX";
#if QM_HAVE_MKOSTEMP
    int fd = ::mkostemp(&pattern[0], O_CLOEXEC);
#else
    int fd = ::mkstemp(&pattern[0]);
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
    if (fd < 0) {
        error = reason(errno);
        return nullptr;
    }
    // mkostemp makes the file private; give it the mode a new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    name = pattern;
    return std::make_unique<PosixFile>(fd);
}

bool PosixToolPlatform::moveOver(const std::string& from, const std::string& to, std::string& error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = reason(errno);
    return false;
}


bool PosixToolPlatform::sameFileName(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string PosixToolPlatform::howToAllowWriting(const std::string& name) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    // Only the owner's missing write bit is ours to clear; root writes anyway.
    if (st.st_uid != ::geteuid() || (st.st_mode & S_IWUSR)) return "";
    return "chmod u+w " + quote(name);
}

namespace {

// The terminal's width, or 0 when `fd` is no terminal.
size_t terminalWidth(int fd) {
    struct winsize size;
    if (::isatty(fd) != 1 || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace

void PosixToolPlatform::out(const std::string& text) {
    writeAll(STDOUT_FILENO, wrapper_.wrap(text, terminalWidth(STDOUT_FILENO)));
}

void PosixToolPlatform::err(const std::string& text) {
    writeAll(STDERR_FILENO, wrapper_.wrap(text, terminalWidth(STDERR_FILENO)));
}

bool PosixToolPlatform::stdinIsConsole() { return ::isatty(STDIN_FILENO) == 1; }

bool PosixToolPlatform::stderrIsConsole() { return ::isatty(STDERR_FILENO) == 1; }

bool PosixToolPlatform::readLine(std::string& line) {
    line.clear();
    char c;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return !line.empty();
        if (c == '\n') return true;
        line += c;
    }
}

int PosixToolPlatform::waitForKey() {
    struct termios saved;
    const bool raw = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (raw) {
        struct termios t = saved;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    char c = 0;
    ssize_t n;
    while ((n = ::read(STDIN_FILENO, &c, 1)) < 0 && errno == EINTR) {
    }
    if (raw) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return n == 1 ? static_cast<unsigned char>(c) : 0;
}

std::string PosixToolPlatform::environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

double PosixToolPlatform::seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace ppfcli
