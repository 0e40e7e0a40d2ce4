// The files in either order, and the patch named alone: which file is the
// patch, and the image of its folder that the user picks at the console,
// through the whole program on in-memory files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "apply_platform.h"
#include "patch_builder.h"

using namespace ppftest;

namespace {

// Both images are 0x9800 bytes long, enough to hold the validation block that starts at 0x9320 and
// the five bytes patched at 0x9400. The seeds differ, so that a patch made for track 2 does not
// fit track 1.
const Bytes kTrack1 = patternImage(0x9800, 21);
const Bytes kTrack2 = patternImage(0x9800, 22);

// Takes the image by value, so the shared constants stay as they are. Text and offset must match
// the record in fixPatch(), or the tests would compare against bytes the patch never writes. The
// image must reach at least to 0x9405.
Bytes patched(Bytes image) {
    const std::string text = "fixed";
    std::copy(text.begin(), text.end(), image.begin() + 0x9400);
    return image;
}

// For track 2, with undo data, so that every mode can run on it; it writes
// into the validation block, so that the image to undo is told apart.
Bytes fixPatch() {
    // The block is taken from the image before patching, so an untouched track 2 passes when
    // applying. The record changes 0x9400 to 0x9404, inside the block, so once patched the image
    // no longer matches the stored block as it stands.
    return PatchBuilder::v3()
        .withUndo()
        .blockFrom(kTrack2)
        .recordOver(kTrack2, 0x9400, bytesOf("fixed"))
        .bytes();
}

// A folder of a game: two tracks, a sheet, the patch for track 2 and
// another patch.
struct Game {
    ApplyPlatform p;
    Game() {
        p.add("cd/Track 1.bin", kTrack1);
        p.add("cd/Track 2.bin", kTrack2);
        // The sheet names track 1, not the track the patch is for, so its presence in the folder
        // adds no second fitting image to the cases that expect a single question about track 2.
        p.add("cd/Game.cue", bytesOf("FILE \"Track 1.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"));
        p.add("cd/fix.ppf", fixPatch());
        // A PPF 1.0 patch has no validation block, so it also serves as the patch that cannot tell
        // a right image from a wrong one.
        p.add("cd/other.ppf", PatchBuilder::v1().record(1, "x").bytes());
    }
    // at() throws on an unknown name, so a misspelt name in a table fails the test instead of
    // quietly adding an empty entry.
    const Bytes& bytes(const std::string& name) { return p.files.at(name)->bytes(); }
    // Sums over the whole folder, so a write that lands in the wrong file counts as well. A run
    // that is refused, stopped or only checks must leave the sum at zero.
    uint64_t writes() {
        uint64_t n = 0;
        for (const auto& f : p.files) n += f.second->writes();
        return n;
    }
};

// The table fills the fields by position, so a new field goes at the end or every row must change
// with it.
struct OrderCase {
    const char* name;
    // Must not be empty: the test reads args[0] to see whether the run is an undo.
    std::vector<std::string> args;
    // In the tables 0 is a finished run, 1 a usage error, 2 a patch that cannot be used, and 3 an
    // image that is refused or was not chosen.
    int status;
    const char* message;          // in what the program says
    const char* changed;          // the file written, or null
    // Called only when changed is set, so rows that write nothing can leave it null.
    std::function<Bytes()> after;  // what it holds then
};
// GoogleTest finds this through the type's namespace and prints the case by name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

// The table's instances are registered as Table/Order, so the plain TEST(Order, ...) cases below
// can share the name without GoogleTest seeing two fixtures in one suite.
class Order : public ::testing::TestWithParam<OrderCase> {};

}  // namespace

TEST_P(Order, ThePatchIsTheFileWithAPpfHeader) {
    const OrderCase& c = GetParam();
    Game g;
    // An undo needs an image that is already patched, so the file is changed in memory before the
    // run. The row then expects the plain kTrack2 back.
    if (c.changed && std::string(c.args[0]) == "-u") g.p.files.at(c.changed)->bytes() = patched(kTrack2);
    EXPECT_EQ(g.p.run(c.args), c.status) << g.p.errText;
    // Both streams are searched as one text, so a row need not say whether its message is a result
    // or an error.
    EXPECT_NE((g.p.outText + g.p.errText).find(c.message), std::string::npos)
        << g.p.outText << g.p.errText;
    if (c.changed) {
        EXPECT_EQ(g.bytes(c.changed), c.after());
    } else {
        EXPECT_EQ(g.writes(), 0u);
    }
}

