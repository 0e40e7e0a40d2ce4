// What the platform layers' copies of a file share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ppf/ppf_file.h"

namespace ppfcli {

// Writes `count` bytes at `offset` of a new file, leaving out the blocks of
// 4 KiB that are all zeros: the file reads as zeros there anyway, and a file
// system with holes keeps them as holes. The caller sets the size at the end.
bool writeLeavingOutZeros(ppf::File& to, uint64_t offset, const uint8_t* bytes, size_t count,
                          std::string& error);

}  // namespace ppfcli
