#include "ppf/checksums.h"

#include <array>

namespace ppf {

namespace {

constexpr size_t kPiece = 1024 * 1024;

// Eight tables: table 0 is the usual byte-wise one; table k advances a byte
// that still has k bytes after it, so eight bytes are folded in at once.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

Tables makeTables() {
    Tables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (size_t k = 1; k < 8; ++k) t[k][n] = t[0][t[k - 1][n] & 0xFF] ^ (t[k - 1][n] >> 8);
    return t;
}

const Tables& tables() {
    static const Tables kTables = makeTables();
    return kTables;
}

}  // namespace

void Crc32::update(const void* data, size_t count) {
    const Tables& t = tables();
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t c = state_;
    for (; count >= 8; count -= 8, p += 8) {
        const uint32_t low = c ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                  static_cast<uint32_t>(p[2]) << 16 |
                                  static_cast<uint32_t>(p[3]) << 24);
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
            t[4][low >> 24] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; count > 0; --count, ++p) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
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
