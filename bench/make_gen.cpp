// Makes the patch-making benchmark's pair: ORIGINAL, IMAGE_MIB MiB of
// non-zero pseudo-random bytes, and MODIFIED, the same with STRETCHES
// stretches of 200 to 255 changed bytes (every byte of a stretch differs),
// one at a random place in each equal slot of the image.
//
//   ppf_bench_make_gen ORIGINAL MODIFIED [STRETCHES [IMAGE_MIB]]
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

void writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) {
            std::perror("write");
            std::exit(1);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ORIGINAL MODIFIED [STRETCHES [IMAGE_MIB]]\n", argv[0]);
        return 1;
    }
    const uint64_t stretches = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 40000;
    const uint64_t size = (argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 700) << 20;
    const uint64_t slot = size / stretches;
    if (slot < 256 + 16) {
        std::fprintf(stderr, "image too small for %llu stretches\n", static_cast<unsigned long long>(stretches));
        return 1;
    }
    std::mt19937_64 random(20261220);
    int a = open(argv[1], O_CREAT | O_TRUNC | O_WRONLY, 0644);
    int b = open(argv[2], O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (a < 0 || b < 0) {
        std::perror("open");
        return 1;
    }
    // Slot by slot: the original's bytes, then the same with one stretch
    // changed (XOR with a non-zero byte, so every byte of it differs).
    std::vector<uint8_t> original, modified;
    uint64_t changed = 0;
    for (uint64_t s = 0; s < stretches; ++s) {
        const uint64_t length = s + 1 < stretches ? slot : size - s * slot;
        original.resize(length);
        for (size_t i = 0; i < length; i += 8) {
            uint64_t r = random() | 0x0101010101010101ull;
            for (size_t k = 0; k < 8 && i + k < length; ++k) original[i + k] = static_cast<uint8_t>(r >> (8 * k));
        }
        modified = original;
        const size_t stretch = 200 + random() % 56;
        const size_t at = 8 + random() % (slot - stretch - 16);
        for (size_t i = at; i < at + stretch; ++i) modified[i] ^= static_cast<uint8_t>(1 + random() % 255);
        changed += stretch;
        writeAll(a, original.data(), length);
        writeAll(b, modified.data(), length);
    }
    if (close(a) != 0 || close(b) != 0) {
        std::perror("close");
        return 1;
    }
    std::printf("%llu MiB, %llu stretches, %llu changed bytes\n", static_cast<unsigned long long>(size >> 20),
                static_cast<unsigned long long>(stretches), static_cast<unsigned long long>(changed));
    return 0;
}
