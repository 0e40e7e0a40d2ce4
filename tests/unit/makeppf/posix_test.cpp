// The built MakePPF on real files, its patches applied and undone by the
// built ApplyPPF: round trips, sparse images above 4 GiB, one file under
// several names, a folder that cannot be written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>

#include "patch_builder.h"
#include "ppfcli/tool_platform_posix.h"
#include "real_files.h"

using namespace ppftest;

namespace {

void writeAt(const std::string& path, uint64_t offset, const Bytes& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

int makePpf(const std::vector<std::string>& args) { return runProgram(MAKEPPF_PROGRAM, args); }
int applyPpf(const std::vector<std::string>& args) { return runProgram(APPLYPPF_PROGRAM, args); }

Bytes flip(Bytes b, uint64_t at, size_t count) {
    for (size_t i = 0; i < count; ++i) b[at + i] ^= static_cast<uint8_t>(0xA5 ^ i);
    return b;
}

}  // namespace

// MakePPF's patch through the real ApplyPPF: check, apply, undo.
TEST(Programs, RoundTripThroughApplyPPF) {
    const Bytes image = patternImage(0x9800, 2);
    struct Case {
        const char* name;
        Bytes modified;
        std::vector<std::string> makeFlags;
    } cases[] = {
        {"start_and_end", flip(flip(image, 0, 2), image.size() - 1, 1), {}},
        {"in_the_block_no_undo_data", flip(image, 0x9320 + 512, 600), {"-n"}},
        {"long_runs_and_gaps", flip(flip(flip(image, 1000, 700), 1703, 9), 1713, 300), {"-d", "Long runs"}},
    };
    TempDir dir;
    const std::string original = dir.file("Spiel \xC3\xA4\xE2\x82\xAC.bin");
    writeFile(original, image);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string modified = dir.file("mod.bin"), patch = dir.file("Fix \xE2\x82\xAC.ppf"),
                          work = dir.file("work.bin");
        writeFile(modified, c.modified);
        std::vector<std::string> args = c.makeFlags;
        args.insert(args.end(), {original, modified, patch});
        ASSERT_EQ(makePpf(args), 0);
        writeFile(work, image);
        EXPECT_EQ(applyPpf({"-c", work, patch}), 0);
        ASSERT_EQ(applyPpf({work, patch}), 0);
        EXPECT_EQ(readFile(work), c.modified);
        if (c.makeFlags.empty() || c.makeFlags[0] != "-n") {
            ASSERT_EQ(applyPpf({"-u", work, patch}), 0);
            EXPECT_EQ(readFile(work), image);
        } else {
            EXPECT_EQ(applyPpf({"-u", work, patch}), 2);  // no undo data
        }
    }
}

TEST(Programs, LongerImageAppliesWithForceAndUndoKeepsTheSize) {
    TempDir dir;
    const Bytes image = patternImage(5000, 8);
    Bytes longer = flip(image, 4990, 10);
    longer.resize(5300, 0);
    writeFile(dir.file("a.bin"), image);
    writeFile(dir.file("b.bin"), longer);
    ASSERT_EQ(makePpf({dir.file("a.bin"), dir.file("b.bin"), dir.file("p.ppf")}), 0);
    writeFile(dir.file("w.bin"), image);
    EXPECT_EQ(applyPpf({dir.file("w.bin"), dir.file("p.ppf")}), 3);
    ASSERT_EQ(applyPpf({"-f", dir.file("w.bin"), dir.file("p.ppf")}), 0);
    EXPECT_EQ(readFile(dir.file("w.bin")), longer);
    ASSERT_EQ(applyPpf({"-u", dir.file("w.bin"), dir.file("p.ppf")}), 0);
    Bytes grown = image;
    grown.resize(5300, 0);
    EXPECT_EQ(readFile(dir.file("w.bin")), grown);
}

