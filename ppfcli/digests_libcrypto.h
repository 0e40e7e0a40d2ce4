// MD5 and SHA-1 for the native build, from the system's libcrypto.
#pragma once

#include "ppf/checksums.h"

namespace ppf {

class LibcryptoDigests : public Digests {
public:
    std::unique_ptr<Digest> start(DigestKind kind, std::string& error) override;
};

}  // namespace ppf
