// What the tools' tests on real files share: a temporary folder, reading and
// writing files whole or at an offset, and running a built program.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace ppftest {

// A new folder under the test's temporary folder, removed with everything in
// it (immutable flags first) at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = ::testing::TempDir() + "ppf_files_XXXXXX";
        char* made = ::mkdtemp(&pattern[0]);
        EXPECT_NE(made, nullptr);
        path_ = pattern;
    }
    ~TempDir() { std::system(("chattr -R -i '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'").c_str()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // The names in the folder itself.
    std::set<std::string> names() const {
        std::set<std::string> out;
        DIR* d = ::opendir(path_.c_str());
        while (dirent* e = d ? ::readdir(d) : nullptr) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") out.insert(n);
        }
        if (d) ::closedir(d);
        return out;
    }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> readAt(const std::string& path, uint64_t offset, size_t count) {
    std::vector<uint8_t> out(count);
    int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    ssize_t n = ::pread(fd, out.data(), count, static_cast<off_t>(offset));
    ::close(fd);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// Runs `program` on `args` unattended (stdin, stdout and stderr on
// /dev/null); its exit status, or -1 when it did not exit.
inline int runProgram(const char* program, const std::vector<std::string>& args) {
    std::string command = std::string("'") + program + "'";
    for (const auto& a : args) command += " '" + a + "'";
    command += " </dev/null >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts `program` on `args` with stdin, stdout and stderr on /dev/null,
// running `inChild` first in the new process (a limit, a signal's handling);
// the process, which the caller waits for.
inline pid_t startQuietly(const char* program, const std::vector<std::string>& args,
                          void (*inChild)() = nullptr) {
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (inChild) inChild();
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace ppftest
