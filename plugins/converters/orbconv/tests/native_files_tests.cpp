// The native file importer's model: its tables whole, the kind of a name, the probe and the
// scan over folders standing in for discs (links, loops, depth, pruning, long names), the
// list's order and the disc's folder name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "plugins/converters/orbconv/native_files.h"
#include "plugins/converters/orbconv/tests/disc_folder.h"

namespace {

using namespace orbi::orbconv;
using orbi::orbconv::testing::ChildNamed;
using orbi::orbconv::testing::DiscFolder;
using orbi::orbconv::testing::ScanDisc;

// Rows are compared by index, so the order of FileKinds() is fixed here along with its values. The
// folder and disc rows are not among these nine and are looked up through KindRow by their
// letters.
TEST(NativeFileTables, KindTableWhole)
{
    struct Row {
        char kind;
        std::string extension;
        std::uint32_t bit;
        std::string description;
        int image, selected, popup;
    };
    // Each kind has a bit of its own, 1 up to 256, so the kinds below a folder can be OR-ed into
    // one word. The popup number is a position in Menu146(): 'A' has 4, and entry 4 there is
    // "ArtFile". Position 3 is missing here because folders and discs use it.
    const std::vector<Row> expected = {
        {'G', "Orb", 1, "Orb File", 4, 5, 0},
        {'H', "Hlp", 2, "Help File", 6, 7, 1},
        {'W', "Wav", 4, "Wav File", 8, 9, 2},
        {'g', "Zrp", 8, "ZRP/Performance File", 10, 11, 7},
        {'D', "Dwc", 16, "Distributed Wave File", 12, 13, 6},
        {'A', "Art", 32, "Articulation File", 14, 15, 4},
        {'f', "Prf", 64, "v1.0 Performance File", 10, 11, 8},
        {'L', "Dls", 128, "DownloadableSound File", 16, 17, 5},
        {'S', "Sf2", 256, "SoundFont2 File", 18, 19, 9},
    };
    // An assertion rather than an expectation, because the loop below indexes FileKinds() with the
    // expected count.
    ASSERT_EQ(FileKinds().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const FileKind& k = FileKinds()[i];
        const Row& e = expected[i];
        EXPECT_EQ(k.kind, e.kind) << i;
        EXPECT_EQ(k.extension, e.extension) << i;
        EXPECT_EQ(k.bit, e.bit) << i;
        EXPECT_EQ(k.description, e.description) << i;
        EXPECT_EQ(k.image, e.image) << i;
        EXPECT_EQ(k.selectedImage, e.selected) << i;
        EXPECT_EQ(k.popup, e.popup) << i;
    }
    const FileKind* folder = KindRow('F');
    ASSERT_NE(folder, nullptr);
    EXPECT_STREQ(folder->description, "Folder");
    EXPECT_EQ(folder->image, 2);
    EXPECT_EQ(folder->selectedImage, 3);
    EXPECT_EQ(folder->popup, 3);
    const FileKind* disc = KindRow('C');
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(disc->image, 0);
    EXPECT_EQ(disc->popup, 3);
    // A letter without a row gives null, so the result has to be checked before it is used.
    EXPECT_EQ(KindRow('x'), nullptr);
}

// The comparison ignores case and needs no dot: "xorb" ends in "orb" and is 'G', while "song.orbx"
// ends in "rbx" and has no kind. A name shorter than three characters, such as "rb", gives 0.
TEST(NativeFileTables, TheKindOfANameIsItsLastThreeCharacters)
{
    // The ending ";1" is cut before the last three characters are taken, so "orb;1" is read as
    // "orb". Another version is not cut: "x.orb;2" ends in "b;2" and gives 0.
    const std::vector<std::pair<std::string, char>> cases = {
        {"SONG.ORB", 'G'}, {"xorb", 'G'}, {"song.orbx", 0}, {"Piano.Orb", 'G'}, {"readme.hlp", 'H'},
        {"manual.chm", 0}, {"a.WAV", 'W'}, {"set.zrp", 'g'}, {"w.dwc", 'D'}, {"env.ART", 'A'},
        {"old.prf", 'f'},  {"gm.dls", 'L'}, {"font.SF2", 'S'}, {"rb", 0},     {"", 0},
        {"orb", 'G'},      {".sf2", 'S'},
        // A name on an ISO 9660 disc may end in its version ";1": the characters before it count.
        {"PIANO.ORB;1", 'G'}, {"readme.hlp;1", 'H'}, {"orb;1", 'G'}, {"song.orbx;1", 0}, {"x.orb;2", 0}, {";1", 0},
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ(KindOfName(name), kind) << name;
}

TEST(NativeFileTables, MenuColumnsAndStrings)
{
    // The order counts, since the kind rows pick their menu by position. Inserting an entry in the
    // middle would give the kinds after it the wrong popup.
    const std::vector<std::pair<std::string, std::vector<std::pair<int, std::string>>>> expected = {
        {"OrbFile", {{32829, "Load to First Available Channel"}, {32833, "Import to HardDrive Folder"}}},
        {"HlpFile", {{32832, "Open Help File"}, {32834, "Import to HardDrive Folder"}}},
        {"WavFile", {{32835, "Load to Virtual Piano"}, {32836, "Import to Harddrive Folder"}}},
        {"Folder", {{32837, "Import Native Files ..."}}},
        {"ArtFile", {{32838, "Import to Local Folder"}}},
        {"DlsFile", {{32839, "Import to Local Folder"}, {32845, "Send to Orbiedit"}}},
        {"DwcFile", {{32840, "Import to Local Folder"}}},
        {"ZrpFile", {{32841, "Import to Local Folder"}}},
        {"PrfFile", {{32843, "Import to Local Folder"}}},
        {"Sf2File", {{32842, "Import to Local Folder"}, {32844, "Send to Orbiedit"}}},
    };
    ASSERT_EQ(Menu146().size(), expected.size());
    // Gathers the commands whose menu text speaks of importing, so that IsImportCommand is held
    // against the menu itself and not against a second list of numbers.
    std::set<int> imports;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(Menu146()[i].name, expected[i].first);
        ASSERT_EQ(Menu146()[i].entries.size(), expected[i].second.size()) << i;
        for (std::size_t e = 0; e < expected[i].second.size(); ++e) {
            EXPECT_EQ(Menu146()[i].entries[e].command, expected[i].second[e].first);
            EXPECT_EQ(Menu146()[i].entries[e].text, expected[i].second[e].second);
            if (std::string(Menu146()[i].entries[e].text).find("Import") != std::string::npos)
                imports.insert(Menu146()[i].entries[e].command);
        }
    }
    // The range reaches past the menu's commands, 32829 to 32845, on both sides and covers the
    // gaps between them, so 32831, which no entry uses, must be refused too.
    for (int command = 32820; command < 32850; ++command)
        EXPECT_EQ(IsImportCommand(command), imports.count(command) == 1) << command;

    ASSERT_EQ(ListColumns().size(), 4u);
    const std::vector<std::tuple<std::string, int, bool>> columns = {
        {"Folder Contents", 200, false}, {"Item Description", 100, false}, {"Item Size", 100, true}, {"", 150, true}};
    // The index is the column number that CompareRows takes in the order tests below: 0 sorts by
    // name, 1 by kind, 2 by size.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(ListColumns()[i].title, std::get<0>(columns[i]));
        EXPECT_EQ(ListColumns()[i].width, std::get<1>(columns[i]));
        EXPECT_EQ(ListColumns()[i].right, std::get<2>(columns[i]));
    }
    EXPECT_STREQ(String(kStrName), "T-Import CDRom");
    EXPECT_STREQ(String(kStrNotFound), "T-Import CDRom not found");
    EXPECT_STREQ(String(kStrTopCaption), "Contents of Tree Selection");
    EXPECT_STREQ(String(kStrCmpntCaption), "Component Manager List Control");
}