// Two sparse images a little over 4 GiB: changes across the 4 GiB line and
// above it land where they belong, and the patch stays small.
TEST(Programs, SparseImagesAbove4GiB) {
    TempDir dir;
    const std::string original = dir.file("big.bin"), modified = dir.file("big2.bin"),
                      patch = dir.file("big.ppf"), work = dir.file("work.bin");
    const uint64_t size = (4ull << 30) + 8192;
    for (const auto& name : {original, modified, work}) {
        int fd = ::open(name.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
    }
    const Bytes head = patternImage(0x9800, 5);
    writeAt(original, 0, head);
    writeAt(work, 0, head);
    writeAt(modified, 0, head);
    const uint64_t edge = 0xFFFFFFFEull, high = (4ull << 30) + 100;
    writeAt(modified, edge, bytesOf("edge"));
    writeAt(modified, high, bytesOf("above 4 GiB"));
    writeAt(modified, size - 1, bytesOf("!"));
    ASSERT_EQ(makePpf({original, modified, patch}), 0);
    struct stat st;
    ASSERT_EQ(::stat(patch.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 60u + 1024 + 3 * 9 + 2 * (4 + 11 + 1));

    ASSERT_EQ(applyPpf({work, patch}), 0);
    EXPECT_EQ(readAt(work, edge - 1, 6), bytesOf(std::string("\0edge\0", 6)));
    EXPECT_EQ(readAt(work, high, 11), bytesOf("above 4 GiB"));
    EXPECT_EQ(readAt(work, size - 1, 1), bytesOf("!"));
    ASSERT_EQ(applyPpf({"-u", work, patch}), 0);
    EXPECT_EQ(readAt(work, edge, 4), Bytes(4, 0));
    EXPECT_EQ(readAt(work, high, 11), Bytes(11, 0));
    ASSERT_EQ(::stat(work.c_str(), &st), 0);
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 1u << 20) << "the image is no longer sparse";
}

// Memory stays bounded whatever the images' size: a 48 MiB pair with
// scattered changes and a 3 MiB stretch of changes (placed window by window).
TEST(Programs, MemoryStaysBounded) {
    TempDir dir;
    const size_t size = 48u << 20;
    Bytes image = patternImage(size, 6);
    writeFile(dir.file("a.bin"), image);
    for (size_t at = 4096; at + 300 < size; at += 97 * 1024) image = flip(std::move(image), at, 200 + at % 50);
    for (size_t at = 20u << 20; at < (23u << 20); at += 5) image[at] ^= 0x40;  // changes 4 bytes apart
    writeFile(dir.file("b.bin"), image);
    // /usr/bin/time measures the program alone (a child of this process
    // would count this process's pages until its exec).
    ASSERT_EQ(runProgram("/usr/bin/time", {"-f", "%M", "-o", dir.file("rss"), MAKEPPF_PROGRAM, dir.file("a.bin"),
                                          dir.file("b.bin"), dir.file("p.ppf")}),
              0);
    const Bytes rss = readFile(dir.file("rss"));
    const long kib = std::atol(std::string(rss.begin(), rss.end()).c_str());
    EXPECT_GT(kib, 0);
    EXPECT_LT(kib, 16 * 1024) << "KiB at the peak";
    writeFile(dir.file("w.bin"), readFile(dir.file("a.bin")));
    ASSERT_EQ(applyPpf({dir.file("w.bin"), dir.file("p.ppf")}), 0);
    EXPECT_EQ(readFile(dir.file("w.bin")), image);
}

// PATCH naming ORIGINAL or MODIFIED in another spelling is refused; so is a
// folder that cannot be written; nothing is left behind, and an older PATCH
// stays as it was.
TEST(Programs, RefusalsLeaveNothingBehind) {
    TempDir dir;
    const Bytes image = patternImage(4000, 1);
    writeFile(dir.file("orig.bin"), image);
    writeFile(dir.file("mod.bin"), flip(image, 10, 10));
    writeFile(dir.file("copy.bin"), image);
    writeFile(dir.file("short.bin"), Bytes(image.begin(), image.end() - 1));
    writeFile(dir.file("old.ppf"), bytesOf("older patch"));
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(::link(dir.file("mod.bin").c_str(), dir.file("hard.ppf").c_str()), 0);
    ASSERT_EQ(::symlink("orig.bin", dir.file("soft.ppf").c_str()), 0);
    const auto before = dir.names();
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{dir.file("orig.bin"), dir.file("mod.bin"), dir.file("sub/../orig.bin")}, 1},
        {{dir.file("orig.bin"), dir.file("mod.bin"), dir.file("./mod.bin")}, 1},
        {{dir.file("orig.bin"), dir.file("mod.bin"), dir.file("hard.ppf")}, 1},
        {{dir.file("orig.bin"), dir.file("mod.bin"), dir.file("soft.ppf")}, 1},
        {{dir.file("orig.bin"), dir.file("orig.bin"), dir.file("old.ppf")}, 3},
        {{dir.file("orig.bin"), dir.file("copy.bin"), dir.file("old.ppf")}, 3},
        {{dir.file("orig.bin"), dir.file("short.bin"), dir.file("old.ppf")}, 3},
        {{dir.file("none.bin"), dir.file("mod.bin"), dir.file("old.ppf")}, 2},
        {{dir.file("sub"), dir.file("mod.bin"), dir.file("old.ppf")}, 2},
        {{dir.file("orig.bin"), dir.file("mod.bin"), dir.file("sub")}, 4},
        {{dir.file("orig.bin"), dir.file("mod.bin"), dir.file("nowhere/p.ppf")}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(makePpf(c.args), c.status);
        EXPECT_EQ(dir.names(), before);
        EXPECT_EQ(readFile(dir.file("old.ppf")), bytesOf("older patch"));
        EXPECT_EQ(readFile(dir.file("orig.bin")), image);
    }

    // A folder even root cannot write into (the ext4 immutable flag).
    ASSERT_EQ(std::system(("chattr +i '" + dir.file("sub") + "'").c_str()), 0)
        << "chattr +i failed: the test needs a file system with the immutable flag";
    EXPECT_EQ(makePpf({dir.file("orig.bin"), dir.file("mod.bin"), dir.file("sub/p.ppf")}), 4);
    std::system(("chattr -i '" + dir.file("sub") + "'").c_str());
    EXPECT_EQ(::rmdir(dir.file("sub").c_str()), 0) << "the folder is not empty";
}

