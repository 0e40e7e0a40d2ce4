// A sheet's files seen as one image: reads and writes across a boundary,
// growth at the end, and where a byte lies on the disc, checked against the
// sector headers vcdimager wrote (data/vcd_us_head.bin).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <numeric>

#include "memory_fs.h"
#include "ppf/disc_image.h"

using namespace ppf;

namespace {

// The path is built by joining string literals, so QM_PPF_TEST_DATA must be a literal too. A file
// that can't be opened gives an empty vector instead of an error, which is why the caller checks
// the size before it indexes the bytes.
std::vector<uint8_t> dataFile(const char* name) {
    std::ifstream in(std::string(QM_PPF_TEST_DATA "/") + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Values run on from first, so parts made with matching starts read as one sequence: counting(10,
// 0) ends in 9 and counting(5, 10) goes on with 10.
std::vector<uint8_t> counting(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Members are destroyed in reverse order, so the image and the files it owns go before the file
// system they were opened from. Keep fs declared first.
struct Joined {
    test::MemoryFileSystem fs;
    std::unique_ptr<DiscImage> image;
};

// Parts "a", "b", ... with the given contents, joined in that order.
void join(Joined& j, const std::vector<std::vector<uint8_t>>& contents) {
    std::vector<std::unique_ptr<File>> parts;
    std::string error;
    for (size_t i = 0; i < contents.size(); ++i) {
        const std::string name(1, static_cast<char>('a' + i));
        j.fs.add(name, contents[i]);
        parts.push_back(j.fs.open(name, FileSystem::Access::ReadWrite, error));
    }
    // The image takes over the open files, so a test that wants to see what reached a part looks
    // it up by name in j.fs.
    j.image = DiscImage::join(std::move(parts), error);
    // ASSERT_TRUE works only in a function returning void, so the image is handed back through j.
    ASSERT_TRUE(j.image) << error;
}

TEST(DiscImage, ReadsAcrossFilesAsOneImage) {
    Joined j;
    // The parts start at 0, 10, 10 and 15. The empty second part shares its offset with the third
    // and must neither end a read nor take any bytes from it.
    join(j, {counting(10, 0), {}, counting(5, 10), counting(7, 15)});
    uint64_t size = 0;
    std::string error;
    ASSERT_TRUE(j.image->size(size, error));
    EXPECT_EQ(size, 22u);

    // The buffer is 8 bytes longer than the image. Running into the end still counts as success,
    // and only got tells that 22 bytes arrived.
    std::vector<uint8_t> all(30, 0xEE);
    size_t got = 0;
    ASSERT_TRUE(readFully(*j.image, 0, all.data(), all.size(), got, error)) << error;
    ASSERT_EQ(got, 22u);
    all.resize(got);
    EXPECT_EQ(all, counting(22, 0));

    // A read from inside one part into the middle of the next but one.
    uint8_t some[8];
    // Bytes 8 to 15 are two from the first part, none from the empty one, five from the third and
    // one from the fourth.
    ASSERT_TRUE(readFully(*j.image, 8, some, sizeof some, got, error));
    ASSERT_EQ(got, 8u);
    EXPECT_EQ(std::vector<uint8_t>(some, some + 8), counting(8, 8));
    // Offset 22 is exactly the end of the image, where a read succeeds with zero bytes instead of
    // failing.
    ASSERT_TRUE(j.image->readAt(22, some, 1, got, error));
    EXPECT_EQ(got, 0u);
}

TEST(DiscImage, SplitsWritesAndGrowsOnlyTheLastFile) {
    Joined j;
    join(j, {std::vector<uint8_t>(4, 0), std::vector<uint8_t>(4, 0)});
    std::string error;
    const std::vector<uint8_t> across = {1, 2, 3};
    // Image offset 3 is the last byte of "a", so the 1 lands there and the 2 and 3 go to the start
    // of "b".
    ASSERT_TRUE(j.image->writeAt(3, across.data(), across.size(), error)) << error;
    EXPECT_EQ(j.fs.find("a")->bytes(), (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(j.fs.find("b")->bytes(), (std::vector<uint8_t>{2, 3, 0, 0}));

    const std::vector<uint8_t> tail = {7, 8, 9};
    // Offset 7 is byte 3 of "b": the 7 fills its last existing byte, and the 8 and 9 grow it from
    // 4 bytes to 6, which makes the image 10 bytes long.
    ASSERT_TRUE(j.image->writeAt(7, tail.data(), tail.size(), error)) << error;
    // The write starts 2 bytes past the end at 10. Those two must read as zeros, so "b" becomes 9
    // bytes and the image 13.
    ASSERT_TRUE(j.image->writeAt(12, tail.data(), 1, error)) << error;  // leaves a gap
    EXPECT_EQ(j.fs.find("a")->bytes().size(), 4u);
    EXPECT_EQ(j.fs.find("b")->bytes(), (std::vector<uint8_t>{2, 3, 0, 7, 8, 9, 0, 0, 7}));
    uint64_t size = 0;
    ASSERT_TRUE(j.image->size(size, error));
    EXPECT_EQ(size, 13u);

    uint8_t back[6];
    size_t got = 0;
    ASSERT_TRUE(readFully(*j.image, 2, back, sizeof back, got, error));
    EXPECT_EQ(std::vector<uint8_t>(back, back + got), (std::vector<uint8_t>{0, 1, 2, 3, 0, 7}));
}

TEST(DiscImage, ReportsAFailingPart) {
    Joined j;
    join(j, {counting(4, 0), counting(4, 4)});
    j.fs.find("b")->failReads(true);
    uint8_t buffer[6];
    size_t got = 0;
    std::string error;
    // Bytes 0 to 3 lie wholly in "a", so the failure set on "b" must not show. The next read takes
    // 2 bytes from "a" and then needs "b", whose own error text has to come through.
    EXPECT_TRUE(j.image->readAt(0, buffer, 4, got, error));
    EXPECT_FALSE(j.image->readAt(2, buffer, 6, got, error));
    EXPECT_EQ(error, "simulated read error");
}

class SharedReads : public MemoryFile {
public:
    SharedReads(bool concurrent) : MemoryFile({1}), concurrent_(concurrent) {}
    bool concurrentReads() const override { return concurrent_; }

private:
    bool concurrent_;
};

TEST(DiscImage, ReadsConcurrentlyOnlyWhenEveryPartDoes) {
    // The first part allows concurrent reads in both rounds, so an image that asked only its first
    // part would fail when second is false.
    for (bool second : {true, false}) {
        std::vector<std::unique_ptr<File>> parts;
        parts.push_back(std::make_unique<SharedReads>(true));
        parts.push_back(std::make_unique<SharedReads>(second));
        std::string error;
        auto image = DiscImage::join(std::move(parts), error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->concurrentReads(), second);
    }
}

// A file whose first `zeros` bytes are a hole.
class Sparse : public MemoryFile {
public:
    Sparse(size_t size, uint64_t zeros) : MemoryFile(std::vector<uint8_t>(size)), zeros_(zeros) {}
    // Offsets inside the hole move up to its end; from there on an offset is returned unchanged,
    // meaning data starts right there.
    uint64_t nextDataAt(uint64_t offset) override { return std::max(offset, zeros_); }

private:
    uint64_t zeros_;
};

TEST(DiscImage, SkipsTheHolesOfEachPartWithinThatPart) {
    std::vector<std::unique_ptr<File>> parts;
    parts.push_back(std::make_unique<Sparse>(100, 60));
    parts.push_back(std::make_unique<Sparse>(100, 100));  // a hole to its end
    parts.push_back(std::make_unique<Sparse>(100, 30));
    std::string error;
    auto image = DiscImage::join(std::move(parts), error);
    ASSERT_TRUE(image) << error;
    // The parts cover 0 to 99, 100 to 199 and 200 to 299. Offset 10 is in the first part's hole,
    // which ends at 60, while 70 is already past it.
    EXPECT_EQ(image->nextDataAt(10), 60u);
    EXPECT_EQ(image->nextDataAt(70), 70u);
    // The answer stops at the part's end, 200, although the third part's hole runs on to 230. A
    // caller that wants to skip further asks again from there.
    EXPECT_EQ(image->nextDataAt(100), 200u);  // the next part may start with data
    EXPECT_EQ(image->nextDataAt(210), 230u);
    EXPECT_EQ(image->nextDataAt(300), 300u);
}

TEST(DiscImage, OpensASheetsFilesInSheetOrder) {
    test::MemoryFileSystem fs;
    // The sheet names 2.bin before 1.bin, so joining by name instead of by sheet order would swap
    // the two fill values read below.
    fs.add("g/g.cue",
           "FILE \"2.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
           "FILE \"1.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    fs.add("g/2.bin", std::vector<uint8_t>(2352, 2));
    fs.add("g/1.bin", std::vector<uint8_t>(2352, 1));
    cue::Sheet sheet;
    std::string error;
    ASSERT_TRUE(cue::readSheet(fs, "g/g.cue", sheet, error)) << error;
    auto image = DiscImage::open(fs, sheet, FileSystem::Access::Read, error);
    ASSERT_TRUE(image) << error;
    uint8_t around[2];
    size_t got = 0;
    // Byte 2351 is the last of 2.bin and 2352 the first of 1.bin.
    ASSERT_TRUE(readFully(*image, 2351, around, 2, got, error));
    EXPECT_EQ(around[0], 2);
    EXPECT_EQ(around[1], 1);

    // The new size is still a whole number of sectors, 2 * 2352, so only a comparison with the
    // size kept in the sheet can notice the change.
    fs.find("g/1.bin")->bytes().resize(4704);
    EXPECT_FALSE(DiscImage::open(fs, sheet, FileSystem::Access::Read, error));
    EXPECT_EQ(error, "\"1.bin\" changed size since the sheet was read");
}

// One decimal digit sits in each half of the byte: 0x25 gives 2 * 10 + 5 = 25.
uint32_t fromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 0xF); }

TEST(DiscImage, LocatesSectorsAsTheMasteringToolAddressedThem) {
    const std::vector<uint8_t> head = dataFile("vcd_us_head.bin");
    ASSERT_EQ(head.size(), 20u * 2352);
    cue::Sheet sheet;
    std::string error;
    ASSERT_TRUE(cue::parseSheet("FILE h.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", "",
                                sheet, error));
    // parseSheet gets only text here, with no file system to ask, so the size has to be filled in
    // before layOutTracks uses it.
    sheet.files[0].size = head.size();
    ASSERT_TRUE(cue::layOutTracks(sheet, error)) << error;
    for (uint64_t sector = 0; sector < 20; ++sector) {
        DiscPosition at;
        // Offset 100 within the sector checks that a byte in its middle gives the same position as
        // its start.
        ASSERT_TRUE(locate(sheet, sector * 2352 + 100, at));
        // A raw sector opens with 12 sync bytes; the minute, second and frame follow in BCD.
        const uint8_t* header = head.data() + sector * 2352 + 12;
        EXPECT_EQ(at.msf.minute, fromBcd(header[0]));
        EXPECT_EQ(at.msf.second, fromBcd(header[1]));
        EXPECT_EQ(at.msf.frame, fromBcd(header[2]));
        EXPECT_EQ(at.discSector, sector);
    }
    DiscPosition past;
    EXPECT_FALSE(locate(sheet, head.size(), past));
}

TEST(DiscImage, CountsTheGapsTheSheetDeclares) {
    cue::Sheet sheet;
    std::string error;
    ASSERT_TRUE(cue::parseSheet("FILE \"1.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                "POSTGAP 00:00:05\n"
                                "FILE \"2.bin\" BINARY\nTRACK 02 AUDIO\nPREGAP 00:02:00\n"
                                "INDEX 01 00:00:00\n"
                                "FILE \"3.bin\" BINARY\nTRACK 03 AUDIO\nINDEX 00 00:00:00\n"
                                "INDEX 01 00:02:00\nTRACK 04 MODE1/2048\nINDEX 01 00:04:00\n",
                                "", sheet, error))
        << error;
    // Track 3 fills 300 raw sectors of the third file, up to the index of track 4 at 4 seconds of
    // 75 frames. The 10 sectors after that have 2048 bytes, so offsets there can't be divided by
    // 2352.
    sheet.files[0].size = 300 * 2352;
    sheet.files[1].size = 100 * 2352;
    sheet.files[2].size = 300 * 2352 + 10 * 2048;
    ASSERT_TRUE(cue::layOutTracks(sheet, error)) << error;

    struct Case {
        uint64_t offset;
        size_t file;
        uint32_t track;
        uint64_t sectorInFile;
        uint64_t discSector;
        cd::Msf msf;
    };
    const uint64_t second = 300 * 2352, third = second + 100 * 2352;
    // The msf column is the disc sector plus 150, at 75 sectors a second: 455 + 150 = 605 gives
    // 0:08:05. POSTGAP and PREGAP move the disc sector without taking up bytes in a file, whereas
    // the stretch from INDEX 00 to INDEX 01 of track 3 is stored in its file and so isn't added
    // again.
    const Case cases[] = {
        {0, 0, 1, 0, 0, {0, 2, 0}},
        {second - 1, 0, 1, 299, 299, {0, 5, 74}},
        // 300 sectors, a POSTGAP of 5 and a PREGAP of 150 before it.
        {second, 1, 2, 0, 455, {0, 8, 5}},
        {third + 2352 * 150, 2, 3, 150, 455 + 100 + 150, {0, 11, 30}},
        {third + 2352 * 300 + 2048 * 3 + 7, 2, 4, 303, 455 + 100 + 303, {0, 13, 33}},
    };
    for (const Case& c : cases) {
        // Puts the offset in the failure message, since the checks below are the same lines for
        // each case.
        SCOPED_TRACE(c.offset);
        DiscPosition at;
        ASSERT_TRUE(locate(sheet, c.offset, at));
        EXPECT_EQ(at.file, c.file);
        EXPECT_EQ(at.track, c.track);
        EXPECT_EQ(at.sectorInFile, c.sectorInFile);
        EXPECT_EQ(at.discSector, c.discSector);
        EXPECT_EQ(at.msf.minute, c.msf.minute);
        EXPECT_EQ(at.msf.second, c.msf.second);
        EXPECT_EQ(at.msf.frame, c.msf.frame);
    }
}

}  // namespace
