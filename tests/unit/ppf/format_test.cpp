// Reading patches: the header of each version, the records' framing, the
// FILE_ID.DIZ trailer and every malformed form.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "memory_file.h"
#include "patch_builder.h"
#include "ppf/apply.h"

using namespace ppftest;

namespace {

// The outcome of one scan. The info is worth checking only when ok is true, and the error only
// when it is false.
struct Scanned {
    bool ok;
    ppf::PatchInfo info;
    ppf::Error error;
};

// The file is gone when this returns, so the tests that use it judge the patch by what scanPatch
// stored in info and error.
Scanned scan(const Bytes& bytes) {
    ppf::MemoryFile file(bytes);
    Scanned s;
    s.ok = ppf::scanPatch(file, s.info, s.error);
    return s;
}

// Runs the two passes a patch needs: scanPatch fills the info, and forEachRecord then walks the
// records with it in the given order. The checks are EXPECT and not ASSERT because ASSERT can't be
// used in a function that returns a value.
std::vector<SimpleRecord> records(const Bytes& bytes, ppf::Order order = ppf::Order::Forward) {
    ppf::MemoryFile file(bytes);
    ppf::PatchInfo info;
    ppf::Error error;
    EXPECT_TRUE(ppf::scanPatch(file, info, error)) << error.message;
    std::vector<SimpleRecord> out;
    EXPECT_TRUE(ppf::forEachRecord(file, info, order, [&](const ppf::Record& r) {
        // The record gives pointers and a length, so the bytes are copied out while the callback
        // runs rather than kept as pointers.
        SimpleRecord s{r.offset, Bytes(r.data, r.data + r.length), {}};
        // A record without undo data has a null pointer here and leaves undo empty. When present,
        // undo is as long as the data.
        if (r.undo) s.undo.assign(r.undo, r.undo + r.length);
        out.push_back(s);
        return true;
    }, error)) << error.message;
    return out;
}

// Builds the 56 bytes that the three versions share: 5 of magic, 1 for the encoding and 50 of
// description padded with spaces. The text must fit in those 50 bytes; its terminating zero is not
// copied.
Bytes withDescription(const char* magic, uint8_t encoding, const char* text) {
    Bytes out(magic, magic + 5);
    out.push_back(encoding);
    Bytes description(50, ' ');
    std::memcpy(description.data(), text, std::strlen(text));
    out.insert(out.end(), description.begin(), description.end());
    return out;
}

void add(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

}  // namespace

// The three layouts written out byte by byte, independent of PatchBuilder.
TEST(PatchFormat, ReadsPpf10Literally) {
    Bytes p = withDescription("PPF10", 0, "Hello");
    // A version 1 record has a 4-byte little-endian offset, one length byte and then the data. It
    // starts right after the 56 shared bytes, as this version adds nothing to the header.
    add(p, {0x10, 0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'});
    add(p, {0x00, 0x01, 0x00, 0x00, 0x01, 'z'});
    Scanned s = scan(p);
    ASSERT_TRUE(s.ok) << s.error.message;
    EXPECT_EQ(s.info.version, 1);
    EXPECT_EQ(s.info.recordsBegin, 56u);
    EXPECT_EQ(s.info.recordCount, 2u);
    EXPECT_EQ(s.info.dataBytes, 4u);
    // The end of the furthest record, not its start: 0x100 plus 1 byte.
    EXPECT_EQ(s.info.maxEnd, 0x101u);
    EXPECT_FALSE(s.info.hasValidation());
    // The sixth character is padding, which shows that the description is kept with its trailing
    // spaces.
    EXPECT_EQ(std::string(s.info.description.begin(), s.info.description.begin() + 6), "Hello ");
    auto r = records(p);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].offset, 0x10u);
    EXPECT_EQ(r[0].data, bytesOf("abc"));
    EXPECT_EQ(r[1].offset, 0x100u);
    EXPECT_EQ(r[1].data, bytesOf("z"));
}

TEST(PatchFormat, ReadsPpf20Literally) {
    Bytes p = withDescription("PPF20", 1, "Two");
    add(p, {0x00, 0x98, 0x01, 0x00});  // image size 0x19800
    Bytes block(1024, 0xAB);
    // Different first and last bytes make a block read one byte too early or too late show up in
    // the checks below.
    block[1023] = 0xCD;
    p.insert(p.end(), block.begin(), block.end());
    add(p, {0x20, 0x00, 0x00, 0x00, 0x02, 'h', 'i'});
    Scanned s = scan(p);
    ASSERT_TRUE(s.ok) << s.error.message;
    EXPECT_EQ(s.info.version, 2);
    EXPECT_TRUE(s.info.sizeCheck);
    EXPECT_EQ(s.info.imageSize, 0x19800u);
    EXPECT_TRUE(s.info.blockCheck);
    EXPECT_EQ(s.info.blockOffset, 0x9320u);
    EXPECT_EQ(s.info.block[0], 0xAB);
    EXPECT_EQ(s.info.block[1023], 0xCD);
    // 56 shared bytes, 4 for the image size and 1024 for the block.
    EXPECT_EQ(s.info.recordsBegin, 1084u);
    auto r = records(p);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].offset, 0x20u);
    EXPECT_EQ(r[0].data, bytesOf("hi"));
}

