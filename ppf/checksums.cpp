/*
 * Computes CRC-32 sixteen bytes a step from lookup tables, and sums a file in one pass that feeds
 * each piece to the CRC and, given a provider, to both digests. The tables are shared by all Crc32
 * objects; each object keeps only its running state.
 */
#include "ppf/checksums.h"

#include <array>

#include "ppf/bytes.h"

namespace ppf {

namespace {

constexpr size_t kPiece = 1024 * 1024;

// Sixteen tables: table 0 is the usual byte-wise one; table k holds the
// effect of a byte followed by k more bytes, so sixteen bytes are folded in
// a step.
using Tables = std::array<std::array<uint32_t, 256>, 16>;

// Table 0 runs eight shift steps a byte: 128 shifts down to 1 in seven, and the eighth leaves
// 0xEDB88320. Each further table pushes the one before it through one more zero byte.
Tables makeTables() {
    Tables t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (size_t k = 1; k < 16; ++k) t[k][n] = t[0][t[k - 1][n] & 0xFF] ^ (t[k - 1][n] >> 8);
    return t;
}

const Tables& tables() {
    // Built on the first call; the language makes this initialization happen once even with
    // several threads.
    static const Tables kTables = makeTables();
    return kTables;
}

}  // namespace

void Crc32::update(const void* data, size_t count) {
    const Tables& t = tables();
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t c = state_;
    for (; count >= 16; count -= 16, p += 16) {
        // The old state touches only the first four bytes. The first byte has fifteen after it in
        // the block, hence table 15; the last has none, hence table 0.
        const uint32_t a = c ^ le32(p), b = le32(p + 4), d = le32(p + 8), e = le32(p + 12);
        c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
            t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
            t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
            t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
    }
    // The up to 15 bytes left over go singly, so the result does not depend on how the data was
    // cut into pieces.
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
        // SHA-1 is started only once MD5 was, so the one test below catches either failure and
        // error keeps the first reason.
        sha1 = md5 ? digests->start(DigestKind::Sha1, error) : nullptr;
        if (!sha1) return false;
    }
    Crc32 crc;
    std::vector<uint8_t> piece(kPiece);
    for (;;) {
        size_t got = 0;
        // sums.bytes doubles as the read offset, so it must grow by exactly what was read.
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
