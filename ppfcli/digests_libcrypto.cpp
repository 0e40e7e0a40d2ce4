/*
 * Computes MD5 and SHA-1 through OpenSSL's EVP interface. LibcryptoDigests::start prepares a
 * context for the wanted kind and hands it to an EvpDigest, which feeds it in update and closes it
 * in finish.
 */
#include "ppfcli/digests_libcrypto.h"

#include <openssl/evp.h>

#include "ppfcli/system_digests.h"

namespace ppf {

namespace {

class EvpDigest : public Digest {
public:
    explicit EvpDigest(EVP_MD_CTX* context) : context_(context) {}
    ~EvpDigest() override { EVP_MD_CTX_free(context_); }
    EvpDigest(const EvpDigest&) = delete;
    EvpDigest& operator=(const EvpDigest&) = delete;

    void update(const void* data, size_t count) override {
        EVP_DigestUpdate(context_, data, count);
    }
    std::vector<uint8_t> finish() override {
        // Room for the longest digest there is; finalizing reports the real length, 16 bytes for
        // MD5 and 20 for SHA-1, and the rest is cut off.
        std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
        unsigned int size = 0;
        EVP_DigestFinal_ex(context_, out.data(), &size);
        out.resize(size);
        return out;
    }

private:
    EVP_MD_CTX* context_;
};

}  // namespace

std::unique_ptr<Digest> LibcryptoDigests::start(DigestKind kind, std::string& error) {
    const EVP_MD* type = kind == DigestKind::Md5 ? EVP_md5() : EVP_sha1();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context || !type || EVP_DigestInit_ex(context, type, nullptr) != 1) {
        // The context may be null here, which EVP_MD_CTX_free accepts; on success the EvpDigest
        // frees it instead.
        EVP_MD_CTX_free(context);
        error = std::string("the system's libcrypto cannot compute ") + digestName(kind);
        return nullptr;
    }
    return std::make_unique<EvpDigest>(context);
}

}  // namespace ppf

namespace ppfcli {

ppf::Digests* systemDigests() {
    static ppf::LibcryptoDigests digests;
    return &digests;
}

}  // namespace ppfcli
