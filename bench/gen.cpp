// Makes the benchmark's input: a sparse image whose first MiB holds data (so
// the block check has something to compare) and a PPF 3.0 patch with block
// check whose records are 200 to 255 bytes long, scattered over the image in
// runs of 1 to 8 adjacent records, in ascending order.
//
//   ppf_bench_gen IMAGE PATCH [RECORDS [IMAGE_MIB]]
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "patch_builder.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IMAGE PATCH [RECORDS [IMAGE_MIB]]\n", argv[0]);
        return 1;
    }
    const uint64_t records = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 40000;
    const uint64_t imageSize = (argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 700) << 20;
    std::mt19937_64 random(20240917);

    // The image: sparse, with one MiB of data at the start.
    ppftest::Bytes head(1 << 20);
    for (auto& b : head) b = static_cast<uint8_t>(random());
    int fd = open(argv[1], O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(imageSize)) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    writeAll(fd, head.data(), head.size(), 0);
    close(fd);

    // Runs of adjacent records, each run at a random place in its own slot.
    std::vector<uint64_t> runLengths;
    for (uint64_t left = records; left > 0;) {
        uint64_t n = std::min<uint64_t>(left, 1 + random() % 8);
        runLengths.push_back(n);
        left -= n;
    }
    const uint64_t first = head.size();
    const uint64_t slot = (imageSize - first) / runLengths.size();
    const uint64_t longestRun = 8 * 255;
    if (slot <= longestRun) {
        std::fprintf(stderr, "image too small for %llu records\n", static_cast<unsigned long long>(records));
        return 1;
    }

    ppftest::PatchBuilder builder = ppftest::PatchBuilder::v3();
    builder.description("Quillmend benchmark patch").blockFrom(head);  // BIN, no undo data
    for (size_t r = 0; r < runLengths.size(); ++r) {
        uint64_t offset = first + r * slot + random() % (slot - longestRun);
        for (uint64_t k = 0; k < runLengths[r]; ++k) {
            ppftest::Bytes data(200 + random() % 56);
            for (auto& b : data) b = static_cast<uint8_t>(random() | 1);
            builder.record(offset, data);
            offset += data.size();
        }
    }
    const ppftest::Bytes patch = builder.bytes();
    FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(patch.data(), 1, patch.size(), out) != patch.size() || std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::printf("%llu records in %zu runs, patch %zu bytes\n", static_cast<unsigned long long>(records),
                runLengths.size(), patch.size());
    return 0;
}