TEST(Programs, NewPatchGetsTheUsualModeAndReplacesAnOlderOne) {
    TempDir dir;
    const Bytes image = patternImage(4000, 1);
    writeFile(dir.file("orig.bin"), image);
    writeFile(dir.file("mod.bin"), flip(image, 10, 10));
    writeFile(dir.file("p.ppf"), bytesOf("older patch"));
    const mode_t mask = ::umask(022);
    ASSERT_EQ(makePpf({dir.file("orig.bin"), dir.file("mod.bin"), dir.file("p.ppf")}), 0);
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat(dir.file("p.ppf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(readAt(dir.file("p.ppf"), 0, 5), bytesOf("PPF30"));
    EXPECT_EQ(dir.names(), (std::set<std::string>{"mod.bin", "orig.bin", "p.ppf"}));
}

TEST(Platform, SameFileNameAndWritingWhole) {
    TempDir dir;
    ppfcli::PosixToolPlatform platform;
    writeFile(dir.file("a"), bytesOf("abc"));
    EXPECT_TRUE(platform.sameFileName(dir.file("a"), dir.file("./a")));
    EXPECT_FALSE(platform.sameFileName(dir.file("a"), dir.file("b")));
    EXPECT_FALSE(platform.sameFileName(dir.file("b"), dir.file("b")));  // neither exists

    std::string name, error;
    auto file = platform.createTemporary(dir.file("target"), name, error);
    ASSERT_NE(file, nullptr) << error;
    // Unnamed where the system allows it, else named beside the target.
    if (!name.empty()) EXPECT_EQ(name.rfind(dir.file("target."), 0), 0u) << name;
    EXPECT_EQ(dir.names().size(), name.empty() ? 1u : 2u);
    ASSERT_TRUE(file->writeAt(0, "whole", 5, error));
    ASSERT_TRUE(platform.commitTemporary(std::move(file), name, dir.file("a"), error)) << error;
    EXPECT_EQ(readFile(dir.file("a")), bytesOf("whole"));
    EXPECT_EQ(dir.names(), (std::set<std::string>{"a"}));

    // Discarded, it leaves nothing.
    file = platform.createTemporary(dir.file("target"), name, error);
    ASSERT_NE(file, nullptr) << error;
    ASSERT_TRUE(file->writeAt(0, "partial", 7, error));
    platform.discardTemporary(std::move(file), name);
    EXPECT_EQ(dir.names(), (std::set<std::string>{"a"}));
    EXPECT_EQ(readFile(dir.file("a")), bytesOf("whole"));
}

namespace {

// Starts MakePPF on `args` (output to /dev/null).
pid_t startMakePpf(const std::vector<std::string>& args) { return startQuietly(MAKEPPF_PROGRAM, args); }

// Whether process `pid` has a file open in `folder` other than `except`: the
// new patch, named or not.
bool writesIn(pid_t pid, const std::string& folder, const std::set<std::string>& except) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(fds.c_str());
    bool found = false;
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        char target[4096];
        const ssize_t n = ::readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string t(target, static_cast<size_t>(n));
        if (t.rfind(folder + "/", 0) == 0 && !except.count(t)) found = true;
    }
    if (d) ::closedir(d);
    return found;
}

}  // namespace

