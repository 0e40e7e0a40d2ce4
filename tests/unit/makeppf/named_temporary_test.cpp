// The POSIX layer as it is built where the system has no unnamed files
// (O_TMPFILE): the new patch is a named file beside PATCH, and the stop
// handlers remove it when SIGINT, SIGTERM or SIGHUP ends the program.
#include <gtest/gtest.h>

#include <signal.h>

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
