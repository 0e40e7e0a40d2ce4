// MD5 and SHA-1 for the Windows build, from the system's BCrypt. bcrypt.dll
// ships with every Windows since Vista; it is loaded by its full path in the
// system folder when first needed, so that a file of that name beside the
// program (a download folder) is never loaded in its place, and the program
// imports no more DLLs than before.
#include <windows.h>

#include <bcrypt.h>

#include <string>
#include <vector>

#include "ppfcli/system_digests.h"

namespace ppfcli {

namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

// The BCrypt calls used, from the system's bcrypt.dll.
struct Bcrypt {
    decltype(&BCryptOpenAlgorithmProvider) openAlgorithmProvider = nullptr;
    decltype(&BCryptCloseAlgorithmProvider) closeAlgorithmProvider = nullptr;
    decltype(&BCryptGetProperty) getProperty = nullptr;
    decltype(&BCryptCreateHash) createHash = nullptr;
    decltype(&BCryptHashData) hashData = nullptr;
    decltype(&BCryptFinishHash) finishHash = nullptr;
    decltype(&BCryptDestroyHash) destroyHash = nullptr;
    bool loaded = false;
};

template <typename Function>
bool find(HMODULE dll, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    return function != nullptr;
}

Bcrypt loadBcrypt() {
    Bcrypt b;
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return b;
    const HMODULE dll = LoadLibraryW((std::wstring(folder, n) + L"\\bcrypt.dll").c_str());
    if (!dll) return b;
    b.loaded = find(dll, "BCryptOpenAlgorithmProvider", b.openAlgorithmProvider) &&
               find(dll, "BCryptCloseAlgorithmProvider", b.closeAlgorithmProvider) &&
               find(dll, "BCryptGetProperty", b.getProperty) &&
               find(dll, "BCryptCreateHash", b.createHash) &&
               find(dll, "BCryptHashData", b.hashData) &&
               find(dll, "BCryptFinishHash", b.finishHash) &&
               find(dll, "BCryptDestroyHash", b.destroyHash);
    return b;
}

const Bcrypt& bcrypt() {
    static const Bcrypt kBcrypt = loadBcrypt();
    return kBcrypt;
}

// One hash in progress. Windows 7 wants the hash object's memory from the
// caller, so it is kept here.
class BcryptDigest : public ppf::Digest {
public:
    BcryptDigest(BCRYPT_HASH_HANDLE hash, std::vector<UCHAR> object, size_t size)
        : hash_(hash), object_(std::move(object)), size_(size) {}
    ~BcryptDigest() override { bcrypt().destroyHash(hash_); }
    BcryptDigest(const BcryptDigest&) = delete;
    BcryptDigest& operator=(const BcryptDigest&) = delete;

    void update(const void* data, size_t count) override {
        // BCryptHashData takes a ULONG count: feed large pieces in parts.
        const auto* bytes = static_cast<const UCHAR*>(data);
        while (count > 0) {
            const ULONG n = static_cast<ULONG>(count < 0x40000000u ? count : 0x40000000u);
            bcrypt().hashData(hash_, const_cast<PUCHAR>(bytes), n, 0);
            bytes += n;
            count -= n;
        }
    }
    std::vector<uint8_t> finish() override {
        std::vector<uint8_t> out(size_);
        if (!succeeded(bcrypt().finishHash(hash_, out.data(), static_cast<ULONG>(out.size()), 0)))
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
            if (a) bcrypt().closeAlgorithmProvider(a, 0);
    }

    std::unique_ptr<ppf::Digest> start(ppf::DigestKind kind, std::string& error) override {
        const Bcrypt& b = bcrypt();
        if (!b.loaded) {
            error = "the system's bcrypt.dll cannot be loaded";
            return nullptr;
        }
        const bool md5 = kind == ppf::DigestKind::Md5;
        BCRYPT_ALG_HANDLE& algorithm = algorithms_[md5 ? 0 : 1];
        if (!algorithm &&
            !succeeded(b.openAlgorithmProvider(
                &algorithm, md5 ? BCRYPT_MD5_ALGORITHM : BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
            algorithm = nullptr;
            return refuse(kind, error);
        }
        DWORD objectSize = 0;
        ULONG got = 0;
        if (!succeeded(b.getProperty(algorithm, BCRYPT_OBJECT_LENGTH,
                                         reinterpret_cast<PUCHAR>(&objectSize), sizeof objectSize,
                                         &got, 0)))
            return refuse(kind, error);
        std::vector<UCHAR> object(objectSize);
        BCRYPT_HASH_HANDLE hash = nullptr;
        if (!succeeded(b.createHash(algorithm, &hash, object.data(), objectSize, nullptr, 0, 0)))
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
