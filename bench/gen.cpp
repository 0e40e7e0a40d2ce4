// Makes the benchmark's input: a sparse image whose first MiB holds data (so
// the block check has something to compare) and a PPF 3.0 patch with block
// check whose records are 200 to 255 bytes long, scattered over the image in
// runs of 1 to 8 adjacent records, in ascending order.
//
//   ppf_bench_gen IMAGE PATCH [RECORDS [IMAGE_MIB [raw]]]
//
// With "raw" the image is written whole instead: raw Mode 2 Form 1 sectors
// of random data whose EDC and parity match, for the CD sector figures.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "patch_builder.h"
#include "ppf/sector.h"

namespace {

void writeAll(int fd, const uint8_t* data, size_t size, off_t at) {
    while (size > 0) {
        ssize_t n = pwrite(fd, data, size, at);
        if (n <= 0) {
            std::perror("pwrite");
            std::exit(1);
        }
        data += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
}

// One raw Mode 2 Form 1 sector of random data at absolute sector `address`,
// with its EDC and parity.
void fillRawSector(uint8_t* s, uint64_t address, std::mt19937_64& random) {
    const size_t S = ppf::cd::kSectorSize;
    for (size_t j = 0; j < S; j += 8) {
        const uint64_t v = random();
        std::memcpy(s + j, &v, std::min<size_t>(8, S - j));
    }
    const uint64_t a = address;
    const uint8_t head16[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                                static_cast<uint8_t>((a / 4500) / 10 * 16 + (a / 4500) % 10),
                                static_cast<uint8_t>((a / 75 % 60) / 10 * 16 + (a / 75 % 60) % 10),
                                static_cast<uint8_t>((a % 75) / 10 * 16 + (a % 75) % 10), 2};
    std::memcpy(s, head16, 16);
    const uint8_t sub[8] = {0, 0, 8, 0, 0, 0, 8, 0};
    std::memcpy(s + 16, sub, 8);
    ppf::cd::recompute(s);
}

// The whole image as raw sectors; `head` then holds its first MiB.
bool writeRawImage(int fd, uint64_t imageSize, ppftest::Bytes& head, std::mt19937_64& random) {
    constexpr size_t kChunk = 512;
    const size_t S = ppf::cd::kSectorSize;
    ppftest::Bytes chunk(kChunk * S);
    for (uint64_t n = 0; n * S < imageSize; n += kChunk) {
        const uint64_t count = std::min<uint64_t>(kChunk, imageSize / S - n);
        for (uint64_t i = 0; i < count; ++i) fillRawSector(chunk.data() + i * S, n + i + 150, random);
        if (count == 0) break;
        writeAll(fd, chunk.data(), count * S, static_cast<off_t>(n * S));
    }
    if (pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) {
        std::perror("pread");
        return false;
    }
    return true;
}

// The image: sparse, with `head` at the start; or raw sectors.
bool writeImage(const char* name, uint64_t imageSize, bool raw, ppftest::Bytes& head,
                std::mt19937_64& random) {
    int fd = open(name, O_CREAT | O_TRUNC | O_RDWR, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(imageSize)) != 0) {
        std::perror(name);
        return false;
    }
    if (raw) {
        if (!writeRawImage(fd, imageSize, head, random)) return false;
    } else {
        writeAll(fd, head.data(), head.size(), 0);
    }
    close(fd);
    return true;
}

// The lengths of the runs of adjacent records, 1 to 8 each.
std::vector<uint64_t> runLengthsFor(uint64_t records, std::mt19937_64& random) {
    std::vector<uint64_t> runLengths;
    for (uint64_t left = records; left > 0;) {
        uint64_t n = std::min<uint64_t>(left, 1 + random() % 8);
        runLengths.push_back(n);
        left -= n;
    }
    return runLengths;
}

// The patch: each run at a random place in its own slot past the head.
// Each record is SHORTEST to LONGEST bytes long.
ppftest::Bytes makePatch(const ppftest::Bytes& head, uint64_t slot, uint64_t longestRun,
                         const std::vector<uint64_t>& runLengths, uint64_t shortest, uint64_t longest,
                         std::mt19937_64& random) {
    const uint64_t first = head.size();
    ppftest::PatchBuilder builder = ppftest::PatchBuilder::v3();
    builder.description("Quillmend benchmark patch").blockFrom(head);  // BIN, no undo data
    for (size_t r = 0; r < runLengths.size(); ++r) {
        uint64_t offset = first + r * slot + random() % (slot - longestRun);
        for (uint64_t k = 0; k < runLengths[r]; ++k) {
            ppftest::Bytes data(shortest + random() % (longest - shortest + 1));
            for (auto& b : data) b = static_cast<uint8_t>(random() | 1);
            builder.record(offset, data);
            offset += data.size();
        }
    }
    return builder.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IMAGE PATCH [RECORDS [IMAGE_MIB [sparse|raw [SHORTEST LONGEST]]]]\n",
                     argv[0]);
        return 1;
    }
    const uint64_t records = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 40000;
    const uint64_t imageSize = (argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 700) << 20;
    const bool raw = argc > 5 && std::string(argv[5]) == "raw";
    const uint64_t shortest = argc > 7 ? std::strtoull(argv[6], nullptr, 10) : 200;
    const uint64_t longest = argc > 7 ? std::strtoull(argv[7], nullptr, 10) : 255;
    if (shortest < 1 || longest < shortest || longest > 255) {
        std::fprintf(stderr, "record lengths must be 1 <= SHORTEST <= LONGEST <= 255\n");
        return 1;
    }
    std::mt19937_64 random(20240917);

    ppftest::Bytes head(1 << 20);
    for (auto& b : head) b = static_cast<uint8_t>(random());
    if (!writeImage(argv[1], imageSize, raw, head, random)) return 1;

    const std::vector<uint64_t> runLengths = runLengthsFor(records, random);
    const uint64_t slot = (imageSize - head.size()) / runLengths.size();
    const uint64_t longestRun = 8 * longest;
    if (slot <= longestRun) {
        std::fprintf(stderr, "image too small for %llu records\n", static_cast<unsigned long long>(records));
        return 1;
    }
    const ppftest::Bytes patch = makePatch(head, slot, longestRun, runLengths, shortest, longest, random);
    FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(patch.data(), 1, patch.size(), out) != patch.size() || std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::printf("%llu records in %zu runs, patch %zu bytes\n", static_cast<unsigned long long>(records),
                runLengths.size(), patch.size());
    return 0;
}
