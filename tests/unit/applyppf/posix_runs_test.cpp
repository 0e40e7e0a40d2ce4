// The built program on real files, in the ways one run meets another or
// something it did not expect: two processes on one image through one name, a
// symbolic link and a hard link; entries planted at the journal's name; FIFOs
// wherever a file is read; a record past the largest file allowed; names of
// 255 bytes; and a stop by a signal while the image is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "patch_builder.h"
#include "real_files.h"

using namespace ppftest;

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A started program: its output goes to files in `dir`.
struct Started {
    pid_t pid = -1;
    std::string out, err;
};

Started start(const std::vector<std::string>& args, const std::string& dir, const char* tag,
              const std::function<void()>& inChild = nullptr) {
    Started s;
    s.out = dir + "/" + tag + ".out";
    s.err = dir + "/" + tag + ".err";
    std::vector<char*> argv{const_cast<char*>(PPF_PROGRAM)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    s.pid = ::fork();
    if (s.pid == 0) {
        if (inChild) inChild();
        ::dup2(::open("/dev/null", O_RDONLY), 0);
        ::dup2(::open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        ::dup2(::open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        ::execv(PPF_PROGRAM, argv.data());
        ::_exit(127);
    }
    return s;
}

// The exit status, or 128 + the signal that ended it.
int finish(const Started& s) {
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string text(const std::string& path) {
    const Bytes b = readFile(path);
    return std::string(b.begin(), b.end());
}

std::string journalIn(const TempDir& dir) {
    for (const auto& n : dir.names())
        if (n.size() > 17 && n.compare(n.size() - 17, 17, ".applyppf-journal") == 0) return dir.file(n);
    return "";
}

// Whether the folder holds a whole journal (its trailer written).
bool wholeJournalIn(const TempDir& dir) {
    const std::string journal = journalIn(dir);
    if (journal.empty()) return false;
    const Bytes b = readFile(journal);
    return b.size() >= 24 && std::string(b.end() - 24, b.end() - 16) == "PPFRUNJE";
}

// Starts `args` (IMAGE PATCH) and stops it (SIGSTOP) once its whole journal
// is on disk and its first record (at 0x100) written, so it holds the image
// while writing it; false when it ended first.
bool startAndHoldHalfWay(const std::vector<std::string>& args, const TempDir& dir, Started& s) {
    const Bytes before = readAt(args[0], 0x100, 64);
    auto writing = [&] { return wholeJournalIn(dir) && readAt(args[0], 0x100, 64) != before; };
    s = start(args, dir.file(""), "held");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        if (writing()) {
            ::kill(s.pid, SIGSTOP);
            ::usleep(2000);  // the stop takes effect
            if (wholeJournalIn(dir)) return true;
            ::kill(s.pid, SIGCONT);
        }
        int status;
        if (::waitpid(s.pid, &status, WNOHANG) == s.pid) return false;
    }
    return false;
}

// Many scattered records, so that writing takes a while.
Bytes slowPatch(const Bytes& original, uint8_t value) {
    PatchBuilder b = PatchBuilder::v3().withUndo();
    for (uint64_t at = 0x100; at + 64 < original.size(); at += 512)
        b.recordOver(original, at, Bytes(64, static_cast<uint8_t>(value + (at >> 9))));
    return b.bytes();
}

// What `patch` leaves on `original`, applied alone.
Bytes appliedAlone(const TempDir& dir, const Bytes& original, const std::string& patch) {
    const std::string scratch = dir.file("scratch.bin");
    writeFile(scratch, original);
    EXPECT_EQ(runProgram(PPF_PROGRAM, {scratch, patch}), 0);
    Bytes out = readFile(scratch);
    ::unlink(scratch.c_str());
    return out;
}

}  // namespace

// Two runs on one image at once, through the same name, a symbolic link and
// a hard link, with the same patch and another: the one that came first
// writes, the other exits 3 at once and changes and removes nothing; the
// image ends as the first run's patch leaves it, with no journal.
TEST(PosixRuns, TwoRunsOnOneImageOnlyOneWrites) {
    TempDir dir;
    const Bytes original = patternImage(8 << 20, 9);
    const std::string image = dir.file("game.bin"), p1 = dir.file("one.ppf"), p2 = dir.file("two.ppf");
    writeFile(p1, slowPatch(original, 1));
    writeFile(p2, slowPatch(original, 100));
    const Bytes one = appliedAlone(dir, original, p1);
    ASSERT_NE(one, original);
    struct Case {
        const char* name;
        const char* second;  // the name the second run takes
        bool samePatch;
    };
    const std::vector<Case> cases{
        {"same_name_same_patch", "game.bin", true},   {"same_name_other_patch", "game.bin", false},
        {"symlink_same_patch", "link.bin", true},     {"symlink_other_patch", "link.bin", false},
        {"hard_link_same_patch", "hard.bin", true},   {"hard_link_other_patch", "hard.bin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(image, original);
        ::unlink(dir.file("link.bin").c_str());
        ::unlink(dir.file("hard.bin").c_str());
        ASSERT_EQ(::symlink("game.bin", dir.file("link.bin").c_str()), 0);
        ASSERT_EQ(::link(image.c_str(), dir.file("hard.bin").c_str()), 0);
        Started first;
        ASSERT_TRUE(startAndHoldHalfWay({image, p1}, dir, first));
        const std::string journal = journalIn(dir);
        const Bytes journalBytes = readFile(journal);
        const Started second =
            start({dir.file(c.second), c.samePatch ? p1 : p2}, dir.file(""), "second");
        EXPECT_EQ(finish(second), 3);
        EXPECT_NE(text(second.err).find("another run is working on image"), std::string::npos)
            << text(second.err);
        EXPECT_EQ(readFile(journal), journalBytes);  // not removed, not rewritten
        ::kill(first.pid, SIGCONT);
        EXPECT_EQ(finish(first), 0) << text(first.err);
        EXPECT_TRUE(readFile(image) == one);
        EXPECT_EQ(journalIn(dir), "");
    }
}

// Entries planted at the journal's name that no run of ours made: left as
// they are, exit 3 naming the entry, the image unchanged.
TEST(PosixRuns, PlantedEntriesAtTheJournalsNameStay) {
    TempDir dir;
    const Bytes original = patternImage(0x9800, 2);
    const std::string image = dir.file("game.bin"), patch = dir.file("fix.ppf");
    const std::string journal = image + ".applyppf-journal";
    writeFile(patch, PatchBuilder::v3().withUndo().recordOver(original, 0x40, bytesOf("new")).bytes());
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const std::vector<Case> cases{
        {"fifo", [&] { ASSERT_EQ(::mkfifo(journal.c_str(), 0644), 0); }},
        {"folder", [&] { ASSERT_EQ(::mkdir(journal.c_str(), 0755), 0); }},
        {"dangling_link", [&] { ASSERT_EQ(::symlink("nowhere", journal.c_str()), 0); }},
        {"the_patch", [&] { ASSERT_EQ(::link(patch.c_str(), journal.c_str()), 0); }},
        {"sparse_20_GiB", [&] {
             writeFile(journal, bytesOf("PPFRUNJ2"));
             ASSERT_EQ(::truncate(journal.c_str(), 20ll << 30), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(image, original);
        c.plant();
        const auto t0 = std::chrono::steady_clock::now();
        const Started run = start({image, patch}, dir.file(""), "run");
        EXPECT_EQ(finish(run), 3) << text(run.err);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
        EXPECT_NE(text(run.err).find("\"" + journal + "\""), std::string::npos) << text(run.err);
        EXPECT_TRUE(exists(journal));
        EXPECT_TRUE(readFile(image) == original);
        std::system(("rm -rf '" + journal + "'").c_str());
    }
}

// A FIFO wherever the program reads a file, and among the images the hint
// looks at: each run returns within a second, naming what is wrong.
TEST(PosixRuns, FifosNeverBlock) {
    TempDir dir;
    const Bytes original = patternImage(0x9800, 2);
    const std::string image = dir.file("game.bin"), patch = dir.file("fix.ppf"), fifo = dir.file("pipe.bin");
    writeFile(image, original);
    Bytes other = original;
    other[0x9320 + 5] ^= 0xFF;  // fails the block check: the hint runs
    writeFile(patch, PatchBuilder::v3().withUndo().blockFrom(other).recordOver(other, 0x40, bytesOf("x")).bytes());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases{
        {"image", {fifo, patch}, 2},       {"image_check", {"-c", fifo, patch}, 2},
        {"patch", {image, fifo}, 2},       {"info", {"-i", fifo}, 2},
        {"scan", {"-s", fifo}, 2},         {"hint_folder", {image, patch}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t0 = std::chrono::steady_clock::now();
        const Started run = start(c.args, dir.file(""), "run");
        std::thread watchdog([&] {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            ::kill(run.pid, SIGKILL);  // a no-op once it has ended (not yet reaped)
        });
        EXPECT_EQ(finish(run), c.status) << text(run.err);
        watchdog.detach();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
        if (c.status == 2) {
            EXPECT_NE(text(run.err).find("FIFO"), std::string::npos) << text(run.err);
        }
        EXPECT_TRUE(readFile(image) == original);
    }
}

// With -f and a record past the largest file the process may write
// (RLIMIT_FSIZE, SIGXFSZ ignored: what a file system's limit does): exit 4
// before anything is written, the image as it was, no journal; the undo that
// follows has nothing to undo.
TEST(PosixRuns, ARecordPastTheFileSizeLimitWritesNothing) {
    TempDir dir;
    const Bytes original = patternImage(0x9800, 2);
    const std::string image = dir.file("game.bin"), patch = dir.file("fix.ppf");
    writeFile(image, original);
    writeFile(patch, PatchBuilder::v3()
                         .withUndo()
                         .recordOver(original, 0x40, bytesOf("inside"))
                         .record(4 << 20, bytesOf("past the limit"), Bytes(14, 0))
                         .bytes());
    auto limited = [] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    const Started run = start({"-f", image, patch}, dir.file(""), "run", limited);
    EXPECT_EQ(finish(run), 4) << text(run.err);
    EXPECT_NE(text(run.err).find("File too large; nothing written, the image is as it was"), std::string::npos)
        << text(run.err);
    EXPECT_TRUE(readFile(image) == original);
    EXPECT_EQ(journalIn(dir), "");
    const Started undo = start({"-u", "-f", image, patch}, dir.file(""), "undo", limited);
    EXPECT_EQ(finish(undo), 3) << text(undo.err);
    EXPECT_TRUE(readFile(image) == original);
}

// Names of 240 to 255 bytes: patched, and a run stopped part-way finished by
// the next; the journal's name stays within the limit.
TEST(PosixRuns, LongNamesArePatchedAndFinished) {
    const Bytes original = patternImage(4 << 20, 3);
    for (size_t length : {240, 250, 255}) {
        SCOPED_TRACE(length);
        TempDir dir;
        const std::string image = dir.file(std::string(length - 4, 'n') + ".bin");
        const std::string patch = dir.file("fix.ppf");
        writeFile(patch, slowPatch(original, 7));
        writeFile(image, original);
        const Bytes patched = appliedAlone(dir, original, patch);
        Started held;
        ASSERT_TRUE(startAndHoldHalfWay({image, patch}, dir, held));
        const std::string journal = journalIn(dir);
        EXPECT_LE(journal.size() - dir.file("").size(), 255u);
        ::kill(held.pid, SIGKILL);
        ::kill(held.pid, SIGCONT);
        finish(held);
        const Started rerun = start({image, patch}, dir.file(""), "rerun");
        EXPECT_EQ(finish(rerun), 0) << text(rerun.err);
        EXPECT_NE(text(rerun.out).find("the interrupted run is finished"), std::string::npos) << text(rerun.out);
        EXPECT_TRUE(readFile(image) == patched);
        EXPECT_EQ(journalIn(dir), "");
    }
}

// A stop while the image is written (SIGINT, SIGTERM, SIGHUP): one line says
// that running the command again finishes the run; the journal stays, and
// the rerun does finish it.
TEST(PosixRuns, AStopSaysHowToFinish) {
    TempDir dir;
    const Bytes original = patternImage(8 << 20, 4);
    const std::string image = dir.file("game.bin"), patch = dir.file("fix.ppf");
    writeFile(patch, slowPatch(original, 3));
    const Bytes patched = appliedAlone(dir, original, patch);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        writeFile(image, original);
        Started held;
        ASSERT_TRUE(startAndHoldHalfWay({image, patch}, dir, held));
        ::kill(held.pid, signal);
        ::kill(held.pid, SIGCONT);
        EXPECT_EQ(finish(held), 128 + signal);
        EXPECT_EQ(text(held.err), "Stopped part-way: running the same command again finishes the run.\n");
        ASSERT_NE(journalIn(dir), "");
        EXPECT_EQ(runProgram(PPF_PROGRAM, {image, patch}), 0);
        EXPECT_TRUE(readFile(image) == patched);
        EXPECT_EQ(journalIn(dir), "");
    }
}
