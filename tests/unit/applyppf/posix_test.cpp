// The program on real files: the POSIX layer, the built program on a sparse
// image larger than 4 GiB, and -o (whole or nothing, holes kept).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>

#include "patch_builder.h"
#include "ppfcli/tool_platform_posix.h"
#include "real_files.h"
#include "ppf/sector.h"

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
    EXPECT_EQ(runProgram({"-u", image, patch}), 0);  // the original already: nothing to do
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
    EXPECT_EQ(ppfcli::openPosixFile(dir.file("none"), false, error), nullptr);
    EXPECT_EQ(error, "No such file or directory");
    EXPECT_EQ(ppfcli::openPosixFile(dir.file(""), false, error), nullptr);
    EXPECT_EQ(error, "it is a folder");

    writeFile(dir.file("f"), bytesOf("abc"));
    auto file = ppfcli::openPosixFile(dir.file("f"), false, error);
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
    auto file = ppfcli::openPosixFile(dir.file("f"), true, error);
    ASSERT_NE(file, nullptr) << error;
    ASSERT_TRUE(file->writeAt(12, "xy", 2, error));  // past the end: a gap of zeros
    char buffer[16];
    size_t got = 0;
    ASSERT_TRUE(file->readAt(8, buffer, sizeof buffer, got, error));
    EXPECT_EQ(std::string(buffer, got), std::string("89\0\0xy", 6));
    ASSERT_TRUE(file->close(error));
}

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}


// Starts the program, sends `signal` after `delayUs` microseconds (if it is
// still running) and returns once it has ended.
void runAndSignal(const std::vector<std::string>& args, int signal, long delayUs) {
    const pid_t pid = startQuietly(PPF_PROGRAM, args);
    ASSERT_GT(pid, 0);
    ::usleep(static_cast<useconds_t>(delayUs));
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A patch of many scattered records, so that writing takes a while, which
// also rewrites its own validation block at 0x9320.
Bytes slowPatch(const Bytes& original) {
    PatchBuilder b = PatchBuilder::v3().withUndo().blockFrom(original);
    b.recordOver(original, 0x9320, Bytes(255, 0xAB));
    b.recordOver(original, 0x9600, bytesOf("inside the block"));
    for (uint64_t at = 0x10000; at + 200 < original.size(); at += 2048)
        b.recordOver(original, at, Bytes(200, static_cast<uint8_t>(at >> 11)));
    return b.bytes();
}

}  // namespace

// The program killed at random instants (SIGKILL, and SIGINT, SIGTERM,
// SIGHUP, which end it just as abruptly) while applying or undoing: running
// the same command again leaves the image an uninterrupted run leaves.
TEST(Posix, KilledAtRandomInstantsTheRerunFinishes) {
    TempDir dir;
    const std::string image = dir.file("game.bin"), patch = dir.file("fix.ppf");
    const std::string journal = image + ".applyppf-journal";
    const Bytes original = patternImage(6 << 20, 5);
    writeFile(patch, slowPatch(original));
    writeFile(image, original);
    ASSERT_EQ(runProgram({image, patch}), 0);
    const Bytes patched = readFile(image);
    ASSERT_NE(patched, original);

    std::random_device seedSource;
    const unsigned seed = seedSource();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int signals[] = {SIGKILL, SIGKILL, SIGINT, SIGTERM, SIGHUP};
    for (bool undo : {false, true}) {
        SCOPED_TRACE(undo ? "undo" : "apply");
        const Bytes& start = undo ? patched : original;
        const Bytes& end = undo ? original : patched;
        std::vector<std::string> args{image, patch};
        if (undo) args.insert(args.begin(), "-u");
        // How long an uninterrupted run takes; the kills fall within it.
        writeFile(image, start);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(runProgram(args), 0);
        const long span = static_cast<long>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
        int interrupted = 0;
        for (int round = 0; round < 40 && (round < 16 || interrupted < 3); ++round) {
            writeFile(image, start);
            const long delay = std::uniform_int_distribution<long>(0, span)(random);
            runAndSignal(args, signals[round % 5], delay);
            const Bytes after = readFile(image);
            const bool over = after == end && !exists(journal);
            if (exists(journal)) ++interrupted;
            EXPECT_EQ(runProgram(args), 0) << "round " << round << ", " << delay << " us"
                                           << (over ? ", stopped after the run was over" : "");
            EXPECT_TRUE(readFile(image) == end) << "round " << round << ", " << delay << " us";
            EXPECT_FALSE(exists(journal));
        }
        EXPECT_GE(interrupted, 3) << "too few kills landed while the image was being written";
        RecordProperty(undo ? "undo_interrupted" : "apply_interrupted", interrupted);
    }
}

