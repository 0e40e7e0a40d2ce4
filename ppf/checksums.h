// Checksums of images and patches: CRC-32 here, MD5 and SHA-1 through a
// Digests provider that each platform backs with its own cryptography
// library, so the portable code carries no hash of that kind itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ppf/ppf_file.h"

namespace ppf {

// The CRC-32 of zip files and of the usual checksum lists (polynomial
// 0x04C11DB7 reflected, start and final inversion all ones), fed in pieces.
class Crc32 {
public:
    void update(const void* data, size_t count);
    uint32_t value() const { return ~state_; }

private:
    uint32_t state_ = 0xFFFFFFFFu;
};

enum class DigestKind { Md5, Sha1 };

// 16 for MD5, 20 for SHA-1.
size_t digestSize(DigestKind kind);
const char* digestName(DigestKind kind);

// One digest being computed.
class Digest {
public:
    virtual ~Digest() = default;
    virtual void update(const void* data, size_t count) = 0;
    // The digest of everything fed in; digestSize bytes. Call once.
    virtual std::vector<uint8_t> finish() = 0;
};

// Makes digests: the platform's cryptography library behind it.
class Digests {
public:
    virtual ~Digests() = default;
    // Null, with a reason, when the platform cannot compute `kind`.
    virtual std::unique_ptr<Digest> start(DigestKind kind, std::string& error) = 0;
};

// Lowercase hex, as checksum lists write digests.
std::string hexText(const std::vector<uint8_t>& bytes);

struct FileSums {
    uint32_t crc32 = 0;
    std::vector<uint8_t> md5;   // empty without a provider
    std::vector<uint8_t> sha1;  // empty without a provider
    uint64_t bytes = 0;
};

// Reads the whole file once in 1 MiB pieces and computes its CRC-32 and,
// with `digests`, its MD5 and SHA-1. `done` (may be null) is called after
// each piece with the bytes read so far.
bool sumFile(File& file, Digests* digests, FileSums& sums, std::string& error,
             void (*done)(uint64_t bytes, void* context) = nullptr, void* context = nullptr);

}  // namespace ppf
