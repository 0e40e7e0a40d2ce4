// What an independent tool says of a file: rhash's CRC32, MD5 and SHA-1.
#pragma once

#include <cstdio>
#include <string>

namespace ppftest {

// "CRC32 MD5 SHA-1" of the file at `path` as rhash prints them, or empty
// when rhash cannot be run.
inline std::string rhashSums(const std::string& path) {
    const std::string command = "rhash --printf='%c %m %h' '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::string();
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

}  // namespace ppftest
