// The MD5 and SHA-1 of this build: the system's BCrypt on Windows, the
// system's libcrypto natively; none for a native build made on a system
// without libcrypto (the tools then give CRC-32 only).
#pragma once

#include "ppf/checksums.h"

namespace ppfcli {

// Null when this build has no MD5 and SHA-1.
ppf::Digests* systemDigests();

// What a build without them says in their place.
constexpr char kNoDigestsText[] =
    "not in this build (it was made without libcrypto; CRC32 and the size identify the image too)";

}  // namespace ppfcli
