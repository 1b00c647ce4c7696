// The File Properties rules on real files: wave files and Orb files with INFO texts, a
// performance file that must stay byte for byte, and a search for the new words afterwards.
#include "host/database/tests/file_rows_fixture.h"

#include "host/database/file_properties.h"

namespace orbi::db::testing {
namespace {

// These are field numbers of the properties model, not the INFO indexes that PutOrb takes: the
// name is field 0 here but index 10 there, and the keywords are field 12 here but index 8 there.
constexpr int kName = 0, kSoftware = 4, kKeywords = 12;

// A new reader is opened on each call, so the answer is what the file holds now. `id` must have at
// least four characters.
std::string OrbInfo(const std::string& path, const char* id)
{
    CKXFile file(path.c_str());
    std::string text;
    file.GetFileInfo(mmioFOURCC(id[0], id[1], id[2], id[3]), text);
    return text;
}

class FileProperties : public FileRowsFixture {
protected:
    // Searches from the root number down, so a file is found only through the words indexed for
    // it. A null result gives an empty list, and the names are sorted so that the order of the
    // results does not matter.
    std::vector<std::string> Found(const std::string& word)
    {
        CSoundseekSearch search;
        CSoundseekDatabase::ParseQuery(word, search);
        search.SetScope(kRootNumber);
        db->CollectScopeFolders(kRootNumber);
        std::vector<std::string> names;
        if (CResultSet* result = db->RunSearch(search))
            for (std::int32_t id = result->FirstId(); id != kNone; id = result->NextId())
                names.push_back(db->LoadFileRecord(id)->fileName);
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Old and new text are joined with a space unless one already holds the other, in which case the
// longer one stays. The limit is 128 characters: 126 + 1 + 1 just fits, while 127 + 1 + 1 = 129
// does not, and then the old text is kept whole instead of being cut.
TEST(FilePropertiesMerge, MergeTextTable)
{
    const std::string s126(126, 'x'), s127(127, 'x');
    struct Case {
        std::string old, text, merged;
    } cases[] = {
        {"", "PIANO", "PIANO"},          {"GRAND", "PIANO", "GRAND PIANO"}, {"PIANO", "PIANO", "PIANO"},
        {"PIANO", "GRAND PIANO", "GRAND PIANO"}, {"GRAND", "", "GRAND"}, {s126, "P", s126 + " P"},
        {s127, "P", s127},  // 129 characters would not fit
    };
    for (const Case& c : cases)
        EXPECT_EQ(MergeInfoText(c.old, c.text), c.merged) << c.old << "|" << c.text;
}

TEST_F(FileProperties, SeveralWaveFilesMergeKeywords)
{
    Open();
    Row(Put("a.wav", WaveBytes({{"IKEY", "GRAND"}, {"ICMT", "one"}})));
    Row(Put("b.wav", WaveBytes({{"IKEY", "PIANO"}})));
    const std::string full(127, 'k');
    Row(Put("c.wav", WaveBytes({{"IKEY", full}})));
    CFilePropertiesModel model;
    ASSERT_TRUE(model.Load(db.get(), All()));
    EXPECT_TRUE(model.ShowMergeBoxes());
    // With several files the field starts empty and its merge box is checked, so an edit adds to
    // each file's own text. OK stays disabled until something is edited.
    EXPECT_EQ(model.Text(kKeywords), "");
    EXPECT_EQ(model.Merge(kKeywords), 1);
    EXPECT_FALSE(model.OkEnabled());
    model.Edit(kKeywords, "PIANO");
    model.Edit(kCommentsField, "two");
    EXPECT_TRUE(model.OkEnabled());
    model.Apply();
    // One edit has three outcomes: a.wav gets the word added, b.wav already has it and stays the
    // same, and c.wav has no room for a space and five more letters.
    EXPECT_EQ(WaveInfo(c + "/a.wav", "IKEY"), "GRAND PIANO");
    EXPECT_EQ(WaveInfo(c + "/b.wav", "IKEY"), "PIANO");
    EXPECT_EQ(WaveInfo(c + "/c.wav", "IKEY"), full);
    // Comments merge without a space; a file without comments gets the new text.
    EXPECT_EQ(WaveInfo(c + "/a.wav", "ICMT"), "onetwo");
    EXPECT_EQ(WaveInfo(c + "/b.wav", "ICMT"), "two");
}

TEST_F(FileProperties, OneWaveFileBlankNameAndTheFirstClick)
{
    Open();
    const std::string path = Put("n.wav", WaveBytes({{"INAM", "Old Name"}, {"ISFT", "Tool"}}));
    Row(path);
    CFilePropertiesModel model;
    ASSERT_TRUE(model.Load(db.get(), All()));
    EXPECT_FALSE(model.ShowMergeBoxes());
    EXPECT_EQ(model.Text(kName), "Old Name");
    EXPECT_EQ(model.Text(kSoftware), "Tool");
    // While this is set, an empty field is written as empty, which is why the name is gone after
    // Apply.
    EXPECT_TRUE(model.BlankFields());
    model.Edit(kName, "");
    model.Apply();
    EXPECT_EQ(WaveInfo(path, "INAM"), "");

    // After a click on 1130 an empty name is left alone.
    ASSERT_EQ(db->AddFile(path.c_str()), kStatusRewritten);
    // The temporary wave file object ends with this statement, before the next model loads the
    // file.
    CKXWaveFile(path.c_str()).SetFileInfo(mmioFOURCC('I', 'N', 'A', 'M'), "Back", 4);
    CFilePropertiesModel again;
    ASSERT_TRUE(again.Load(db.get(), All()));
    again.ClickBox(-1);
    EXPECT_FALSE(again.BlankFields());
    again.Edit(kName, "");
    again.Apply();
    EXPECT_EQ(WaveInfo(path, "INAM"), "Back");

    // The first click on a merge box unchecks 1130 as well.
    CFilePropertiesModel third;
    ASSERT_TRUE(third.Load(db.get(), All()));
    third.ClickBox(kKeywords);
    EXPECT_FALSE(third.BlankFields());
    EXPECT_EQ(third.Merge(kKeywords), 1);
    // The click alone enables OK, although no text was edited.
    EXPECT_TRUE(third.OkEnabled());
}

// A name written in the Windows code page shows as its letters, not as stray bytes.
TEST_F(FileProperties, ATextInTheWindowsCodePageShowsItsLetters)
{
    Open();
    // In Windows code page 1252 the byte FC is ü and 80 is the euro sign; the model must answer
    // them as UTF-8. The letter after \xFC must not be a hex digit, or the compiler would read it
    // as part of the escape.
    Row(Put("l.wav", WaveBytes({{"INAM", "Fl\xFCgel \x80"}, {"ISFT", "Tool"}})));
    CFilePropertiesModel model;
    ASSERT_TRUE(model.Load(db.get(), All()));
    EXPECT_EQ(model.Text(kName), "Flügel €");
    EXPECT_EQ(model.Text(kSoftware), "Tool");
}

TEST_F(FileProperties, EditingOnlySoftwareWritesNothing)
{
    Open();
    const std::string path = Put("s.wav", WaveBytes({{"ISFT", "Tool"}}));
    Row(path);
    const rb::Bytes before = rb::ReadBytes(path);
    CFilePropertiesModel model;
    ASSERT_TRUE(model.Load(db.get(), All()));
    model.Edit(kSoftware, "Other");
    model.Apply();
    // Comparing the whole file also catches a rewrite that would leave the texts the same but
    // change other bytes.
    EXPECT_EQ(rb::ReadBytes(path), before);
}

TEST_F(FileProperties, MixedSelectionEachWithItsOwnReaderAndSearchable)
{
    Open();
    const std::string orb = PutOrb("m.orb", {"Grand"}, {{8, "old words here"}, {3, "orb comment"}});
    const std::string wave = Put("m.wav", WaveBytes({{"IKEY", "rain"}}));
    const std::string zrp = Put("m.zrp", rb::Bytes(40, 0x5A));
    Row(orb);
    Row(wave);
    Row(zrp);
    const rb::Bytes zrpBefore = rb::ReadBytes(zrp);
    CFilePropertiesModel model;
    ASSERT_TRUE(model.Load(db.get(), All()));
    // The kind is that of the first row, so the order of the Row calls above matters.
    EXPECT_EQ(model.Kind(), kTypeOrb);
    model.Edit(kKeywords, "zebra");
    model.Apply();
    EXPECT_EQ(OrbInfo(orb, "IKEY"), "old words here zebra");
    EXPECT_EQ(WaveInfo(wave, "IKEY"), "rain zebra");
    EXPECT_EQ(rb::ReadBytes(zrp), zrpBefore);
    // No file is added again here, so the search can find the new word only if Apply has updated
    // the index too.
    EXPECT_EQ(Found("zebra"), (std::vector<std::string>{"m.orb", "m.wav"}));
}

TEST_F(FileProperties, OrbEmptyWriteClearsTheValue)
{
    Open();
    const std::string orb = PutOrb("e.orb", {"Grand"}, {{10, "Some Name"}});
    Row(orb);
    CFilePropertiesModel model;
    ASSERT_TRUE(model.Load(db.get(), All()));
    EXPECT_EQ(model.Text(kName), "Some Name");
    model.Edit(kName, "");
    model.Apply();
    EXPECT_EQ(OrbInfo(orb, "INAM"), "");
}

TEST_F(FileProperties, NothingToShowOrWrite)
{
    Open();
    CFilePropertiesModel model;
    EXPECT_FALSE(model.Load(db.get(), {}));
    EXPECT_FALSE(model.Load(nullptr, {nullptr}));
    const std::string zrp = Put("only.zrp", rb::Bytes(16, 1));
    Row(zrp);
    const std::string wave = Put("after.wav", WaveBytes({{"IKEY", "rain"}}));
    Row(wave);
    // Load accepts the selection, but its first row is the zrp file, and that decides for all
    // rows: the wave file stays unchanged although it could take keywords.
    ASSERT_TRUE(model.Load(db.get(), All()));
    model.Edit(kKeywords, "snow");
    model.Apply();
    EXPECT_EQ(WaveInfo(wave, "IKEY"), "rain");  // the first row's kind writes nothing
}

}  // namespace
}  // namespace orbi::db::testing