// A folder where no file can be created or removed (the image in it stays
// writable): the program says so and writes nothing.
TEST(Posix, ReadOnlyFolderIsRefusedBeforeWriting) {
    TempDir dir;
    const std::string folder = dir.file("locked");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string image = folder + "/game.bin", patch = dir.file("fix.ppf");
    writeFile(image, bytesOf("0123456789ABCDEF"));
    writeFile(patch, PatchBuilder::v1().record(2, "xy").bytes());
    if (std::system(("chattr +i '" + folder + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i is not possible here (needs root on ext4)";
    const std::string command = "'" PPF_PROGRAM "' '" + image + "' '" + patch + "' </dev/null 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        const int status = ::pclose(pipe);
        EXPECT_EQ(WEXITSTATUS(status), 2) << output;
    }
    std::system(("chattr -i '" + folder + "'").c_str());
    EXPECT_NE(output.find("error: cannot write the journal \"" + image + ".applyppf-journal\" beside image"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("the image's folder must be writable"), std::string::npos) << output;
    EXPECT_EQ(readFile(image), bytesOf("0123456789ABCDEF"));
    EXPECT_FALSE(exists(image + ".applyppf-journal"));
}

// The wrong track of a three-track game: the one that fits is named.
TEST(Posix, WrongTrackNamesTheOneThatFits) {
    TempDir dir;
    const Bytes track1 = patternImage(0x9800, 21), track2 = patternImage(0x9800, 22);
    writeFile(dir.file("Track 1.bin"), track1);
    writeFile(dir.file("Track 2.BIN"), track2);
    writeFile(dir.file("Track 3.bin"), patternImage(0x9800, 23));
    writeFile(dir.file("fix.ppf"), PatchBuilder::v3().blockFrom(track2).record(0x40, "x").bytes());
    const std::string command = "'" PPF_PROGRAM "' '" + dir.file("Track 1.bin") + "' '" + dir.file("fix.ppf") +
                                "' </dev/null 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    EXPECT_EQ(WEXITSTATUS(::pclose(pipe)), 3);
    EXPECT_NE(output.find("hint: \"" + dir.file("Track 2.BIN") + "\" passes this check"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("Track 3"), std::string::npos) << output;
    EXPECT_EQ(readFile(dir.file("Track 1.bin")), track1);
}

// The built program on a real raw image, with enough touched sectors that
// the sector pass and the scan work on several threads: apply -e mends every
// touched sector, -s then finds only the protected one, undo -e restores the
// original.
TEST(Posix, MendsAndScansARealRawImageOnSeveralThreads) {
    constexpr size_t kSector = ppf::cd::kSectorSize;
    constexpr size_t kSectors = 6000;
    constexpr size_t kProtected = 18;  // touched: it keeps its codes
    Bytes image = patternImage(kSectors * kSector, 11);
    for (size_t n = 0; n < kSectors; ++n) {
        uint8_t* s = image.data() + n * kSector;
        const uint8_t head[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0, 1};
        std::memcpy(s, head, 16);
        ppf::cd::recompute(s);
        if (n == kProtected) s[2064] ^= 0x80;  // a Mode 1 sector with a wrong EDC
    }
    PatchBuilder b = PatchBuilder::v3().withUndo();
    for (size_t n = 0; n < kSectors; n += 2) b.recordOver(image, n * kSector + 700, bytesOf("changed"));
    TempDir dir;
    writeFile(dir.file("raw.bin"), image);
    writeFile(dir.file("fix.ppf"), b.bytes());
    EXPECT_EQ(runProgram({"-s", dir.file("raw.bin")}), 3);
    EXPECT_EQ(runProgram({"-e", dir.file("raw.bin"), dir.file("fix.ppf")}), 0);
    EXPECT_EQ(readAt(dir.file("raw.bin"), 700, 7), bytesOf("changed"));
    const Bytes after = readAt(dir.file("raw.bin"), 0, image.size());
    for (size_t n = 0; n < kSectors; ++n) {
        EXPECT_EQ(ppf::cd::isConsistent(after.data() + n * kSector), n != kProtected) << n;
    }
    EXPECT_EQ(runProgram({"-s", dir.file("raw.bin")}), 3);
    EXPECT_EQ(runProgram({"-u", "-e", dir.file("raw.bin"), dir.file("fix.ppf")}), 0);
    EXPECT_EQ(readAt(dir.file("raw.bin"), 0, image.size()), image);
}

// The built program on a sheet of real files: each file is written, flushed
// and closed through the POSIX layer, and no journal is left beside the sheet.
TEST(Posix, PatchesASheetOfRealFiles) {
    TempDir dir;
    const Bytes track1 = rawMode2Image(20, SIZE_MAX, 2), track2 = patternImage(3 * 2352, 6);
    Bytes disc = track1;
    disc.insert(disc.end(), track2.begin(), track2.end());
    writeFile(dir.file("Disc (Track 1).bin"), track1);
    writeFile(dir.file("Disc (Track 2).bin"), track2);
    writeFile(dir.file("Disc.cue"),
              bytesOf("FILE \"Disc (Track 1).bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n"
                      "    INDEX 01 00:00:00\r\nFILE \"Disc (Track 2).bin\" BINARY\r\n"
                      "  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n"));
    const uint64_t end1 = track1.size();
    writeFile(dir.file("fix.ppf"), PatchBuilder::v3()
                                       .withUndo()
                                       .blockFrom(disc)
                                       .recordOver(disc, end1 - 4, bytesOf("across!!"))
                                       .recordOver(disc, disc.size() - 2, bytesOf("zz"))
                                       .bytes());
    const auto names = dir.names();
    ASSERT_EQ(runProgram({dir.file("Disc.cue"), dir.file("fix.ppf")}), 0);
    EXPECT_EQ(readAt(dir.file("Disc (Track 1).bin"), end1 - 4, 4), bytesOf("acro"));
    EXPECT_EQ(readAt(dir.file("Disc (Track 2).bin"), 0, 4), bytesOf("ss!!"));
    EXPECT_EQ(readAt(dir.file("Disc (Track 2).bin"), track2.size() - 2, 2), bytesOf("zz"));
    EXPECT_EQ(dir.names(), names);
    ASSERT_EQ(runProgram({"-u", dir.file("Disc.cue"), dir.file("fix.ppf")}), 0);
    EXPECT_EQ(readFile(dir.file("Disc (Track 1).bin")), track1);
    EXPECT_EQ(readFile(dir.file("Disc (Track 2).bin")), track2);
    EXPECT_EQ(dir.names(), names);
}

// -o on real files.

namespace {

// The file-size limit the next program started runs under.
rlim_t fileSizeLimit = RLIM_INFINITY;

void limitFileSize() {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit r = {fileSizeLimit, fileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &r);
}

// Runs `args` with a file-size limit of `limit` bytes (SIGXFSZ ignored, so
// that writes fail with EFBIG as on a full disk); the exit status.
int runLimited(const std::vector<std::string>& args, rlim_t limit) {
    fileSizeLimit = limit;
    const pid_t pid = startQuietly(PPF_PROGRAM, args, limitFileSize);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint64_t allocatedBytes(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

struct RealOutputCase {
    const char* name;
    std::vector<std::string> flags;  // "IMAGE", "PATCH", "OUT", "DIR" stand for their paths
    std::function<void(const TempDir&)> setUp;
    int status;
    bool written;  // OUT holds the in-place result; else it is as it was (or absent)
};
void PrintTo(const RealOutputCase& c, std::ostream* os) { *os << c.name; }

const RealOutputCase kRealOutputCases[] = {
    {"Apply", {"-o", "OUT"}, nullptr, 0, true},
    {"Undo", {"-u", "-o", "OUT"}, nullptr, 0, true},
    {"ExistingOutRefused", {"-o", "OUT"}, [](const TempDir& d) { writeFile(d.file("out.bin"), bytesOf("old")); },
     1, false},
    {"ExistingOutReplaced", {"-f", "-o", "OUT"},
     [](const TempDir& d) { writeFile(d.file("out.bin"), bytesOf("old")); }, 0, true},
    {"OutASymlinkToTheImage", {"-f", "-o", "OUT"},
     [](const TempDir& d) { ASSERT_EQ(::symlink("game.bin", d.file("out.bin").c_str()), 0); }, 1, false},
    {"OutAHardLinkToTheImage", {"-f", "-o", "OUT"},
     [](const TempDir& d) { ASSERT_EQ(::link(d.file("game.bin").c_str(), d.file("out.bin").c_str()), 0); }, 1,
     false},
    {"OutTheImageSpelledOtherwise", {"-f", "-o", "DIR/sub/../game.bin"},
     [](const TempDir& d) { ASSERT_EQ(::mkdir(d.file("sub").c_str(), 0755), 0); }, 1, false},
    {"OutThePatchSpelledOtherwise", {"-f", "-o", "DIR/./fix.ppf"}, nullptr, 1, false},
};

class RealOutput : public ::testing::TestWithParam<RealOutputCase> {};

}  // namespace

TEST_P(RealOutput, OutIsTheInPlaceResultAndTheImageIsKept) {
    const RealOutputCase& c = GetParam();
    TempDir dir;
    const std::string image = dir.file("game.bin"), patch = dir.file("fix.ppf"), out = dir.file("out.bin");
    const Bytes original = patternImage(3 << 20, 4);
    writeFile(patch, slowPatch(original));
    writeFile(image, original);
    const bool undo = c.flags[0] == "-u";
    // The in-place result, and the image to start from.
    ASSERT_EQ(runProgram({image, patch}), 0);
    const Bytes patched = readFile(image);
    writeFile(image, undo ? patched : original);
    const Bytes before = readFile(image);
    if (c.setUp) c.setUp(dir);
    const Bytes outBefore = readFile(out);
    std::vector<std::string> args;
    for (std::string a : c.flags) {
        if (a == "OUT") a = out;
        if (a.rfind("DIR/", 0) == 0) a = dir.file(a.substr(4));
        args.push_back(a);
    }
    args.insert(args.end(), {image, patch});
    EXPECT_EQ(runProgram(args), c.status);
    EXPECT_TRUE(readFile(image) == before);
    if (c.written) {
        EXPECT_TRUE(readFile(out) == (undo ? original : patched));
    } else {
        EXPECT_TRUE(readFile(out) == outBefore);
    }
    std::set<std::string> names{"game.bin", "fix.ppf"};
    for (const auto& n : dir.names())
        if (n == "out.bin" || n == "sub") names.insert(n);
    EXPECT_EQ(dir.names(), names) << "a file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, RealOutput, ::testing::ValuesIn(kRealOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A disk that fills up (the file-size limit) while the copy or the patch is
// written, at several points: exit 4, no OUT and no other file, the image
// as it was.
TEST(PosixOutput, AFullDiskLeavesNothingBehind) {
    TempDir dir;
    const std::string image = dir.file("game.bin"), patch = dir.file("fix.ppf"), out = dir.file("out.bin");
    const Bytes original = patternImage(3 << 20, 6);
    writeFile(image, original);
    writeFile(patch, PatchBuilder::v3().withUndo().recordOver(original, 0x100, bytesOf("near the start"))
                         .record(4 << 20, bytesOf("past the end"), Bytes(12, 0)).bytes());
    for (rlim_t limit : {rlim_t(1) << 16, rlim_t(1) << 20, (rlim_t(3) << 20) + 100}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        EXPECT_EQ(runLimited({"-f", "-o", out, image, patch}, limit), 4);
        EXPECT_TRUE(readFile(image) == original);
        EXPECT_EQ(dir.names(), (std::set<std::string>{"game.bin", "fix.ppf"}));
    }
    EXPECT_EQ(runLimited({"-f", "-o", out, image, patch}, rlim_t(8) << 20), 0);
    EXPECT_EQ(readAt(out, 4 << 20, 12), bytesOf("past the end"));
}

// Killed at random instants while copying and writing (SIGKILL, and the
// signals the stop handlers catch): OUT is absent or whole, nothing else is
// left in the folder, and the image is as it was.
TEST(PosixOutput, KilledAtRandomInstantsLeavesOutWholeOrAbsent) {
    TempDir dir;
    const std::string image = dir.file("game.bin"), patch = dir.file("fix.ppf"), out = dir.file("out.bin");
    const Bytes original = patternImage(12 << 20, 7);
    writeFile(patch, slowPatch(original));
    writeFile(image, original);
    ASSERT_EQ(runProgram({image, patch}), 0);
    const Bytes patched = readFile(image);
    writeFile(image, original);
    const std::vector<std::string> args{"-f", "-o", out, image, patch};
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(runProgram(args), 0);
    const long span = static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
    ASSERT_TRUE(readFile(out) == patched);

    std::random_device seedSource;
    const unsigned seed = seedSource();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const int signals[] = {SIGKILL, SIGKILL, SIGINT, SIGTERM, SIGHUP};
    int stopped = 0;
    for (int round = 0; round < 30; ++round) {
        ::unlink(out.c_str());
        const long delay = std::uniform_int_distribution<long>(0, span)(random);
        runAndSignal(args, signals[round % 5], delay);
        const bool made = exists(out);
        stopped += !made;
        if (made) {
            EXPECT_TRUE(readFile(out) == patched) << "round " << round;
        }
        std::set<std::string> names{"game.bin", "fix.ppf"};
        if (made) names.insert("out.bin");
        EXPECT_EQ(dir.names(), names) << "round " << round << ", " << delay << " us";
        EXPECT_TRUE(readFile(image) == original) << "round " << round;
    }
    EXPECT_GE(stopped, 3) << "too few signals landed before OUT was made";
    RecordProperty("stopped", stopped);
}

// A sparse image: OUT has its size and bytes, and its holes stay holes (no
// more blocks allocated than the image has, plus the patch's).
TEST(PosixOutput, TheHolesOfASparseImageAreKept) {
    TempDir dir;
    const std::string image = dir.file("sparse.bin"), patch = dir.file("fix.ppf"), out = dir.file("out.bin");
    const uint64_t size = 256ull << 20;
    {
        int fd = ::open(image.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        const Bytes data = patternImage(1 << 20, 9);
        for (uint64_t at : {uint64_t(0), uint64_t(100) << 20, size - (1 << 20)})
            ASSERT_EQ(::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)), static_cast<ssize_t>(data.size()));
        ::close(fd);
    }
    if (allocatedBytes(image) > (8u << 20)) GTEST_SKIP() << "the file system here keeps no holes";
    writeFile(patch, PatchBuilder::v3().withUndo().record(50ull << 20, bytesOf("into a hole"), Bytes(11, 0))
                         .record(100ull << 20, bytesOf("into data"), readAt(image, 100ull << 20, 9)).bytes());
    ASSERT_EQ(runProgram({"-o", out, image, patch}), 0);
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), size);
    EXPECT_LE(allocatedBytes(out), allocatedBytes(image) + (1u << 20)) << "the copy filled the holes";
    EXPECT_EQ(readAt(out, 50ull << 20, 11), bytesOf("into a hole"));
    EXPECT_EQ(readAt(out, 100ull << 20, 9), bytesOf("into data"));
    EXPECT_EQ(readAt(out, size - (1 << 20), 1 << 20), readAt(image, size - (1 << 20), 1 << 20));
    EXPECT_EQ(readAt(out, 1, (1 << 20) - 1), readAt(image, 1, (1 << 20) - 1));
    EXPECT_EQ(readAt(out, 200ull << 20, 4096), Bytes(4096, 0));
}

// The copy itself, between files of the POSIX layer: the same bytes and size
// whether the source is sparse or not.
TEST(PosixOutput, CopyContentsGivesTheSameBytes) {
    TempDir dir;
    ppfcli::PosixToolPlatform platform;
    std::string error;
    const Bytes data = patternImage((3 << 20) + 17, 3);
    writeFile(dir.file("dense"), data);
    {
        int fd = ::open(dir.file("holes").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_EQ(::ftruncate(fd, 9 << 20), 0);
        ASSERT_EQ(::pwrite(fd, data.data(), 5000, 4 << 20), 5000);
        ::close(fd);
    }
    for (const char* name : {"dense", "holes"}) {
        SCOPED_TRACE(name);
        auto from = ppfcli::openPosixFile(dir.file(name), false, error);
        ASSERT_NE(from, nullptr);
        auto to = platform.create(dir.file(std::string(name) + ".copy"), error);
        ASSERT_NE(to, nullptr);
        ASSERT_TRUE(platform.copyContents(*from, *to, error)) << error;
        to.reset();
        EXPECT_TRUE(readFile(dir.file(std::string(name) + ".copy")) == readFile(dir.file(name)));
    }
}

// -o OUT.cue on a sheet of real files: the new sheet and its files beside
// it, the old ones only read; a full disk while the second file is copied
// leaves none of them.
TEST(PosixOutput, ASheetIsCopiedUnderOutsNameWholeOrNotAtAll) {
    TempDir dir;
    const Bytes track1 = rawMode2Image(20, SIZE_MAX, 3), track2 = patternImage(300 * 2352, 8);
    Bytes disc = track1;
    disc.insert(disc.end(), track2.begin(), track2.end());
    const Bytes sheet = bytesOf("FILE \"Disc (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                "FILE \"Disc (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
    writeFile(dir.file("Disc (Track 1).bin"), track1);
    writeFile(dir.file("Disc (Track 2).bin"), track2);
    writeFile(dir.file("Disc.cue"), sheet);
    const uint64_t end1 = track1.size();
    writeFile(dir.file("fix.ppf"), PatchBuilder::v3()
                                       .withUndo()
                                       .blockFrom(disc)
                                       .recordOver(disc, end1 - 4, bytesOf("across!!"))
                                       .recordOver(disc, disc.size() - 2, bytesOf("zz"))
                                       .bytes());
    const auto names = dir.names();
    const std::vector<std::string> args{"-o", dir.file("Fixed.cue"), dir.file("Disc.cue"), dir.file("fix.ppf")};
    // Track 2's copy is larger than the limit; track 1's is not.
    EXPECT_EQ(runLimited(args, rlim_t(300) * 2352 - 1), 4);
    EXPECT_EQ(dir.names(), names);

    ASSERT_EQ(runProgram(args), 0);
    Bytes patched = disc;
    std::copy_n(bytesOf("across!!").begin(), 8, patched.begin() + static_cast<long>(end1 - 4));
    std::copy_n(bytesOf("zz").begin(), 2, patched.end() - 2);
    EXPECT_EQ(readFile(dir.file("Fixed (Track 1).bin")), Bytes(patched.begin(), patched.begin() + static_cast<long>(end1)));
    EXPECT_EQ(readFile(dir.file("Fixed (Track 2).bin")), Bytes(patched.begin() + static_cast<long>(end1), patched.end()));
    EXPECT_EQ(readFile(dir.file("Fixed.cue")),
              bytesOf("FILE \"Fixed (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                      "FILE \"Fixed (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"));
    EXPECT_EQ(readFile(dir.file("Disc (Track 1).bin")), track1);
    EXPECT_EQ(readFile(dir.file("Disc (Track 2).bin")), track2);
    EXPECT_EQ(readFile(dir.file("Disc.cue")), sheet);
    std::set<std::string> expected = names;
    expected.insert({"Fixed.cue", "Fixed (Track 1).bin", "Fixed (Track 2).bin"});
    EXPECT_EQ(dir.names(), expected);
    // The new sheet is a disc the patch undoes.
    ASSERT_EQ(runProgram({"-u", dir.file("Fixed.cue"), dir.file("fix.ppf")}), 0);
    EXPECT_EQ(readFile(dir.file("Fixed (Track 2).bin")), track2);
}
