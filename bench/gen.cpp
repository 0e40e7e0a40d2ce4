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

namespace {

void put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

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
    std::vector<uint8_t> head(1 << 20);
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

    std::vector<uint8_t> patch;
    patch.insert(patch.end(), {'P', 'P', 'F', '3', '0', 2});
    const char description[] = "Quillmend benchmark patch";
    for (size_t i = 0; i < 50; ++i) patch.push_back(i < sizeof description - 1 ? description[i] : ' ');
    patch.insert(patch.end(), {0, 1, 0, 0});  // BIN, block check, no undo data
    patch.insert(patch.end(), head.begin() + 0x9320, head.begin() + 0x9320 + 1024);
    for (size_t r = 0; r < runLengths.size(); ++r) {
        uint64_t offset = first + r * slot + random() % (slot - longestRun);
        for (uint64_t k = 0; k < runLengths[r]; ++k) {
            const uint32_t length = 200 + random() % 56;
            put(patch, offset, 8);
            patch.push_back(static_cast<uint8_t>(length));
            for (uint32_t i = 0; i < length; ++i) patch.push_back(static_cast<uint8_t>(random() | 1));
            offset += length;
        }
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(patch.data(), 1, patch.size(), out) != patch.size() || std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::printf("%llu records in %zu runs, patch %zu bytes\n", static_cast<unsigned long long>(records),
                runLengths.size(), patch.size());
    return 0;
}
