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
};

// Reads exactly `count` bytes unless the file ends first: loops over short
// reads; `got` is less than `count` only at the end of the file.
bool readFully(File& file, uint64_t offset, void* buffer, size_t count, size_t& got,
               std::string& error);

}  // namespace ppf