TEST(PatchFormat, ReadsPpf30WithUndoLiterally) {
    Bytes p = withDescription("PPF30", 2, "Three");
    add(p, {0x01, 0x00, 0x01, 0x00});  // GI, no block check, undo data
    // Version 3 widens the offset to 8 bytes. The 1 in its fifth byte puts this record above 4
    // GiB, at 0x100000010, so an offset cut to 32 bits would fail. The undo bytes follow the data
    // and share its length byte.
    add(p, {0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 'x', 'y', 'a', 'b'});
    Scanned s = scan(p);
    ASSERT_TRUE(s.ok) << s.error.message;
    EXPECT_EQ(s.info.version, 3);
    EXPECT_EQ(s.info.imageType, 1);
    EXPECT_FALSE(s.info.blockCheck);
    EXPECT_TRUE(s.info.undoData);
    EXPECT_EQ(s.info.recordsBegin, 60u);
    // Undo bytes don't count towards the end: 0x100000010 plus the 2 data bytes.
    EXPECT_EQ(s.info.maxEnd, 0x100000012u);
    auto r = records(p);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].offset, 0x100000010u);
    EXPECT_EQ(r[0].data, bytesOf("xy"));
    EXPECT_EQ(r[0].undo, bytesOf("ab"));
}

TEST(PatchFormat, Ppf30BlockOffsetFollowsImageType) {
    // Long enough for both places a block can come from; the later one ends at 0x9320 + 0x400 =
    // 0x9720.
    Bytes image = patternImage(0x9800);
    Scanned bin = scan(PatchBuilder::v3().imageType(0).blockFrom(image).bytes());
    Scanned gi = scan(PatchBuilder::v3().imageType(1).blockFrom(image).bytes());
    ASSERT_TRUE(bin.ok && gi.ok);
    EXPECT_EQ(bin.info.blockOffset, 0x9320u);
    EXPECT_EQ(gi.info.blockOffset, 0x80A0u);
    // 60 header bytes plus the 1024 of the block. Without a block check the records would start at
    // 60.
    EXPECT_EQ(bin.info.recordsBegin, 1084u);
    EXPECT_EQ(0, std::memcmp(gi.info.block.data(), image.data() + 0x80A0, 1024));
    EXPECT_EQ(0, std::memcmp(bin.info.block.data(), image.data() + 0x9320, 1024));
}

TEST(PatchFormat, UnknownImageTypeIsAcceptedWithoutBlockCheck) {
    // The image type matters for choosing the block's offset, so an unknown one does no harm while
    // there is no block. With a block it is refused, as image_type_2_with_block_check shows below.
    Scanned s = scan(PatchBuilder::v3().imageType(7).record(4, "ab").bytes());
    ASSERT_TRUE(s.ok) << s.error.message;
    EXPECT_EQ(s.info.imageType, 7);
    EXPECT_EQ(s.info.recordCount, 1u);
}