TEST(NativeFileWalks, TheProbeAcceptsAnyListedFileAndNothingElse)
{
    // None of these names ends in a listed extension, with "chm" and "rbx" as their last three
    // characters, so the walk goes through the whole folder and still answers false.
    DiscFolder chm("probe_chm");
    chm.File("docs/help.chm");
    chm.File("docs/deeper/index.chm");
    chm.File("song.orbx");
    EXPECT_FALSE(ProbeFolder(chm.Root())) << ".chm files only";

    // One listed file four folders down is enough, and the unlisted file beside the top folder
    // does not spoil the answer.
    DiscFolder deep("probe_deep");
    deep.File("a/b/c/d/readme.hlp");
    deep.File("other.txt");
    EXPECT_TRUE(ProbeFolder(deep.Root()));

    DiscFolder noDot("probe_xorb");
    noDot.File("x/xorb");
    EXPECT_TRUE(ProbeFolder(noDot.Root()));

    // A folder that does not exist is answered with false, the same as a disc with nothing to
    // list.
    EXPECT_FALSE(ProbeFolder(chm.Path("missing")));
}

TEST(NativeFileWalks, WalksNeverFollowLinksAndStopAtDepth64)
{
    // The Orb file lies in a separate folder, so the link is the one way from the disc to it.
    DiscFolder outside("walk_outside");
    outside.File("outside.orb");
    DiscFolder disc("walk_links");
    disc.Link("linked", outside.Root());
    // The link points to the folder that holds it. A walk that followed it would go on through
    // loop/again/again and so forth.
    disc.Link("loop/again", disc.Path("loop"));
    EXPECT_FALSE(ProbeFolder(disc.Root())) << "a link to a folder with an Orb file is not followed";
    auto records = ScanDisc(disc.Root());
    EXPECT_TRUE(records->children.empty()) << "the loop ends and nothing is listed";

    // 64 folders below the disc are walked; the 65th is not.
    std::string path;
    // Builds "d/d/.../" with 64 parts, so deep.wav lies in the 64th folder, the last one that is
    // walked.
    for (int i = 0; i < 64; ++i)
        path += "d/";
    disc.File(path + "deep.wav");
    EXPECT_TRUE(ProbeFolder(disc.Root()));
    EXPECT_EQ(ScanDisc(disc.Root())->contentKinds, kBitWave);
    disc.File(path + "d/deeper.orb");
    // The wave has to go, or the probe would still find it and answer true whether or not the 65th
    // folder is entered.
    std::filesystem::remove(disc.Path(path + "deep.wav"));
    EXPECT_FALSE(ProbeFolder(disc.Root()));
    EXPECT_EQ(ScanDisc(disc.Root())->contentKinds, 0u);
}

