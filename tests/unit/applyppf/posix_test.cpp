// The program on real files: the POSIX layer, and the built program on a
// sparse image larger than 4 GiB.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "patch_builder.h"
#include "platform_posix.h"
#include "real_files.h"

using namespace ppftest;

namespace {

int runProgram(const std::vector<std::string>& args) { return ppftest::runProgram(PPF_PROGRAM, args); }

}  // namespace

// Offsets above 4 GiB land where they belong, on an image that stays sparse:
// the program touches only the records' ranges.
TEST(Posix, RecordAbove4GiBLandsInASparseImage) {
    TempDir dir;
    const std::string image = dir.file("big.img"), patch = dir.file("big.ppf");
    const uint64_t size = (5ull << 30) + 4096;
    {
        int fd = ::open(image.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
    }
    const uint64_t high = 0x100000010ull, edge = 0xFFFFFFFDull;
    writeFile(patch, PatchBuilder::v3()
                         .withUndo()
                         .record(edge, bytesOf("edge!"), Bytes(5, 0))
                         .record(high, bytesOf("above 4 GiB"), Bytes(11, 0))
                         .record(size - 3, bytesOf("end"), Bytes(3, 0))
                         .bytes());
    ASSERT_EQ(runProgram({image, patch}), 0);
    EXPECT_EQ(readAt(image, high - 1, 13), bytesOf(std::string("\0above 4 GiB\0", 13)));
    EXPECT_EQ(readAt(image, edge, 5), bytesOf("edge!"));
    EXPECT_EQ(readAt(image, size - 3, 3), bytesOf("end"));
    EXPECT_EQ(readAt(image, 0x100000000ull - 3, 3), bytesOf("edg"));
    struct stat st;
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20) << "the image is no longer sparse";

    ASSERT_EQ(runProgram({"-u", image, patch}), 0);
    EXPECT_EQ(readAt(image, high, 11), Bytes(11, 0));
    EXPECT_EQ(readAt(image, edge, 5), Bytes(5, 0));
    EXPECT_EQ(runProgram({"-u", image, patch}), 3);  // nothing left to undo
}

TEST(Posix, ProgramExitStatusAndNonAsciiNames) {
    TempDir dir;
    const std::string image = dir.file("Spiel \xC3\xA4\xE2\x82\xAC.bin");
    const std::string patch = dir.file("Fix \xE2\x82\xAC.ppf");
    writeFile(image, bytesOf("0123456789ABCDEF"));
    writeFile(patch, PatchBuilder::v1().record(2, "xy").bytes());
    EXPECT_EQ(runProgram({"-c", image, patch}), 0);
    EXPECT_EQ(readAt(image, 0, 16), bytesOf("0123456789ABCDEF"));
    EXPECT_EQ(runProgram({image, patch}), 0);
    EXPECT_EQ(readAt(image, 0, 16), bytesOf("01xy456789ABCDEF"));
    EXPECT_EQ(runProgram({image, dir.file("missing.ppf")}), 2);
    EXPECT_EQ(runProgram({image}), 1);
}

TEST(Posix, OpenReportsWhatIsWrong) {
    TempDir dir;
    std::string error;
    EXPECT_EQ(ppf::openPosixFile(dir.file("none"), false, error), nullptr);
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_EQ(ppf::openPosixFile(dir.file(""), false, error), nullptr);
    EXPECT_EQ(error, "it is a folder");

    writeFile(dir.file("f"), bytesOf("abc"));
    auto file = ppf::openPosixFile(dir.file("f"), false, error);
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->writeAt(0, "x", 1, error));  // opened for reading only
    uint64_t size = 0;
    EXPECT_TRUE(file->size(size, error));
    EXPECT_EQ(size, 3u);
}

TEST(Posix, SameFileUnderTwoNamesIsRefused) {
    TempDir dir;
    writeFile(dir.file("a.ppf"), PatchBuilder::v1().record(0, "PPF10").bytes());
    ASSERT_EQ(::link(dir.file("a.ppf").c_str(), dir.file("b.bin").c_str()), 0);
    EXPECT_EQ(runProgram({dir.file("b.bin"), dir.file("a.ppf")}), 1);
}

TEST(Posix, ReadAndWriteAtOffsets) {
    TempDir dir;
    writeFile(dir.file("f"), bytesOf("0123456789"));
    std::string error;
    auto file = ppf::openPosixFile(dir.file("f"), true, error);
    ASSERT_NE(file, nullptr) << error;
    ASSERT_TRUE(file->writeAt(12, "xy", 2, error));  // past the end: a gap of zeros
    char buffer[16];
    size_t got = 0;
    ASSERT_TRUE(file->readAt(8, buffer, sizeof buffer, got, error));
    EXPECT_EQ(std::string(buffer, got), std::string("89\0\0xy", 6));
    ASSERT_TRUE(file->close(error));
}