struct DizCase {
    const char* name;
    int version;
    DizStyle style;
    ppf::DizLength expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of DizCase.
// Without it, a failing case would be printed as raw bytes.
void PrintTo(const DizCase& c, std::ostream* os) { *os << c.name; }

class DizTrailer : public ::testing::TestWithParam<DizCase> {};

// The trailer is found by its markers whatever the length field says; the
// records end where the begin marker starts.
TEST_P(DizTrailer, RecordsEndAtTheBeginMarker) {
    const DizCase& c = GetParam();
    Bytes image = patternImage(0x9800);
    // The version 2 header holds the image's size and a block from it, so its builder needs an
    // image; version 3 can do without.
    PatchBuilder b = c.version == 2 ? PatchBuilder::v2(image) : PatchBuilder::v3();
    // The line break and the closing 0x1A must come back unchanged, so the text can't be trimmed
    // or treated as ending at a control character.
    const std::string text = "Quillmend\r\nFixes the intro\x1A";
    Bytes p = b.record(0x10, "abc").record(0x13, "de").diz(text, c.style).bytes();
    Scanned s = scan(p);
    ASSERT_TRUE(s.ok) << s.error.message;
    EXPECT_TRUE(s.info.hasDiz);
    EXPECT_EQ(s.info.diz, text);
    EXPECT_EQ(s.info.dizLength, c.expected);
    EXPECT_EQ(s.info.recordCount, 2u);
    // The begin marker has 18 characters and the end marker 16. The length field after them takes
    // 4 bytes in version 2 and 2 in version 3, so with this text of 27 characters the trailer is
    // 65 or 63 bytes long.
    const size_t trailer = 18 + text.size() + 16 + (c.version == 2 ? 4 : 2);
    EXPECT_EQ(s.info.recordsEnd, p.size() - trailer);
    auto r = records(p);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].data, bytesOf("de"));
}

// Both versions run with the three ways of filling in the length field. A wrong length is reported
// as a mismatch and doesn't make the scan fail.
INSTANTIATE_TEST_SUITE_P(
    Conventions, DizTrailer,
    ::testing::Values(
        DizCase{"v2_text_only", 2, DizStyle::TextOnly, ppf::DizLength::TextOnly},
        DizCase{"v2_with_markers", 2, DizStyle::WithMarkers, ppf::DizLength::WithMarkers},
        DizCase{"v2_wrong_length", 2, DizStyle::Bogus, ppf::DizLength::Mismatch},
        DizCase{"v3_text_only", 3, DizStyle::TextOnly, ppf::DizLength::TextOnly},
        DizCase{"v3_with_markers", 3, DizStyle::WithMarkers, ppf::DizLength::WithMarkers},
        DizCase{"v3_wrong_length", 3, DizStyle::Bogus, ppf::DizLength::Mismatch}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PatchFormat, DizMarkerInsideRecordDataIsNotTheTrailer) {
    // A record writes the begin marker's text into the image; the real
    // trailer follows the records.
    Bytes p = PatchBuilder::v3()
                  .record(0x40, "@BEGIN_FILE_ID.DIZ fake")
                  .record(0x80, "tail")
                  .diz("real", DizStyle::TextOnly)
                  .bytes();
    Scanned s = scan(p);
    ASSERT_TRUE(s.ok) << s.error.message;
    // Had the marker in the first record been taken, the text would begin with " fake" and the
    // records would end inside that record.
    EXPECT_EQ(s.info.diz, "real");
    EXPECT_EQ(s.info.recordCount, 2u);
}

TEST(PatchFormat, EmptyAndLongestDizText) {
    Scanned empty = scan(PatchBuilder::v3().record(1, "a").diz("", DizStyle::TextOnly).bytes());
    ASSERT_TRUE(empty.ok) << empty.error.message;
    // hasDiz is what tells an empty text from no trailer, as diz is empty in both cases.
    EXPECT_TRUE(empty.info.hasDiz);
    EXPECT_EQ(empty.info.diz, "");
    EXPECT_EQ(empty.info.recordCount, 1u);

    const std::string longest(3072, 'x');
    Scanned full = scan(PatchBuilder::v2(patternImage(0x9800)).record(1, "a").diz(longest, DizStyle::WithMarkers).bytes());
    ASSERT_TRUE(full.ok) << full.error.message;
    EXPECT_EQ(full.info.diz.size(), 3072u);

    // One byte more and the begin marker is out of reach: what follows the
    // record is no longer a trailer, and it does not frame as records.
    Scanned over = scan(PatchBuilder::v3().record(1, "a").diz(longest + "x", DizStyle::TextOnly).bytes());
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.error.kind, ppf::ErrorKind::PatchFormat);
}