TEST(NativeFileWalks, TheScanListsTheKindsAndPrunesEmptyFolders)
{
    DiscFolder disc("scan");
    disc.File("Orbs/SONG.ORB", std::string(1000, 'a'));
    disc.File("Orbs/xorb", "bb");
    disc.File("Orbs/song.orbx");
    disc.File("Orbs/Help/deep/readme.hlp", "help");
    disc.File("Manual/index.chm");
    disc.Folder("Empty/Emptier");
    disc.File("Waves/a.WAV", std::string(300, 'w'));
    // 80 letters and ".sf2" make 84 characters, well past the 63 that the record's head keeps.
    const std::string longName = std::string(80, 'n') + ".sf2";
    disc.File("Fonts/" + longName, "sf");

    auto root = ScanDisc(disc.Root());
    // Names are gathered in a set because the order in which the scan meets a folder's entries is
    // not part of this check.
    std::set<std::string> top;
    for (auto& c : root->children)
        top.insert(c->name);
    EXPECT_EQ(top, (std::set<std::string>{"Orbs", "Waves", "Fonts"})) << "empty and unlisted folders pruned";
    // Kinds are passed up through every level: the help bit at the root comes from
    // Orbs/Help/deep/readme.hlp.
    EXPECT_EQ(root->contentKinds, kBitOrb | kBitHelp | kBitWave | kBitSf2);

    NativeFileRecord* orbs = ChildNamed(*root, "Orbs");
    ASSERT_NE(orbs, nullptr);
    EXPECT_EQ(orbs->Kind(), kKindFolder);
    EXPECT_EQ(orbs->contentKinds, kBitOrb | kBitHelp);
    EXPECT_EQ(orbs->path, disc.Path("Orbs"));
    // A folder's own size stays 0; the bytes of the files in it are not added up.
    EXPECT_EQ(orbs->size, 0u);
    std::set<std::string> inOrbs;
    for (auto& c : orbs->children)
        inOrbs.insert(c->name);
    EXPECT_EQ(inOrbs, (std::set<std::string>{"SONG.ORB", "xorb", "Help"}));
    NativeFileRecord* song = ChildNamed(*orbs, "SONG.ORB");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->Kind(), kKindOrb);
    EXPECT_EQ(song->size, 1000u);
    // Popup 0 and image 4 are the values of the 'G' row in the kind table, copied into the record.
    EXPECT_EQ(song->popup, 0);
    EXPECT_EQ(song->head.item.image, 4);
    EXPECT_EQ(song->contentKinds, kBitOrb);
    NativeFileRecord* help = ChildNamed(*ChildNamed(*ChildNamed(*orbs, "Help"), "deep"), "readme.hlp");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->Kind(), kKindHelp);

    // A name longer than the record's field: whole in the record, cut only in the head.
    NativeFileRecord* font = ChildNamed(*ChildNamed(*root, "Fonts"), longName);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->path, disc.Path("Fonts/" + longName));
    // The head's copy is cut to 63 characters and still ends in a zero, as strlen needs. Code that
    // must find the file has to use the record's name or path.
    EXPECT_EQ(std::strlen(font->head.item.name), 63u);
    EXPECT_EQ(std::string(font->head.item.name), longName.substr(0, 63));
}

