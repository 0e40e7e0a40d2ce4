#include "ppf/checksums.h"

#include <array>

namespace ppf {

namespace {

constexpr size_t kPiece = 1024 * 1024;

std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

const std::array<uint32_t, 256>& table() {
    static const std::array<uint32_t, 256> kTable = makeTable();
    return kTable;
}

}  // namespace

void Crc32::update(const void* data, size_t count) {
    const auto& t = table();
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t c = state_;
    for (size_t i = 0; i < count; ++i) c = t[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    state_ = c;
}

size_t digestSize(DigestKind kind) { return kind == DigestKind::Md5 ? 16 : 20; }

const char* digestName(DigestKind kind) { return kind == DigestKind::Md5 ? "MD5" : "SHA-1"; }

std::string hexText(const std::vector<uint8_t>& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

bool sumFile(File& file, Digests* digests, FileSums& sums, std::string& error,
             void (*done)(uint64_t bytes, void* context), void* context) {
    sums = FileSums();
    std::unique_ptr<Digest> md5, sha1;
    if (digests) {
        md5 = digests->start(DigestKind::Md5, error);
        sha1 = md5 ? digests->start(DigestKind::Sha1, error) : nullptr;
        if (!sha1) return false;
    }
    Crc32 crc;
    std::vector<uint8_t> piece(kPiece);
    for (;;) {
        size_t got = 0;
        if (!readFully(file, sums.bytes, piece.data(), piece.size(), got, error)) return false;
        if (got == 0) break;
        crc.update(piece.data(), got);
        if (md5) md5->update(piece.data(), got);
        if (sha1) sha1->update(piece.data(), got);
        sums.bytes += got;
        if (done) done(sums.bytes, context);
    }
    sums.crc32 = crc.value();
    if (md5) sums.md5 = md5->finish();
    if (sha1) sums.sha1 = sha1->finish();
    return true;
}

}  // namespace ppf