TEST(PatchFormat, EndMarkerInLastRecordWithoutBeginMarkerIsData) {
    // The last record's data ends with "@END_FILE_ID.DIZ" and a length, just
    // like a trailer's close; without a begin marker it stays data.
    const std::string data("@END_FILE_ID.DIZ\x05\x00", 18);
    Bytes p = PatchBuilder::v3().record(0x40, "ab").record(0x80, data).bytes();
    Scanned s = scan(p);
    ASSERT_TRUE(s.ok) << s.error.message;
    EXPECT_FALSE(s.info.hasDiz);
    // With no trailer the records run to the very end of the patch.
    EXPECT_EQ(s.info.recordsEnd, p.size());
    auto r = records(p);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].data, bytesOf(data));
}

struct BrokenCase {
    const char* name;
    // A function instead of finished bytes, so a patch is built when its test runs and not while
    // the cases are being registered.
    std::function<Bytes()> make;
    ppf::Fault fault;
};
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenPatch : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenPatch, IsRejectedWithItsFault) {
    Scanned s = scan(GetParam().make());
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error.kind, ppf::ErrorKind::PatchFormat);
    // Checking the kind alone would let a patch pass that was refused for another reason than the
    // one the case sets up.
    EXPECT_EQ(s.error.fault, GetParam().fault) << s.error.message;
    EXPECT_FALSE(s.error.message.empty());
    // Messages have to stay on one line.
    EXPECT_EQ(s.error.message.find('\n'), std::string::npos);
}

namespace {

// Takes bytes off the end. drop must not exceed the size, because the subtraction is unsigned and
// would wrap round to a huge length.
Bytes cut(Bytes b, size_t drop) {
    b.resize(b.size() - drop);
    return b;
}

Bytes setByte(Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
}

// The valid patch that many cases below damage, 73 bytes long: 60 of header, then 8 of offset, 1
// of length and 4 of data.
Bytes v3Record() { return PatchBuilder::v3().record(0x10, "abcd").bytes(); }

}  // namespace

