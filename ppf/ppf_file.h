// The small file interface the patch logic works through: read and write at a
// 64-bit offset, and the size. The platform layer implements it on real files,
// the tests implement it in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ppf {

class File {
public:
    virtual ~File() = default;
    // Reads up to `count` bytes at `offset` into `buffer`; `got` receives the
    // number read, which is smaller than `count` only at the end of the file
    // (or on a short read the caller repeats). Returns false on an error and
    // describes it in `error`.
    virtual bool readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                        std::string& error) = 0;
    // Writes all `count` bytes at `offset`; a write past the end grows the file
    // (a gap reads as zeros). Returns false on an error.
    virtual bool writeAt(uint64_t offset, const void* buffer, size_t count,
                         std::string& error) = 0;
    virtual bool size(uint64_t& bytes, std::string& error) = 0;
    // Whether readAt and size may be called from several threads at once.
    virtual bool concurrentReads() const { return false; }
    // The first offset at or after `offset` where the file may hold anything
    // but zeros: the end of a hole of a sparse file, or `offset` itself
    // where nothing is known. Readers may skip the zeros before it.
    virtual uint64_t nextDataAt(uint64_t offset) { return offset; }
};

// Which file a handle is open on, however it was named: the device and inode
// (POSIX) or the volume serial and file index (Windows). Zero where unknown.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    uint32_t links = 0;  // how many names the file has; 0 where unknown
    bool known() const { return volume != 0 || index != 0; }
    bool operator==(const FileIdentity& o) const { return volume == o.volume && index == o.index; }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// An exclusive or shared hold on a file against other runs of the tools,
// given up when this object goes.
class FileLock {
public:
    virtual ~FileLock() = default;
};

// The file system as the library sees it: opening files, and the few calls
// the journal of a run and the search for a fitting image need. The platform
// layers implement it on the real file system, the tests in memory.
class FileSystem {
public:
    enum class Access { Read, ReadWrite };
    virtual ~FileSystem() = default;

    // Opens an existing file; on failure returns null and a reason.
    virtual std::unique_ptr<File> open(const std::string& name, Access access,
                                       std::string& error) = 0;
    // Creates a new file for reading and writing; fails when `name` exists.
    virtual std::unique_ptr<File> create(const std::string& name, std::string& error) = 0;
    // Makes what was written to `file` durable: it survives a power cut.
    virtual bool flush(File& file, std::string& error) = 0;
    virtual bool remove(const std::string& name, std::string& error) = 0;
    // Makes the creation or removal of `name` durable (the folder's entry).
    virtual bool syncFolderOf(const std::string& name, std::string& error) = 0;
    // The names of the entries of `folder` ("" is the current folder), without
    // "." and "..".
    virtual bool listFolder(const std::string& folder, std::vector<std::string>& names,
                            std::string& error) = 0;

    // What is at `name`, without following a symbolic link there and without
    // opening it: nothing, a regular file, or anything else (a folder, a
    // link, a FIFO, a device).
    enum class Entry { None, File, Other };
    virtual Entry entryAt(const std::string& name) {
        std::string ignored;
        return open(name, Access::Read, ignored) ? Entry::File : Entry::None;
    }
    // The name a file is stored under: `name`, or where the symbolic links
    // that `name` ends in lead (not across folders it passes through, which
    // hold the same entries under either name).
    virtual std::string storedName(const std::string& name) { return name; }
    virtual bool identify(File& file, FileIdentity& identity, std::string& error) {
        identity = FileIdentity{};
        (void)file;
        (void)error;
        return true;
    }
    // Takes a hold on the file `file` is open on; the hold lasts until the
    // returned object goes, whatever becomes of `file`. Null with `busy` set
    // when another process holds it in a conflicting way, null with `busy`
    // clear (and a reason) on an error.
    virtual std::unique_ptr<FileLock> lock(File& file, const std::string& name, bool exclusive,
                                           bool& busy, std::string& error) {
        (void)file;
        (void)name;
        (void)exclusive;
        (void)error;
        busy = false;
        return std::make_unique<FileLock>();
    }
    // Sets aside room on the disk for `length` bytes of `file` at `offset`, so
    // that writing them cannot fail for want of space; false with a reason
    // when there is none. Where the system cannot set room aside, true.
    virtual bool reserve(File& file, uint64_t offset, uint64_t length, std::string& error) {
        (void)file;
        (void)offset;
        (void)length;
        (void)error;
        return true;
    }
    // Sets the size of `file` (a gap reads as zeros); false with a reason when
    // the file system cannot hold that size or has no room.
    virtual bool resize(File& file, uint64_t size, std::string& error) {
        uint64_t now = 0;
        if (!file.size(now, error)) return false;
        if (size < now) {
            error = "cannot shrink the file";
            return false;
        }
        const uint8_t zero = 0;
        return size == now || file.writeAt(size - 1, &zero, 1, error);
    }
};

// The longest name one folder entry may have on the file systems the tools
// run on, in bytes of UTF-8 (Windows counts UTF-16 units, never more).
constexpr size_t kMaxEntryName = 255;

// `path` with `suffix` appended, as the name of a file beside it. Where the
// last part would pass kMaxEntryName, it is cut short (at a character's
// start) and a hash of the whole part keeps it apart from other names cut
// alike: "Long name...~0123456789abcdef" + suffix.
std::string nameBeside(const std::string& path, const std::string& suffix);

// Reads exactly `count` bytes unless the file ends first: loops over short
// reads; `got` is less than `count` only at the end of the file.
bool readFully(File& file, uint64_t offset, void* buffer, size_t count, size_t& got,
               std::string& error);

}  // namespace ppf
