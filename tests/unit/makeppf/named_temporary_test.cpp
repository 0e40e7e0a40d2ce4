// The POSIX layer as it is built where the system has no unnamed files
// (O_TMPFILE): the new patch is a named file beside PATCH, and the stop
// handlers remove it when SIGINT, SIGTERM or SIGHUP ends the program; and the
// copy of a file without the calls that clone, copy in the kernel or find
// holes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "patch_builder.h"
#include "ppfcli/tool_platform_posix.h"
#include "real_files.h"

using namespace ppftest;

TEST(NamedTemporary, AStopRemovesIt) {
    TempDir dir;
    const std::string target = dir.file("p.ppf");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        writeFile(target, bytesOf("older patch"));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ppfcli::PosixToolPlatform platform;
            std::string name, error;
            auto file = platform.createTemporary(target, name, error);
            if (!file || name.empty() || !file->writeAt(0, "partial", 7, error)) ::_exit(3);
            ::write(ready[1], "x", 1);
            for (;;) ::pause();
        }
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        EXPECT_EQ(dir.names().size(), 2u);  // the named temporary is there
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_EQ(dir.names(), (std::set<std::string>{"p.ppf"}));
        EXPECT_EQ(readFile(target), bytesOf("older patch"));
    }
}

// Built without FICLONE, copy_file_range and SEEK_DATA, the copy reads and
// writes: the same bytes and size, and blocks of zeros left out, so that a
// hole stays one.
TEST(NamedTemporary, TheCopyByReadingAndWritingGivesTheSameBytes) {
    TempDir dir;
    ppfcli::PosixToolPlatform platform;
    std::string error;
    writeFile(dir.file("dense"), patternImage((2 << 20) + 123, 8));
    {
        int fd = ::open(dir.file("holes").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 5 << 20), 0);
        ASSERT_EQ(::pwrite(fd, "data", 4, 3 << 20), 4);
        ::close(fd);
    }
    for (const char* name : {"dense", "holes"}) {
        SCOPED_TRACE(name);
        auto from = ppfcli::openPosixFile(dir.file(name), false, error);
        ASSERT_NE(from, nullptr);
        std::string temporary;
        auto to = platform.createTemporary(dir.file(std::string(name) + ".copy"), temporary, error);
        ASSERT_NE(to, nullptr) << error;
        ASSERT_TRUE(platform.copyContents(*from, *to, error)) << error;
        ASSERT_TRUE(platform.commitTemporary(std::move(to), temporary, dir.file(std::string(name) + ".copy"), error))
            << error;
        EXPECT_TRUE(readFile(dir.file(std::string(name) + ".copy")) == readFile(dir.file(name)));
        struct stat st;
        ASSERT_EQ(::stat(dir.file(std::string(name) + ".copy").c_str(), &st), 0);
        if (std::string(name) == "holes") {
            EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the hole was filled";
        }
    }
}
