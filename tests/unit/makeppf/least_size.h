// The least size of a patch's records, by a plain dynamic program over every
// record end and length: the reference the placement is checked against.
#pragma once

#include <cstdint>
#include <vector>

namespace ppftest {

// The least number of bytes 9-byte-header records of 1..255 bytes, each byte
// costing `perByte`, take to write every byte of `modified` that differs from
// `original` (every byte past the original's end counts as differing).
uint64_t leastRecordBytes(const std::vector<uint8_t>& original, const std::vector<uint8_t>& modified,
                          unsigned perByte);

}  // namespace ppftest