TEST(NativeFileOrder, ColumnsSortAsTheListDoes)
{
    // Builds a record by hand, so that kind, name and size can be chosen freely. No file exists at
    // its path, and the size is filled in after SetRecord.
    auto make = [](char kind, const std::string& name, std::uint32_t size) {
        auto r = std::make_unique<NativeFileRecord>();
        SetRecord(*r, kind, name, "/" + name, 0, nullptr, 0);
        r->size = size;
        return r;
    };
    std::vector<std::unique_ptr<NativeFileRecord>> rows;
    rows.push_back(make('G', "beta.orb", 10));
    rows.push_back(make('F', "Zeta", 0));
    rows.push_back(make('W', "Alpha.wav", 300));
    rows.push_back(make('F', "alpha", 0));
    rows.push_back(make('H', "gamma.hlp", 20));
    // Each call starts again from the order of `rows`, so one sort does not influence the next.
    // With `first` true the column is sorted downwards, with false upwards.
    auto order = [&](int column, bool first) {
        std::vector<NativeFileRecord*> sorted;
        for (auto& r : rows)
            sorted.push_back(r.get());
        // CompareRows gives a negative number when its first row goes before the second. The
        // stable sort leaves rows that compare equal in their starting order, which the column 3
        // check relies on.
        std::stable_sort(sorted.begin(), sorted.end(), [&](auto* a, auto* b) { return CompareRows(*a, *b, column, first) < 0; });
        std::vector<std::string> names;
        for (auto* r : sorted)
            names.push_back(r->name);
        return names;
    };
    using V = std::vector<std::string>;
    // Case is ignored: by character codes 'Z' comes before 'a', and the downward order would put
    // "alpha" ahead of "Zeta".
    EXPECT_EQ(order(0, true), (V{"gamma.hlp", "beta.orb", "Alpha.wav", "Zeta", "alpha"})) << "folders last, Z to A";
    EXPECT_EQ(order(0, false), (V{"alpha", "Zeta", "Alpha.wav", "beta.orb", "gamma.hlp"})) << "folders first, A to Z";
    // The sizes run 300, 20, 10, and then the two folders, both with 0.
    EXPECT_EQ(order(2, true), (V{"Alpha.wav", "gamma.hlp", "beta.orb", "Zeta", "alpha"})) << "largest first";
    // The order follows the letters W, H, G, F, F and not the description texts.
    EXPECT_EQ(order(1, true), (V{"Alpha.wav", "gamma.hlp", "beta.orb", "Zeta", "alpha"})) << "kind letters descending";
    EXPECT_EQ(order(3, true), (V{"beta.orb", "Zeta", "Alpha.wav", "alpha", "gamma.hlp"})) << "column 3 keeps the order";
}

// The label becomes one part of a path, so it must not be able to climb or branch: slashes and
// backslashes turn into "_", as in "../x" to ".._x", and a label made of dots alone becomes a
// single "_". A colon is kept.
TEST(NativeFileOrder, VolumeLabelsBecomePlainFolderNames)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SOUNDS_1", "SOUNDS_1"}, {"", "Disc"},   {".", "_"},         {"..", "_"},
        {"...", "_"},             {"A/B", "A_B"}, {"../x", ".._x"},   {"C:\\x", "C:_x"},
        {"My Disc", "My Disc"},
    };
    for (const auto& [label, name] : cases)
        EXPECT_EQ(FolderNameOfLabel(label), name) << label;
}

}  // namespace