// Each case name becomes the end of a test name, so it must be unique in the table and made of
// letters, digits and underscores. The first two rows expect the same message and bytes from
// opposite orders.
INSTANTIATE_TEST_SUITE_P(
    Table, Order,
    ::testing::Values(
        OrderCase{"image_patch", {"cd/Track 2.bin", "cd/fix.ppf"}, 0, "Patch \"cd/fix.ppf\"",
                  "cd/Track 2.bin", [] { return patched(kTrack2); }},
        OrderCase{"patch_image", {"cd/fix.ppf", "cd/Track 2.bin"}, 0, "Patch \"cd/fix.ppf\"",
                  "cd/Track 2.bin", [] { return patched(kTrack2); }},
        OrderCase{"patch_image_undo", {"-u", "cd/fix.ppf", "cd/Track 2.bin"}, 0, "Patch \"cd/fix.ppf\"",
                  "cd/Track 2.bin", [] { return kTrack2; }},
        OrderCase{"patch_image_check", {"-c", "cd/fix.ppf", "cd/Track 2.bin"}, 0,
                  "Check passed: the patch can be applied to image \"cd/Track 2.bin\"", nullptr, nullptr},
        // The sheet takes the image's place; what becomes of it is the
        // image's part of the run.
        OrderCase{"patch_sheet", {"cd/fix.ppf", "cd/Game.cue"}, 3, "image \"cd/Game.cue\"", nullptr, nullptr},
        OrderCase{"two_patches", {"cd/fix.ppf", "cd/other.ppf"}, 1,
                  "error: two patches and no image: \"cd/fix.ppf\" is a PPF 3.0 patch, \"cd/other.ppf\" is "
                  "a PPF 1.0 patch (ApplyPPF -h shows the usage)",
                  nullptr, nullptr},
        OrderCase{"two_images", {"cd/Track 1.bin", "cd/Game.cue"}, 1,
                  "error: two images and no patch: \"cd/Track 1.bin\" is an image, \"cd/Game.cue\" is a CUE "
                  "sheet; neither starts with a PPF header (ApplyPPF -h shows the usage)",
                  nullptr, nullptr},
        OrderCase{"two_images_check", {"-c", "cd/Track 2.bin", "cd/Track 1.bin"}, 1,
                  "two images and no patch", nullptr, nullptr},
        OrderCase{"image_alone", {"cd/Track 2.bin"}, 1,
                  "IMAGE and PATCH are needed: \"cd/Track 2.bin\" is an image (it does not start with a PPF "
                  "header); name its patch too",
                  nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Either order gives the same run, word for word, whatever the files are.
TEST(Order, BothOrdersSayTheSame) {
    // The image comes first in each pair. The pairs cover an image that fits, one that does not, a
    // sheet, a patch without validation data and a patch that does not exist.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"cd/Track 2.bin", "cd/fix.ppf"}, {"cd/Track 1.bin", "cd/fix.ppf"},
        {"cd/Game.cue", "cd/fix.ppf"},    {"cd/Track 2.bin", "cd/other.ppf"},
        {"cd/Track 2.bin", "cd/missing.ppf"}};
    // The empty string stands for a plain apply. Three modes over five pairs give 15 comparisons,
    // each of two runs.
    for (const char* mode : {"", "-c", "-u"}) {
        for (const auto& [image, patch] : pairs) {
            // Each order gets its own folder, since a first run that writes would change the image
            // the second one sees.
            Game forward, backward;
            std::vector<std::string> a{image, patch}, b{patch, image};
            // With no mode nothing is inserted; an empty string passed on would be an argument of
            // its own.
            if (*mode) {
                a.insert(a.begin(), mode);
                b.insert(b.begin(), mode);
            }
            // No status is fixed here: the two runs are measured against each other, so the test
            // holds for pairs that fail as well as for those that succeed.
            const int status = forward.p.run(a);
            EXPECT_EQ(backward.p.run(b), status) << mode << image << patch;
            EXPECT_EQ(backward.p.outText, forward.p.outText);
            EXPECT_EQ(backward.p.errText, forward.p.errText);
            // Looks up the image only, which exists in all the pairs; asking for the missing patch
            // would throw.
            EXPECT_EQ(backward.bytes(image), forward.bytes(image));
        }
    }
}

// A patch the reader refuses is still told apart by its name or its "PPF":
// its own error, not a usage error about two images.
TEST(Order, ABrokenPatchNamedFirstIsStillThePatch) {
    // PQF30 breaks the letters that mark a patch, while PPF40 keeps them and has a version the
    // reader refuses. The five characters replace the start of a patch that is otherwise well
    // formed.
    for (const char* start : {"PQF30", "PPF40"}) {
        Game g;
        Bytes broken = fixPatch();
        std::copy(start, start + 5, broken.begin());
        g.p.add("cd/broken.ppf", broken);
        g.p.add("cd/broken.dat", broken);
        // The name ending in .ppf is enough here, so both starts give the patch's own error, even
        // PQF30.
        EXPECT_EQ(g.p.run({"cd/broken.ppf", "cd/Track 2.bin"}), 2) << start;
        EXPECT_NE(g.p.errText.find("error: patch \"cd/broken.ppf\""), std::string::npos) << g.p.errText;
        Game h;
        h.p.add("cd/broken.dat", broken);
        // Under the name broken.dat the header alone decides. PPF40 is still a patch and gives 2;
        // PQF30 has 'Q' as its second character, so the run sees two images and gives 1.
        const int status = h.p.run({"cd/broken.dat", "cd/Track 2.bin"});
        // Only "PPF" marks a file without the patch's name as a patch.
        EXPECT_EQ(status, start[1] == 'P' ? 2 : 1) << start << h.p.errText;
        EXPECT_EQ(g.writes() + h.writes(), 0u);
    }
}

// Telling the files apart reads their first bytes only; names are shown
// with their control characters escaped.
TEST(Order, ReadsOnlyTheMagicAndEscapesNames) {
    Game g;
    // The name holds the terminal sequence that clears the screen. Printed raw, it would act on
    // the user's console instead of showing in the message.
    g.p.add("cd/a\x1b[2J.bin", kTrack1);
    EXPECT_EQ(g.p.run({"cd/a\x1b[2J.bin", "cd/Track 2.bin"}), 1);
    EXPECT_NE(g.p.errText.find("\"cd/a\\x1B[2J.bin\" is an image"), std::string::npos) << g.p.errText;
    // Looks for the bare escape byte anywhere in the errors, so one escaped mention does not hide
    // another that is printed raw.
    EXPECT_EQ(g.p.errText.find('\x1b'), std::string::npos);
    // Five bytes are the length of a magic such as PPF30. The images are 0x9800 bytes long, so
    // reading one in full to classify it would break this bound.
    EXPECT_LE(g.p.bytesRead["cd/Track 2.bin"], 5u);
    EXPECT_LE(g.p.bytesRead["cd/a\x1b[2J.bin"], 5u);
}

namespace {

struct AloneCase {
    const char* name;
    std::vector<std::string> flags;
    // Runs on a freshly built Game before the program starts; null keeps the folder as the
    // constructor made it.
    std::function<void(Game&)> folder;  // changes to the game's folder
    bool console;
    // The keys the user presses, in order. On a console the run must wait for exactly as many as
    // are given, so an empty string there means that no question may be asked.
    std::string keys;
    int status;
    std::vector<const char*> said;  // in order, on the screen
    const char* changed;             // the image written, or null
    std::function<Bytes()> after;
};
void PrintTo(const AloneCase& c, std::ostream* os) { *os << c.name; }

class Alone : public ::testing::TestWithParam<AloneCase> {};

// A raw Mode 2 image as the diagnosis sees one: the volume descriptor's
// start where sector 16's Form 1 data begins (before the validation block).
Bytes withDescriptor(Bytes image) {
    const uint8_t start[] = {1, 'C', 'D', '0', '0', '1', 1};
    // Sector 16 starts at 16 * 2352 = 37632, and its data 24 bytes later, at 37656 = 0x9318. The
    // seven bytes end at 0x931E, just before the block at 0x9320, so the image's validation result
    // does not change.
    std::copy(start, start + sizeof start, image.begin() + 0x9318);
    return image;
}

// With n = 11 and track 2 there are 12 fitting images. Names are listed in text order, so "Copy
// 10" follows "Copy 1" and the ninth is "Copy 7"; "Copy 8", "Copy 9" and "Track 2" are the three
// more.
void copies(Game& g, int n) {
    for (int i = 0; i < n; ++i) g.p.add("cd/Copy " + std::to_string(i) + ".bin", kTrack2);
}

}  // namespace

// Only the patch is named, after the flags, so the image must come from the folder and the keys.
// The screen is checked for the order of the messages, then the files for what was written.
TEST_P(Alone, TheImageOfThePatchsFolderIsFoundAndChosen) {
    const AloneCase& c = GetParam();
    Game g;
    if (c.folder) c.folder(g);
    g.p.stdinConsole = c.console;
    g.p.keys = c.keys;
    std::vector<std::string> args = c.flags;
    args.push_back("cd/fix.ppf");
    EXPECT_EQ(g.p.run(args), c.status) << g.p.errText;
    size_t at = 0;
    for (const char* text : c.said) {
        const size_t found = g.p.screen.find(text, at);
        EXPECT_NE(found, std::string::npos) << text << "\n--- screen:\n" << g.p.screen;
        // The next search starts where this text was found, not behind it, so texts may overlap
        // but not come earlier. After a miss the position stays, and the remaining texts are still
        // checked.
        if (found != std::string::npos) at = found;
    }
    // Catches a question too many as well as one too few. Without a console the program must not
    // wait for a key at all.
    EXPECT_EQ(g.p.keyWaits, static_cast<int>(c.console ? c.keys.size() : 0));
    if (c.changed) {
        EXPECT_EQ(g.bytes(c.changed), c.after());
    } else {
        EXPECT_EQ(g.writes(), 0u);
    }
}

// Rows with a console and no keys expect the program to stop before it asks. Where one image fits,
// the answer is y or n; where several do, it is a digit, and a digit beyond the list stops the
// run.
INSTANTIATE_TEST_SUITE_P(
    Table, Alone,
    ::testing::Values(
        AloneCase{"one_fits_yes", {}, nullptr, true, "y", 0,
                  {"Patch \"cd/Track 2.bin\" with \"cd/fix.ppf\"? (y/n) y\n",
                   "Done: image \"cd/Track 2.bin\" patched"},
                  "cd/Track 2.bin", [] { return patched(kTrack2); }},
        AloneCase{"one_fits_no", {}, nullptr, true, "n", 3,
                  {"Patch \"cd/Track 2.bin\" with \"cd/fix.ppf\"? (y/n) n\n", "Nothing was written."},
                  nullptr, nullptr},
        AloneCase{"one_fits_unattended", {}, nullptr, false, "", 3,
                  {"error: patch \"cd/fix.ppf\" is named alone, and without a console no image is chosen "
                   "for it; name the image: ApplyPPF IMAGE \"cd/fix.ppf\"; beside it, these fit it:\n",
                   "  \"cd/Track 2.bin\"\n"},
                  nullptr, nullptr},
        AloneCase{"undo_finds_the_patched_one", {"-u"},
                  [](Game& g) { g.p.add("cd/Copy.bin", patched(kTrack2)); }, true, "y", 0,
                  {"Undo \"cd/fix.ppf\" on \"cd/Copy.bin\"? (y/n) y\n"}, "cd/Copy.bin",
                  [] { return kTrack2; }},
        AloneCase{"check_asks_too", {"-c"}, nullptr, true, "y", 0,
                  {"Check \"cd/Track 2.bin\" against \"cd/fix.ppf\"? (y/n) y\n", "Check passed"}, nullptr,
                  nullptr},
        AloneCase{"several_second_chosen", {}, [](Game& g) { copies(g, 1); }, true, "2", 0,
                  {"2 images beside patch \"cd/fix.ppf\" fit it:\n", "  1  \"cd/Copy 0.bin\"\n",
                   "  2  \"cd/Track 2.bin\"\n", "Press 1-2 to choose the image, any other key to stop: 2\n"},
                  "cd/Track 2.bin", [] { return patched(kTrack2); }},
        AloneCase{"several_none_chosen", {}, [](Game& g) { copies(g, 1); }, true, "3", 3,
                  {"Press 1-2 to choose the image", "Nothing was written."}, nullptr, nullptr},
        AloneCase{"several_unattended", {"-u"},
                  [](Game& g) {
                      // For an undo, the images that fit are those holding the block as patched,
                      // so the two copies count and the untouched track 2 does not.
                      g.p.add("cd/Copy 0.bin", patched(kTrack2));
                      g.p.add("cd/Copy 1.bin", patched(kTrack2));
                  },
                  false, "", 3,
                  {"name the image: ApplyPPF -u IMAGE \"cd/fix.ppf\"", "  \"cd/Copy 0.bin\"\n",
                   "  \"cd/Copy 1.bin\"\n"},
                  nullptr, nullptr},
        AloneCase{"more_than_nine_lists_nine", {}, [](Game& g) { copies(g, 11); }, true, "9", 0,
                  {"12 images beside patch", "  9  \"cd/Copy 7.bin\"\n",
                   "  and 3 more: to choose one of those, name it: ApplyPPF IMAGE \"cd/fix.ppf\"\n",
                   "Press 1-9 to choose"},
                  "cd/Copy 7.bin", [] { return patched(kTrack2); }},
        AloneCase{"none_fits_nearest_named",
                  {},
                  [](Game& g) {
                      // Takes away the one image that fits; the three files set up below each fail
                      // for a different reason.
                      g.p.files.erase("cd/Track 2.bin");
                      // With a descriptor in place, the reason given for track 1 is its differing
                      // block rather than a missing descriptor.
                      g.p.add("cd/Track 1.bin", withDescriptor(kTrack1));
                      Bytes zip = kTrack1;
                      // These four bytes open a ZIP file, so the archive is recognised by its
                      // content although its name ends in .bin.
                      zip[0] = 'P', zip[1] = 'K', zip[2] = 3, zip[3] = 4;
                      g.p.add("cd/Zipped.bin", zip);
                      // At 0x9000 bytes the file ends before the descriptor's place at 0x9318 and
                      // the block at 0x9320.
                      g.p.add("cd/Short.bin", patternImage(0x9000, 22));
                  },
                  true, "", 3,
                  {"error: no *.bin file or CUE sheet beside patch \"cd/fix.ppf\" passes the patch's validation; the "
                   "nearest, and why each does not fit:\n",
                   "  \"cd/Short.bin\": no CD volume descriptor",
                   "  \"cd/Track 1.bin\": its validation block differs from the patch's\n",
                   "  \"cd/Zipped.bin\": a ZIP archive: extract the image from it first\n"},
                  nullptr, nullptr},
        AloneCase{"none_in_the_folder",
                  {},
                  [](Game& g) {
                      // Only the two patches are left, and neither is a *.bin file or a sheet.
                      g.p.files.erase("cd/Track 1.bin");
                      g.p.files.erase("cd/Track 2.bin");
                      g.p.files.erase("cd/Game.cue");
                  },
                  false, "", 3,
                  {"error: no image for patch \"cd/fix.ppf\": its folder holds no other *.bin file or CUE sheet"},
                  nullptr, nullptr},
        AloneCase{"no_validation",
                  {},
                  [](Game& g) { g.p.add("cd/fix.ppf", PatchBuilder::v1().record(1, "x").bytes()); },
                  true, "", 3,
                  {"error: patch \"cd/fix.ppf\" carries no validation data, so no image can be told to "
                   "fit it; name the image: ApplyPPF IMAGE \"cd/fix.ppf\"\n"},
                  nullptr, nullptr},
        AloneCase{"undo_without_undo_data_asks_nothing", {"-u"},
                  [](Game& g) {
                      // The block still fits track 2, so the missing undo data is the sole
                      // obstacle. The row gives no keys: the refusal must come before the
                      // question, not after the user has answered it.
                      g.p.add("cd/fix.ppf", PatchBuilder::v3().blockFrom(kTrack2).record(1, "x").bytes());
                  },
                  true, "", 2, {"error: patch \"cd/fix.ppf\" carries no undo data"}, nullptr, nullptr},
        AloneCase{"missing_patch", {}, [](Game& g) { g.p.files.erase("cd/fix.ppf"); }, true, "", 2,
                  {"error: cannot open patch \"cd/fix.ppf\""}, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Dropped alone on the program in its own console: the question, then the
// key that closes the window.
TEST(Alone, DroppedOnTheProgramAsksThenWaitsToClose) {
    Game g;
    g.p.alone = true;
    g.p.stdinConsole = true;
    // The y answers the question and the x is the key that closes the window; the two waits are
    // counted at the end.
    g.p.keys = "yx";
    EXPECT_EQ(g.p.run({"cd/fix.ppf"}), 0) << g.p.errText;
    EXPECT_EQ(g.bytes("cd/Track 2.bin"), patched(kTrack2));
    EXPECT_NE(g.p.screen.find("with \"cd/fix.ppf\"? (y/n) y\n"), std::string::npos);
    EXPECT_NE(g.p.errText.find("Press any key to close this window"), std::string::npos);
    EXPECT_EQ(g.p.keyWaits, 2);
}
