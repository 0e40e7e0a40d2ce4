#include "ppfcli/tool_platform_posix.h"

#include "ppfcli/file_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if QM_HAVE_FICLONE
#include <linux/fs.h>
#endif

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

// What the stop handlers do, kept where a signal handler may read it: the
// temporary file to remove and the line to print. Each is cleared (its
// length set to 0) before it changes, so a handler sees it whole or not.
namespace stop {

constexpr size_t kRoom = 4096;
char temporary[kRoom];
volatile sig_atomic_t temporaryLength = 0;
char line[kRoom];
volatile sig_atomic_t lineLength = 0;
volatile sig_atomic_t progressWidth = 0;

void keep(char* buffer, volatile sig_atomic_t& length, const std::string& text) {
    length = 0;
    if (text.empty() || text.size() >= kRoom) return;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    length = static_cast<sig_atomic_t>(text.size());
}

void writeRaw(const char* text, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(STDERR_FILENO, text, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        count -= static_cast<size_t>(n);
    }
}

void handler(int signal) {
    const int saved = errno;
    if (temporaryLength > 0) ::unlink(temporary);
    if (lineLength > 0) {
        ::signal(SIGPIPE, SIG_IGN);  // a closed terminal or pipe: nothing to say it on
        if (progressWidth > 0) {
            static const char blanks[] = "                                                                ";
            writeRaw("\r", 1);
            for (sig_atomic_t left = progressWidth; left > 0; left -= 64)
                writeRaw(blanks, left < 64 ? static_cast<size_t>(left) : 64);
            writeRaw("\r", 1);
        }
        writeRaw(line, static_cast<size_t>(lineLength));
    }
    errno = saved;
    // Ends as the signal would have ended it: the status says which one.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void install() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        for (int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace stop

// A file's folder ("." for a bare name).
std::string folderOf(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

const char* notRegular(mode_t mode) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (S_ISFIFO(mode)) return "it is a FIFO, not a regular file";
    if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
    if (S_ISCHR(mode)) return "it is a device, not a regular file";
    return "it is not a regular file";
}

class PosixLock : public ppf::FileLock {
public:
    explicit PosixLock(int fd) : fd_(fd) {}
    ~PosixLock() override { ::close(fd_); }

private:
    int fd_;
};

}  // namespace

PosixToolPlatform::PosixToolPlatform() { stop::install(); }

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
    // O_NONBLOCK: a FIFO opens at once, to be refused below, rather than
    // waiting for a writer; it is cleared again for a file.
    int fd = ::open(name.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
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
        error = notRegular(st.st_mode);
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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
    const std::string folder = folderOf(name);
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

namespace {

// A new file beside `target` under a name of its own (TARGET.XXXXXX, cut
// short where that would be too long), open for writing, or -1.
int createNamedBeside(const std::string& target, std::string& name) {
    std::string pattern = ppf::nameBeside(target, ".XXXXXX");
#if QM_HAVE_MKOSTEMP
    int fd = ::mkostemp(&pattern[0], O_CLOEXEC);
#else
    int fd = ::mkstemp(&pattern[0]);
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
    if (fd < 0) return -1;
    // mkostemp makes the file private; give it the mode a new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    name = pattern;
    return fd;
}

// Links the unnamed file `fd` into the folder under a new name beside
// `target`; false with errno set.
bool linkBeside(int fd, const std::string& target, std::string& name) {
#if QM_HAVE_O_TMPFILE
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = ppf::nameBeside(target, ".XXXXXX");
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        uint64_t r = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                     static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     static_cast<uint64_t>(attempt) * 0xC2B2AE3D27D4EB4Full;
        for (size_t i = candidate.size() - 6; i < candidate.size(); ++i, r /= 36) candidate[i] = kChars[r % 36];
        // Named from here on: the stop handler removes it.
        stop::keep(stop::temporary, stop::temporaryLength, candidate);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            name = candidate;
            return true;
        }
        stop::temporaryLength = 0;
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
#else
    (void)fd;
    (void)target;
    (void)name;
    errno = ENOTSUP;
#endif
    return false;
}

}  // namespace

std::unique_ptr<File> PosixToolPlatform::createTemporary(const std::string& target, std::string& name,
                                                     std::string& error) {
    name.clear();
#if QM_HAVE_O_TMPFILE
    // Unnamed until committed: nothing is left behind, even after SIGKILL.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // (It is named at the end through /proc/self/fd, so only where that exists.)
    int unnamed = ::access("/proc/self/fd", X_OK) != 0
                      ? -1
                      : ::open(folderOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666 & ~mask);
    if (unnamed >= 0) return std::make_unique<PosixFile>(unnamed);
    // Not every file system has unnamed files: a named one then.
#endif
    std::string made;
    int fd = createNamedBeside(target, made);
    if (fd < 0) {
        error = reason(errno);
        return nullptr;
    }
    stop::keep(stop::temporary, stop::temporaryLength, made);
    name = made;
    return std::make_unique<PosixFile>(fd);
}

bool PosixToolPlatform::commitTemporary(std::unique_ptr<File> file, const std::string& name,
                                        const std::string& target, std::string& error) {
    auto* posix = dynamic_cast<PosixFile*>(file.get());
    if (!posix) {
        error = reason(EBADF);
        return false;
    }
    std::string named = name;
    bool ok = flush(*posix, error);
    if (ok && named.empty() && !linkBeside(posix->fd(), target, named)) {
        error = reason(errno);
        ok = false;
    }
    std::string closeError;
    if (!posix->close(closeError) && ok) {
        error = closeError;
        ok = false;
    }
    ok = ok && moveOver(named, target, error);
    if (!ok && !named.empty()) ::unlink(named.c_str());
    stop::temporaryLength = 0;
    return ok && syncFolderOf(target, error);
}

void PosixToolPlatform::discardTemporary(std::unique_ptr<File> file, const std::string& name) {
    file.reset();
    if (!name.empty()) ::unlink(name.c_str());
    stop::temporaryLength = 0;
}

bool PosixToolPlatform::moveOver(const std::string& from, const std::string& to, std::string& error) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = reason(errno);
    return false;
}


