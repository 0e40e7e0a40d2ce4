// The scan's checksums from its one read: each part's sums equal those of
// the part read on its own, whatever the threads, for images larger than
// the ring of pieces it reads into; a read that fails part-way ends the
// scan on every thread.
#include <gtest/gtest.h>

#include <random>

#include "memory_file.h"
#include "patch_builder.h"
#include "ppf/image_scan.h"
#include "ppf/sector.h"
#include "ppfcli/system_digests.h"

using namespace ppftest;

namespace {

constexpr size_t kSector = ppf::cd::kSectorSize;

Bytes randomBytes(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    return bytes;
}

// What sumFile gives for `count` bytes of `all` from `offset`: the reference.
ppf::FileSums alone(const Bytes& all, uint64_t offset, uint64_t count, ppf::Digests* digests) {
    ppf::MemoryFile part(Bytes(all.begin() + static_cast<long>(offset),
                               all.begin() + static_cast<long>(offset + count)));
    ppf::FileSums sums;
    std::string error;
    EXPECT_TRUE(ppf::sumFile(part, digests, sums, error)) << error;
    return sums;
}

// A file whose reads fail from `failAt` on.
class FailingFile : public ppf::MemoryFile {
public:
    FailingFile(Bytes bytes, uint64_t failAt) : MemoryFile(std::move(bytes)), failAt_(failAt) {}
    bool readAt(uint64_t offset, void* buffer, size_t count, size_t& got,
                std::string& error) override {
        if (offset + count > failAt_) {
            error = "medium error";
            return false;
        }
        return MemoryFile::readAt(offset, buffer, count, got, error);
    }

private:
    uint64_t failAt_;
};

TEST(ImageScan, EachPartsSumsEqualThePartReadAlone) {
    // 9 MB: more pieces than the ring holds, with a tail after the last
    // whole sector; raw sectors at the start so that the scan has data too.
    Bytes image = rawMode2Image(40, 40);
    const Bytes rest = randomBytes(9'000'001, 3);
    image.insert(image.end(), rest.begin(), rest.end());
    const std::vector<uint64_t> sizes = {40 * kSector, 0, 4'000'000, 1, image.size() - 40 * kSector - 4'000'001};
    ppf::Digests* digests = ppfcli::systemDigests();
    for (unsigned threads : {1u, 2u, 0u}) {
        SCOPED_TRACE(threads);
        ppf::MemoryFile file(image);
        ppf::ScanResult r;
        ppf::Error error;
        ppf::ImageSums sums;
        sums.partSizes = sizes;
        sums.digests = digests;
        std::vector<uint64_t> seen;
        ASSERT_TRUE(ppf::scanImage(file, threads, r, error, [&](uint64_t b) { seen.push_back(b); }, &sums))
            << error.message;
        ASSERT_EQ(sums.parts.size(), sizes.size());
        uint64_t offset = 0;
        for (size_t p = 0; p < sizes.size(); ++p) {
            const ppf::FileSums want = alone(image, offset, sizes[p], digests);
            EXPECT_EQ(sums.parts[p].bytes, sizes[p]) << p;
            EXPECT_EQ(sums.parts[p].crc32, want.crc32) << p;
            EXPECT_EQ(sums.parts[p].md5, want.md5) << p;
            EXPECT_EQ(sums.parts[p].sha1, want.sha1) << p;
            EXPECT_EQ(sums.parts[p].md5.size(), digests ? 16u : 0u);
            offset += sizes[p];
        }
        EXPECT_TRUE(sums.digestProblem.empty());
        // The sector counts are the scan's as before: 40 data sectors with
        // matching codes, the random rest no data.
        EXPECT_EQ(r.sectors, image.size() / kSector);
        EXPECT_EQ(r.kinds[2], 40u);
        EXPECT_EQ(r.stale, 0u);
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_LE(seen.back(), image.size());
        EXPECT_EQ(file.writes(), 0u);
    }
}

TEST(ImageScan, ReadsTheImageOnceAndSumsAnEmptyImage) {
    const Bytes image = randomBytes(5'000'000, 8);
    ppf::MemoryFile file(image);
    ppf::ScanResult r;
    ppf::Error error;
    ppf::ImageSums sums;
    ASSERT_TRUE(ppf::scanImage(file, 0, r, error, nullptr, &sums)) << error.message;
    ASSERT_EQ(sums.parts.size(), 1u);
    EXPECT_EQ(sums.parts[0].crc32, alone(image, 0, image.size(), nullptr).crc32);
    EXPECT_TRUE(sums.parts[0].md5.empty());  // no provider given
    // Every byte read once: the reads add up to pieces of about 600 KB.
    EXPECT_LE(file.reads(), image.size() / 600'000 + 2);

    ppf::MemoryFile empty{Bytes()};
    ppf::ImageSums none;
    none.digests = ppfcli::systemDigests();
    ASSERT_TRUE(ppf::scanImage(empty, 0, r, error, nullptr, &none));
    ASSERT_EQ(none.parts.size(), 1u);
    EXPECT_EQ(none.parts[0].crc32, 0u);
    if (none.digests) {
        EXPECT_EQ(ppf::hexText(none.parts[0].md5), "d41d8cd98f00b204e9800998ecf8427e");
    }

    ppf::ImageSums wrong;
    wrong.partSizes = {1, 2};
    EXPECT_FALSE(ppf::scanImage(file, 0, r, error, nullptr, &wrong));
}

TEST(ImageScan, AReadFailurePartWayEndsEveryThread) {
    const Bytes image = randomBytes(8'000'000, 4);
    for (uint64_t failAt : {uint64_t{0}, uint64_t{3'000'000}, uint64_t{7'900'000}}) {
        for (unsigned threads : {1u, 0u}) {
            FailingFile file(image, failAt);
            ppf::ScanResult r;
            ppf::Error error;
            ppf::ImageSums sums;
            sums.digests = ppfcli::systemDigests();
            EXPECT_FALSE(ppf::scanImage(file, threads, r, error, nullptr, &sums)) << failAt;
            EXPECT_EQ(error.kind, ppf::ErrorKind::ImageRead);
            EXPECT_NE(error.message.find("medium error"), std::string::npos) << error.message;
        }
    }
}

}  // namespace