// Bytes 3 and 4 hold the version digits, 5 the encoding, 57 the block check flag and 58 the undo
// flag. Cuts are counted from the end: 84 bytes off a version 2 header of 1084 leave 1000, inside
// the block, and 2 off a bare version 3 header leave 58 of 60. The five extra bytes in
// record_header_cut are fewer than the 9 a record header needs. In the last case offset plus
// length doesn't overflow 64 bits, so a check for wrap-around alone would miss it.
INSTANTIATE_TEST_SUITE_P(
    Forms, BrokenPatch,
    ::testing::Values(
        BrokenCase{"empty_file", [] { return Bytes(); }, ppf::Fault::TruncatedHeader},
        BrokenCase{"magic_cut", [] { return bytesOf("PP"); }, ppf::Fault::TruncatedHeader},
        BrokenCase{"bad_magic", [] { return setByte(v3Record(), 0, 'X'); }, ppf::Fault::BadMagic},
        BrokenCase{"not_a_patch", [] { return bytesOf("MZ\x90\x00 some program"); }, ppf::Fault::BadMagic},
        BrokenCase{"version_40", [] { return setByte(v3Record(), 3, '4'); }, ppf::Fault::UnknownVersion},
        BrokenCase{"version_31", [] { return setByte(v3Record(), 4, '1'); }, ppf::Fault::UnknownVersion},
        BrokenCase{"v1_header_cut", [] { return cut(PatchBuilder::v1().bytes(), 1); }, ppf::Fault::TruncatedHeader},
        BrokenCase{"v2_block_cut", [] { return cut(PatchBuilder::v2(patternImage(0x9800)).bytes(), 84); }, ppf::Fault::TruncatedHeader},
        BrokenCase{"v3_flags_cut", [] { return cut(PatchBuilder::v3().bytes(), 2); }, ppf::Fault::TruncatedHeader},
        BrokenCase{"v3_block_cut", [] { return cut(PatchBuilder::v3().blockFrom(patternImage(0x9800)).bytes(), 1); }, ppf::Fault::TruncatedHeader},
        BrokenCase{"encoding_disagrees", [] { return setByte(v3Record(), 5, 1); }, ppf::Fault::BadHeader},
        BrokenCase{"block_check_flag_2", [] { return setByte(v3Record(), 57, 2); }, ppf::Fault::BadHeader},
        BrokenCase{"undo_flag_3", [] { return setByte(v3Record(), 58, 3); }, ppf::Fault::BadHeader},
        BrokenCase{"image_type_2_with_block_check", [] { return PatchBuilder::v3().imageType(2).blockFrom(patternImage(0x9800)).bytes(); }, ppf::Fault::BadHeader},
        BrokenCase{"record_header_cut", [] { Bytes b = v3Record(); b.insert(b.end(), {1, 2, 3, 4, 5}); return b; }, ppf::Fault::TruncatedRecord},
        BrokenCase{"record_data_cut", [] { return cut(v3Record(), 1); }, ppf::Fault::TruncatedRecord},
        BrokenCase{"v1_record_data_cut", [] { return cut(PatchBuilder::v1().record(5, "xyz").bytes(), 2); }, ppf::Fault::TruncatedRecord},
        BrokenCase{"undo_data_cut", [] { return cut(PatchBuilder::v3().withUndo().record(1, bytesOf("ab"), bytesOf("cd")).bytes(), 1); }, ppf::Fault::TruncatedRecord},
        BrokenCase{"record_cut_before_diz", [] {
            Bytes p = PatchBuilder::v3().record(0x10, "abcd").record(0x20, "efgh").bytes();
            // The second record now lacks its last data byte. The trailer added below supplies
            // more bytes, but records end at the begin marker, so the record must not take the
            // marker's first character as its data.
            p.pop_back();
            Bytes t = PatchBuilder::v3().diz("about", DizStyle::TextOnly).bytes();
            // Skips the 60-byte header of the second patch, so only its trailer is appended.
            p.insert(p.end(), t.begin() + 60, t.end());
            return p;
        }, ppf::Fault::TruncatedRecord},
        BrokenCase{"record_beyond_file_offsets", [] { return PatchBuilder::v3().record(0xFFFFFFFFFFFFFF00ull, "ab").bytes(); }, ppf::Fault::BadRecord}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PatchFormat, MessagesNameTheRecordAndOffset) {
    Scanned s = scan(cut(PatchBuilder::v3().record(0x10, "abcd").record(0x20, "efgh").bytes(), 1));
    ASSERT_FALSE(s.ok);
    // The second record starts after the 60-byte header and the first 13-byte record.
    EXPECT_NE(s.error.message.find("record 2 at patch offset 73"), std::string::npos) << s.error.message;
    // The whole patch is 60 + 13 + 13 = 86 bytes. One is cut off, and 85 - 73 leaves 12 for the
    // second record.
    EXPECT_NE(s.error.message.find("needs 13 bytes, only 12 remain"), std::string::npos) << s.error.message;

    Scanned v = scan(setByte(v3Record(), 3, '9'));
    // An unknown version is quoted as it was read, all five characters of the magic.
    EXPECT_NE(v.error.message.find("\"PPF90\""), std::string::npos) << v.error.message;
}

struct OrderCase {
    const char* name;
    std::vector<std::pair<uint64_t, std::string>> records;
    bool ordered;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class RecordOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RecordOrder, OrderedMeansNoRecordReachesBack) {
    PatchBuilder b = PatchBuilder::v3();
    // Records go in as listed and are not sorted, so the patch keeps the order that the case
    // describes.
    for (const auto& r : GetParam().records) b.record(r.first, r.second);
    Scanned s = scan(b.bytes());
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.info.ordered, GetParam().ordered);
}

