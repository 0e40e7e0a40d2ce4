// The least work any applier of the benchmark's patch can do: map the patch
// (no copy of it at all), then one pwritev per run of adjacent bytes straight
// from the mapping, then one fsync of the image: an applier that reports success
// only once the image is on disk (as ApplyPPF does, so that a power cut cannot
// undo a finished run) pays that flush at the least. No checks at all. Knows
// only the benchmark's layout (PPF 3.0 with block check, without undo data).
//
//   ppf_bench_limit IMAGE PATCH
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) return 1;
    int pfd = open(argv[2], O_RDONLY);
    struct stat st;
    if (pfd < 0 || fstat(pfd, &st) != 0) return 2;
    const size_t patchSize = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, patchSize, PROT_READ, MAP_PRIVATE | MAP_POPULATE, pfd, 0);
    if (map == MAP_FAILED) return 2;
    close(pfd);
    auto* patch = static_cast<uint8_t*>(map);
    int fd = open(argv[1], O_RDWR);
    if (fd < 0) return 2;

    std::vector<iovec> iov;
    uint64_t start = 0, end = 0;
    auto flush = [&] {
        if (iov.empty()) return true;
        bool ok = pwritev(fd, iov.data(), static_cast<int>(iov.size()), static_cast<off_t>(start)) ==
                  static_cast<ssize_t>(end - start);
        iov.clear();
        return ok;
    };
    for (size_t p = 1084; p + 9 <= patchSize;) {
        uint64_t offset = 0;
        for (int i = 0; i < 8; ++i) offset |= static_cast<uint64_t>(patch[p + i]) << (8 * i);
        const size_t length = patch[p + 8];
        if (iov.empty() || offset != end || iov.size() == IOV_MAX) {
            if (!flush()) return 4;
            start = end = offset;
        }
        iov.push_back({patch + p + 9, length});
        end += length;
        p += 9 + length;
    }
    if (!flush()) return 4;
    if (fsync(fd) != 0) return 4;
    return close(fd) == 0 ? 0 : 4;
}