// MakePPF stopped while it writes the new patch (SIGINT, SIGTERM, SIGHUP, and
// SIGKILL, which no handler sees): no file is left beside PATCH, and the
// older PATCH is intact.
TEST(Programs, StoppedWhileWritingLeavesNoFile) {
    if (::access("/proc/self/fd", X_OK) != 0) GTEST_SKIP() << "no /proc to see the program's files";
    TempDir dir;
    const Bytes original = patternImage(48 << 20, 8);
    Bytes modified = original;
    for (size_t at = 0; at < modified.size(); at += 4096) modified[at] ^= 0x5A;
    writeFile(dir.file("orig.bin"), original);
    writeFile(dir.file("mod.bin"), modified);
    const std::set<std::string> inputs{dir.file("orig.bin"), dir.file("mod.bin")};
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(signal);
        writeFile(dir.file("p.ppf"), bytesOf("older patch"));
        int landed = 0;
        for (int attempt = 0; attempt < 5 && landed == 0; ++attempt) {
            const pid_t pid = startMakePpf({dir.file("orig.bin"), dir.file("mod.bin"), dir.file("p.ppf")});
            ASSERT_GT(pid, 0);
            int status = 0;
            while (::waitpid(pid, &status, WNOHANG) == 0) {
                if (!writesIn(pid, dir.file("").substr(0, dir.file("").size() - 1), inputs)) continue;
                ::kill(pid, signal);
                ::waitpid(pid, &status, 0);
                break;
            }
            if (WIFSIGNALED(status) && WTERMSIG(status) == signal) ++landed;
            if (WIFEXITED(status)) writeFile(dir.file("p.ppf"), bytesOf("older patch"));
        }
        EXPECT_EQ(landed, 1) << "the signal never came while the patch was written";
        EXPECT_EQ(dir.names(), (std::set<std::string>{"mod.bin", "orig.bin", "p.ppf"}));
        EXPECT_EQ(readFile(dir.file("p.ppf")), bytesOf("older patch"));
    }
}

// A PATCH name of up to 255 bytes: the new file beside it gets a shorter name.
TEST(Programs, LongPatchNamesAreWritten) {
    TempDir dir;
    const Bytes image = patternImage(0x9800, 3);
    writeFile(dir.file("orig.bin"), image);
    writeFile(dir.file("mod.bin"), flip(image, 10, 10));
    for (size_t length : {248, 249, 255}) {
        SCOPED_TRACE(length);
        const std::string patch = dir.file(std::string(length - 4, 'p') + ".ppf");
        writeFile(patch, bytesOf("older"));
        ASSERT_EQ(makePpf({dir.file("orig.bin"), dir.file("mod.bin"), patch}), 0);
        EXPECT_EQ(readAt(patch, 0, 5), bytesOf("PPF30"));
        EXPECT_EQ(dir.names().size(), 3u);
        ::unlink(patch.c_str());
    }
}

// A FIFO as ORIGINAL, MODIFIED or -z: refused at once (exit 2), nothing written.
TEST(Programs, FifosAreRefusedAtOnce) {
    TempDir dir;
    const Bytes image = patternImage(0x9800, 3);
    writeFile(dir.file("orig.bin"), image);
    writeFile(dir.file("mod.bin"), flip(image, 10, 10));
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0644), 0);
    const std::string o = dir.file("orig.bin"), m = dir.file("mod.bin"), f = dir.file("pipe"), p = dir.file("p.ppf");
    const std::vector<std::vector<std::string>> cases{{f, m, p}, {o, f, p}, {"-z", f, o, m, p}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::string> timed{"5", MAKEPPF_PROGRAM};
        timed.insert(timed.end(), args.begin(), args.end());
        EXPECT_EQ(runProgram("timeout", timed), 2);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
        EXPECT_EQ(dir.names(), (std::set<std::string>{"mod.bin", "orig.bin", "pipe"}));
    }
}