// A record is in order when it starts at or after the end of the data before it: "ab" at 0 ends at
// 2, so a record at 2 is fine, while "abcd" at 0 ends at 4 and one at 2 reaches back. The empty
// record at 0 writes nothing and so doesn't break the order, even though 0 is less than 2. Going
// down counts as reaching back even where nothing overlaps.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordOrder,
    ::testing::Values(
        OrderCase{"ascending_gaps", {{0, "ab"}, {10, "cd"}, {20, "e"}}, true},
        OrderCase{"adjacent", {{0, "ab"}, {2, "cd"}, {4, "e"}}, true},
        OrderCase{"empty_record_inside", {{0, "ab"}, {0, ""}, {2, "cd"}}, true},
        OrderCase{"overlapping", {{0, "abcd"}, {2, "xy"}}, false},
        OrderCase{"descending_disjoint", {{10, "ab"}, {0, "cd"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PatchFormat, LargePatchIteratesInSegmentsBothWays) {
    PatchBuilder b = PatchBuilder::v3().withUndo();
    const int count = 3000;  // 3000 * (9 + 2 * 200) bytes: several segments
    for (int i = 0; i < count; ++i) {
        // The fill values repeat after 256 records, but the offsets, 1000 apart, don't. Undo is
        // one higher than the data, so a mix-up of the two shows.
        Bytes data(200, static_cast<uint8_t>(i)), undo(200, static_cast<uint8_t>(i + 1));
        b.record(static_cast<uint64_t>(i) * 1000, data, undo);
    }
    Bytes p = b.bytes();
    Scanned s = scan(p);
    ASSERT_TRUE(s.ok) << s.error.message;
    EXPECT_EQ(s.info.recordCount, static_cast<uint64_t>(count));
    // Guards the test itself: a patch that fitted in one piece would pass both walks without ever
    // crossing from one segment to the next.
    EXPECT_GE(s.info.checkpoints.size(), 4u);

    auto forward = records(p, ppf::Order::Forward);
    auto reverse = records(p, ppf::Order::Reverse);
    ASSERT_EQ(forward.size(), static_cast<size_t>(count));
    ASSERT_EQ(reverse.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto& f = forward[i];
        // The reverse walk must be the exact mirror: the first forward record pairs with
        // reverse[2999].
        const auto& r = reverse[count - 1 - i];
        ASSERT_EQ(f.offset, static_cast<uint64_t>(i) * 1000);
        ASSERT_EQ(f.data, Bytes(200, static_cast<uint8_t>(i)));
        ASSERT_EQ(f.undo, Bytes(200, static_cast<uint8_t>(i + 1)));
        ASSERT_EQ(r.offset, f.offset);
        ASSERT_EQ(r.data, f.data);
    }
}

TEST(PatchFormat, LaterPassNoticesAPatchThatChanged) {
    Bytes p = PatchBuilder::v3().record(0x10, "abcd").record(0x20, "efgh").bytes();
    ppf::MemoryFile file(p);
    ppf::PatchInfo info;
    ppf::Error error;
    ASSERT_TRUE(ppf::scanPatch(file, info, error));
    // Byte 68 is the length, after the 60-byte header and the 8-byte offset. Raised from 4 to 9,
    // it makes the first record end at 78. The records end at 86, so the 8 bytes left are one too
    // few for another record header.
    file.bytes()[60 + 8] = 9;  // the first record's length now runs past the segment
    // The callback returns true throughout, so a false result can only come from the walk itself.
    bool ok = ppf::forEachRecord(file, info, ppf::Order::Forward, [](const ppf::Record&) { return true; }, error);
    EXPECT_FALSE(ok);
    // The same damage found by scanPatch would be a malformed patch. Here the scan had already
    // accepted the framing, so the walk reports that the patch changed in between.
    EXPECT_EQ(error.fault, ppf::Fault::Changed);
}
