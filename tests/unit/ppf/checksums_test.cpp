// CRC-32 in pieces, and the file sums (MD5 and SHA-1 from the native
// build's libcrypto) against the checksums Debian's rhash computes of the
// same files.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "memory_file.h"
#include "rhash.h"
#include "ppf/checksums.h"

#include "ppfcli/system_digests.h"

using namespace ppf;

namespace {

// The tests go from a CRC-32 fed directly, at once and in pieces, to sumFile(), which reads a
// whole file and fills in its sums. For real data files the three sums are written out as one line
// and compared with the line rhash prints, and that test is skipped when rhash or the digests are
// absent. 0xCBF43926 is the published CRC-32 check value for the digits 1 to 9.
TEST(Checksums, Crc32OfTheStandardCheckString) {
    Crc32 crc;
    EXPECT_EQ(crc.value(), 0u);
    crc.update("123456789", 9);
    EXPECT_EQ(crc.value(), 0xCBF43926u);
}

TEST(Checksums, Crc32InPiecesEqualsCrc32AtOnce) {
    std::mt19937 rng(7);
    std::vector<uint8_t> bytes(100000);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    Crc32 whole;
    whole.update(bytes.data(), bytes.size());
    Crc32 pieces;
    // The steps run 1, 4, 13, 40 and so on up to 4099, giving many uneven pieces. The added 1
    // keeps a step from being 0, which would loop forever.
    for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 4099 + 1) {
        pieces.update(bytes.data() + at, std::min(step, bytes.size() - at));
    }
    EXPECT_EQ(pieces.value(), whole.value());
}

TEST(Checksums, HexTextIsLowercase) {
    EXPECT_EQ(hexText({0x00, 0xAB, 0x7F}), "00ab7f");
}

std::vector<uint8_t> dataFile(const std::string& name) {
    std::ifstream in(std::string(QM_PPF_TEST_DATA "/") + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

std::string rhashLine(const std::string& name) { return ppftest::rhashSums(QM_PPF_TEST_DATA "/" + name); }

std::string crcText(uint32_t crc) {
    // Eight hex digits and the terminating zero; leading zeros are kept to match the text of
    // rhash.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", crc);
    return text;
}

TEST(Checksums, FileSumsAgreeWithRhash) {
    if (rhashLine("audio.bin").empty()) GTEST_SKIP() << "rhash is not installed";
    Digests* digests = ppfcli::systemDigests();
    if (!digests) GTEST_SKIP() << "this build has no MD5 and SHA-1 (no libcrypto)";
    for (const char* name : {"audio.bin", "iso_us.iso", "vcd_head.chd", "vcd.cue"}) {
        SCOPED_TRACE(name);
        MemoryFile file(dataFile(name));
        FileSums sums;
        std::string error;
        ASSERT_TRUE(sumFile(file, digests, sums, error)) << error;
        EXPECT_EQ(crcText(sums.crc32) + " " + hexText(sums.md5) + " " + hexText(sums.sha1),
                  rhashLine(name));
        EXPECT_EQ(sums.bytes, file.bytes().size());
    }
}

TEST(Checksums, SumsAFileLargerThanOnePieceAndReportsProgress) {
    std::vector<uint8_t> bytes(2 * 1024 * 1024 + 5, 0x5A);
    MemoryFile file(bytes);
    std::vector<uint64_t> seen;
    FileSums sums;
    std::string error;
    // Without digests the CRC-32 and progress must still work. The progress values are running
    // totals after each piece of 1 MiB, the last one covering the remaining 5 bytes. The lambda
    // captures nothing, so the list reaches it through the context pointer.
    ASSERT_TRUE(sumFile(
        file, nullptr, sums, error,
        [](uint64_t done, void* context) { static_cast<std::vector<uint64_t>*>(context)->push_back(done); },
        &seen));
    EXPECT_EQ(seen, (std::vector<uint64_t>{1048576, 2097152, 2097157}));
    Crc32 crc;
    crc.update(bytes.data(), bytes.size());
    EXPECT_EQ(sums.crc32, crc.value());

    file.failReads(true);
    EXPECT_FALSE(sumFile(file, nullptr, sums, error));
}

}  // namespace
