// MD5 and SHA-1 for the Windows build, from the system's BCrypt (bcrypt.dll
// ships with every Windows since Vista, so the programs still need no DLL
// of their own).
#include <windows.h>

#include <bcrypt.h>

#include <string>
#include <vector>

#include "ppfcli/system_digests.h"

namespace ppfcli {

namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

// One hash in progress. Windows 7 wants the hash object's memory from the
// caller, so it is kept here.
class BcryptDigest : public ppf::Digest {
public:
    BcryptDigest(BCRYPT_HASH_HANDLE hash, std::vector<UCHAR> object, size_t size)
        : hash_(hash), object_(std::move(object)), size_(size) {}
    ~BcryptDigest() override { BCryptDestroyHash(hash_); }
    BcryptDigest(const BcryptDigest&) = delete;
    BcryptDigest& operator=(const BcryptDigest&) = delete;

    void update(const void* data, size_t count) override {
        // BCryptHashData takes a ULONG count: feed large pieces in parts.
        const auto* bytes = static_cast<const UCHAR*>(data);
        while (count > 0) {
            const ULONG n = static_cast<ULONG>(count < 0x40000000u ? count : 0x40000000u);
            BCryptHashData(hash_, const_cast<PUCHAR>(bytes), n, 0);
            bytes += n;
            count -= n;
        }
    }
    std::vector<uint8_t> finish() override {
        std::vector<uint8_t> out(size_);
        if (!succeeded(BCryptFinishHash(hash_, out.data(), static_cast<ULONG>(out.size()), 0)))
            out.clear();
        return out;
    }

private:
    BCRYPT_HASH_HANDLE hash_;
    std::vector<UCHAR> object_;
    size_t size_;
};

class BcryptDigests : public ppf::Digests {
public:
    ~BcryptDigests() override {
        for (BCRYPT_ALG_HANDLE& a : algorithms_)
            if (a) BCryptCloseAlgorithmProvider(a, 0);
    }

    std::unique_ptr<ppf::Digest> start(ppf::DigestKind kind, std::string& error) override {
        const bool md5 = kind == ppf::DigestKind::Md5;
        BCRYPT_ALG_HANDLE& algorithm = algorithms_[md5 ? 0 : 1];
        if (!algorithm &&
            !succeeded(BCryptOpenAlgorithmProvider(
                &algorithm, md5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
            algorithm = nullptr;
            return refuse(kind, error);
        }
        DWORD objectSize = 0;
        ULONG got = 0;
        if (!succeeded(BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH,
                                         reinterpret_cast<PUCHAR>(&objectSize), sizeof objectSize,
                                         &got, 0)))
            return refuse(kind, error);
        std::vector<UCHAR> object(objectSize);
        BCRYPT_HASH_HANDLE hash = nullptr;
        if (!succeeded(BCryptCreateHash(algorithm, &hash, object.data(), objectSize, nullptr, 0, 0)))
            return refuse(kind, error);
        return std::make_unique<BcryptDigest>(hash, std::move(object), ppf::digestSize(kind));
    }

private:
    static std::unique_ptr<ppf::Digest> refuse(ppf::DigestKind kind, std::string& error) {
        error = std::string("the system's BCrypt cannot compute ") + ppf::digestName(kind);
        return nullptr;
    }

    BCRYPT_ALG_HANDLE algorithms_[2] = {nullptr, nullptr};
};

}  // namespace

ppf::Digests* systemDigests() {
    static BcryptDigests digests;
    return &digests;
}

}  // namespace ppfcli