PosixToolPlatform::Entry PosixToolPlatform::entryAt(const std::string& name) {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? Entry::None : Entry::Other;
    return S_ISREG(st.st_mode) ? Entry::File : Entry::Other;
}

std::string PosixToolPlatform::storedName(const std::string& name) {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    char* real = ::realpath(name.c_str(), nullptr);
    if (!real) return name;
    std::string out = real;
    std::free(real);
    return out;
}

bool PosixToolPlatform::identify(File& file, ppf::FileIdentity& identity, std::string& error) {
    identity = ppf::FileIdentity{};
    auto* posix = dynamic_cast<PosixFile*>(&file);
    struct stat st;
    if (!posix) return true;
    if (::fstat(posix->fd(), &st) != 0) {
        error = reason(errno);
        return false;
    }
    identity.volume = static_cast<uint64_t>(st.st_dev);
    identity.index = static_cast<uint64_t>(st.st_ino);
    identity.links = static_cast<uint32_t>(st.st_nlink);
    return true;
}

// flock: the hold belongs to the open file, so every run that opens the
// image, through whatever name, sees it, and closing the image's own
// handle does not end it.
std::unique_ptr<ppf::FileLock> PosixToolPlatform::lock(File& file, const std::string&, bool exclusive,
                                                       bool& busy, std::string& error) {
    busy = false;
    auto* posix = dynamic_cast<PosixFile*>(&file);
    if (!posix) return std::make_unique<ppf::FileLock>();
    const int fd = ::fcntl(posix->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        error = reason(errno);
        return nullptr;
    }
    int result;
    while ((result = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result == 0) return std::make_unique<PosixLock>(fd);
    busy = errno == EWOULDBLOCK || errno == EAGAIN;
    error = reason(errno);
    ::close(fd);
    return nullptr;
}

bool PosixToolPlatform::resize(File& file, uint64_t size, std::string& error) {
    auto* posix = dynamic_cast<PosixFile*>(&file);
    if (!posix) return ToolPlatform::resize(file, size, error);
    if (size > static_cast<uint64_t>(INT64_MAX)) {
        error = reason(EFBIG);
        return false;
    }
    while (::ftruncate(posix->fd(), static_cast<off_t>(size)) != 0) {
        if (errno == EINTR) continue;
        error = reason(errno);
        return false;
    }
    return true;
}

// fallocate sets the blocks aside without writing them; the file's holes
// elsewhere stay holes.
bool PosixToolPlatform::reserve(File& file, uint64_t offset, uint64_t length, std::string& error) {
#if QM_HAVE_FALLOCATE
    auto* posix = dynamic_cast<PosixFile*>(&file);
    if (!posix || length == 0 || offset + length > static_cast<uint64_t>(INT64_MAX)) return true;
    while (::fallocate(posix->fd(), 0, static_cast<off_t>(offset),
                       static_cast<off_t>(length)) != 0) {
        if (errno == EINTR) continue;
        // A file system without it: the writes find out.
        if (errno == EOPNOTSUPP || errno == ENOSYS) return true;
        error = reason(errno);
        return false;
    }
#else
    (void)file;
    (void)offset;
    (void)length;
    (void)error;
#endif
    return true;
}

void PosixToolPlatform::setStopLine(const std::string& line) { stop::keep(stop::line, stop::lineLength, line); }

void PosixToolPlatform::progressShown(size_t width) {
    stop::progressWidth = static_cast<sig_atomic_t>(width);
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

// Copying a file: a clone, the kernel's copy, or reading and writing.

namespace {

// The next run of data at or after `offset`, [start, end), below `size`;
// false when only holes are left. Without SEEK_DATA all of it is data.
bool nextDataRun(int fd, off_t offset, off_t size, off_t& start, off_t& end) {
    start = offset;
    end = size;
#if QM_HAVE_SEEK_DATA
    const off_t data = ::lseek(fd, offset, SEEK_DATA);
    if (data < 0) return errno != ENXIO && offset < size;  // ENXIO: holes to the end
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    start = data;
    end = hole < 0 || hole > size ? size : hole;
#else
    (void)fd;
#endif
    return start < size;
}

#if QM_HAVE_COPY_FILE_RANGE
// Whether copy_file_range cannot copy between these files at all (another
// file system, an old kernel, a file system without it): read and write then.
bool kernelCopyUnsupported(int code) {
    return code == EXDEV || code == ENOSYS || code == EINVAL || code == EOPNOTSUPP ||
           code == ENOTSUP || code == EBADF;
}
#endif

// Copies [start, end) of `in` to the same place in `out`.
bool copyRun(PosixFile& in, PosixFile& out, off_t start, off_t end, bool& inKernel,
             std::string& error) {
    std::vector<uint8_t> buffer;
    while (start < end) {
        const size_t want = static_cast<size_t>(std::min<off_t>(end - start, 1 << 20));
        ssize_t n = -1;
#if QM_HAVE_COPY_FILE_RANGE
        if (inKernel) {
            off_t from = start, to = start;
            n = ::copy_file_range(in.fd(), &from, out.fd(), &to, want, 0);
            if (n < 0 && kernelCopyUnsupported(errno)) {
                inKernel = false;
                continue;
            }
        }
#else
        inKernel = false;
#endif
        if (!inKernel) {
            buffer.resize(1 << 20);
            // (Where no holes are known, blocks of zeros are left out instead.)
            n = ::pread(in.fd(), buffer.data(), want, start);
            if (n > 0 && !writeLeavingOutZeros(out, static_cast<uint64_t>(start), buffer.data(),
                                               static_cast<size_t>(n), error))
                return false;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = reason(errno);
            return false;
        }
        if (n == 0) {
            error = "the image became shorter while it was copied";
            return false;
        }
        start += n;
    }
    return true;
}

}  // namespace

bool PosixToolPlatform::copyContents(File& from, File& to, std::string& error) {
    auto* in = dynamic_cast<PosixFile*>(&from);
    auto* out = dynamic_cast<PosixFile*>(&to);
    if (!in || !out) return ToolPlatform::copyContents(from, to, error);
    struct stat st;
    if (::fstat(in->fd(), &st) != 0) {
        error = reason(errno);
        return false;
    }
#if QM_HAVE_FICLONE
    // The whole file at once, holes and size included.
    if (::ioctl(out->fd(), FICLONE, in->fd()) == 0) return true;
#endif
    bool inKernel = true;
    off_t start = 0, end = 0;
    for (off_t at = 0; nextDataRun(in->fd(), at, st.st_size, start, end); at = end)
        if (!copyRun(*in, *out, start, end, inKernel, error)) return false;
    return resize(to, static_cast<uint64_t>(st.st_size), error);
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
