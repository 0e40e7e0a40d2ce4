// The least work any patch maker for the benchmark's pair can do: read both
// files in page-aligned 1 MiB blocks and compare every byte: memcmp on 4 KiB
// pieces, and in the pieces that differ the differing bytes are counted
// eight at a time. With OUTPUT and BYTES it then writes BYTES bytes to the
// new file OUTPUT and flushes it to the disk (fsync), as a patch maker must
// before its patch replaces an older one; else nothing is written.
//
//   ppf_bench_compare_limit ORIGINAL MODIFIED [OUTPUT BYTES]
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Reads up to `count` bytes at `offset`; fewer only at the end of the file.
ssize_t readBlock(int fd, uint8_t* buffer, size_t count, off_t offset) {
    size_t got = 0;
    while (got < count) {
        ssize_t n = pread(fd, buffer + got, count - got, offset + static_cast<off_t>(got));
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

// Writes `bytes` bytes to a new `name` in 1 MiB pieces and flushes it.
bool writeAndFlush(const char* name, uint64_t bytes, const uint8_t* piece, size_t pieceSize) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    for (uint64_t at = 0; at < bytes;) {
        const size_t want = bytes - at < pieceSize ? static_cast<size_t>(bytes - at) : pieceSize;
        const ssize_t n = write(fd, piece, want);
        if (n <= 0) return false;
        at += static_cast<uint64_t>(n);
    }
    const bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) return 1;
    constexpr size_t kBlock = 1 << 20;
    int a = open(argv[1], O_RDONLY), b = open(argv[2], O_RDONLY);
    void *pa = nullptr, *pb = nullptr;
    if (a < 0 || b < 0 || posix_memalign(&pa, 4096, kBlock) != 0 || posix_memalign(&pb, 4096, kBlock) != 0)
        return 2;
    auto* x = static_cast<uint8_t*>(pa);
    auto* y = static_cast<uint8_t*>(pb);
    uint64_t differing = 0;
    for (off_t at = 0;; at += kBlock) {
        const ssize_t n = readBlock(a, x, kBlock, at), m = readBlock(b, y, kBlock, at);
        if (n < 0 || m < 0) return 2;
        if (n == 0 && m == 0) break;
        const size_t both = static_cast<size_t>(n < m ? n : m);
        uint64_t d = 0;
        for (size_t p = 0; p < both; p += 4096) {
            const size_t piece = both - p < 4096 ? both - p : 4096;
            if (std::memcmp(x + p, y + p, piece) == 0) continue;
            size_t i = p;
            for (; i + 8 <= p + piece; i += 8) {
                uint64_t u, v;
                std::memcpy(&u, x + i, 8);
                std::memcpy(&v, y + i, 8);
                uint64_t t = u ^ v;  // a byte's bits folded into its lowest bit
                t |= t >> 4;
                t |= t >> 2;
                t |= t >> 1;
                d += ((t & 0x0101010101010101ull) * 0x0101010101010101ull) >> 56;
            }
            for (; i < p + piece; ++i) d += x[i] != y[i];
        }
        differing += d + static_cast<size_t>(n > m ? n - m : m - n);
    }
    std::printf("%llu differing bytes\n", static_cast<unsigned long long>(differing));
    if (argc == 5 && !writeAndFlush(argv[3], std::strtoull(argv[4], nullptr, 10), x, kBlock)) return 2;
    return 0;
}
