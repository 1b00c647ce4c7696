// The type table and its indexers through the manager: a folder of every type indexed into the
// store, version classes, instrument lists of damaged files, re-indexing and the type filter.
#include "host/database/tests/database_fixture.h"

#include "enginectl/kx_file.h"

namespace orbi::db::testing {
namespace {

using Names = std::vector<std::string>;

// Takes the set by value, so the caller's set stays as it was and one root set can serve many
// rows.
WordSet Plus(WordSet set, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        set.insert(w);
    return set;
}

class Indexers : public DatabaseFixture {};

// Writes a folder holding each file type, with damaged and near-miss names among them, then adds
// the files one by one to a single database. Each row is checked for status, type numbers, word
// links and instruments.
TEST_F(Indexers, FixtureFolderTable)
{
    const std::vector<std::pair<int, std::string>> info = {
        {1, "Kestrel Designer Ann Lee"}, {3, "  warm concert hall  "}, {10, "Studio Grand"}};
    // "The" gets no word link: the third instrument is expected to have ORGAN alone.
    PutOrb("Set/Grand Piano.orb", {"Grand Piano", "Bright Strings", "The Organ"}, info);
    // Two names that differ only in case are two files here, so the temporary folder must lie on a
    // case-sensitive file system.
    PutOrb("Set/OrbiPiano.orb", {"Solo"});
    PutOrb("Set/orbipiano.orb", {"Solo"});
    Put("Set/bad.orb", rb::Text("not a riff file"));
    Put("Waves/Rain.wav", WaveBytes({{"INAM", "Soft Rain"}, {"ICMT", " the storm "}, {"IART", "Kestrel Wave Sue"}}));
    // This wave carries two tag lists. The expected words BOB, WAVE and PAD come from the second,
    // and "Ignored" from the first must leave no link.
    Put("Waves/Crve.wav", WaveBytes({{"INAM", "Ignored"}}, {{"IART", "Kestrel Ltd Bob"}, {"IKEY", "Wave Pad"}}));
    Put("Waves/Plain.wav", WaveBytes({}));
    // The ending is matched without regard to case, but as a whole: "Piano.WAV" is indexed and
    // "Piano.wave" is not.
    Put("Waves/Piano.WAV", WaveBytes({}));
    Put("Waves/Piano.wave", WaveBytes({}));
    Put("Misc/Strings.art", rb::Text("x"));
    Put("Misc/Show.zrp", rb::Text("x"));
    Put("Misc/Bell.crv", rb::Text("x"));
    // Only the first byte differs between these files, and it decides: 5 and 8 are accepted, while
    // 4 and 9, just outside them, are refused as not valid, as is 0.
    for (int b : {0, 4, 5, 8, 9})
        Put("Old/p" + std::to_string(b) + ".prf", rb::Bytes{static_cast<std::uint8_t>(b), 1, 2});
    // With no first byte to look at, the file is not valid. That is a different status from the
    // missing file's, which is kStatusInvalid.
    Put("Old/empty.prf", {});
    Open();

    const WordSet root = RootWords();
    const WordSet writer = {"CORVANE", "WRITER"};  // the writer's own mark in ICMS
    // For a refused file only the status counts; the zeros and empty sets after it are not
    // compared.
    struct Row {
        std::string file;
        int status;
        int kind, subKind;
        WordSet words;                 // the file's own links
        std::vector<WordSet> instruments;  // each instrument's links, in file order
    };
    // A file's own links take in its path, its info texts and the names of its instruments, so
    // BRIGHT, STRINGS and ORGAN appear here as well as under the single instruments. PIANO occurs
    // in several places but counts once.
    WordSet grand = Plus(root, {"SET", "GRAND", "PIANO", "ANN", "LEE", "WARM", "CONCERT", "HALL", "STUDIO",
                                "BRIGHT", "STRINGS", "ORGAN"});
    grand.insert(writer.begin(), writer.end());
    // Both spellings share these words. The row for "OrbiPiano.orb" adds PIANO and CONCERT, which
    // the lowercase name must not get, so the case of the name matters to the indexer.
    WordSet solo = Plus(root, {"SET", "ORBIPIANO", "SOLO"});
    solo.insert(writer.begin(), writer.end());
    const Row rows[] = {
        {"Set/Grand Piano.orb", kStatusAdded, 30, 32, grand, {{"GRAND", "PIANO"}, {"BRIGHT", "STRINGS"}, {"ORGAN"}}},
        {"Set/OrbiPiano.orb", kStatusAdded, 30, 32, Plus(solo, {"PIANO", "CONCERT"}), {{"SOLO"}}},
        {"Set/orbipiano.orb", kStatusAdded, 30, 32, solo, {{"SOLO"}}},
        {"Set/bad.orb", kStatusNotValid, 0, 0, {}, {}},
        {"Waves/Rain.wav", kStatusAdded, 70, 70, Plus(root, {"WAVES", "RAIN", "SOFT", "STORM", "SUE"}), {}},
        {"Waves/Crve.wav", kStatusAdded, 70, 70, Plus(root, {"WAVES", "CRVE", "BOB", "WAVE", "PAD"}), {}},
        {"Waves/Plain.wav", kStatusAdded, 70, 70, Plus(root, {"WAVES", "PLAIN"}), {}},
        {"Waves/Piano.WAV", kStatusAdded, 70, 70, Plus(root, {"WAVES", "PIANO"}), {}},
        {"Waves/Piano.wave", kStatusNotIndexed, 0, 0, {}, {}},
        {"Misc/Strings.art", kStatusAdded, 20, 20, Plus(root, {"MISC", "STRINGS"}), {}},
        {"Misc/Show.zrp", kStatusAdded, 50, 50, Plus(root, {"MISC", "SHOW"}), {}},
        {"Misc/Bell.crv", kStatusAdded, 40, 40, Plus(root, {"MISC", "BELL"}), {}},
        {"Old/p0.prf", kStatusNotValid, 0, 0, {}, {}},
        {"Old/p4.prf", kStatusNotValid, 0, 0, {}, {}},
        {"Old/p5.prf", kStatusAdded, 60, 60, Plus(root, {"OLD", "P5"}), {}},
        {"Old/p8.prf", kStatusAdded, 60, 60, Plus(root, {"OLD", "P8"}), {}},
        {"Old/p9.prf", kStatusNotValid, 0, 0, {}, {}},
        {"Old/empty.prf", kStatusNotValid, 0, 0, {}, {}},
        {"Old/missing.prf", kStatusInvalid, 0, 0, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string path = c + "/" + row.file;
        EXPECT_EQ(db->AddFile(path.c_str()), row.status);
        const std::int32_t id = db->FindFileByPath(path.c_str());
        if (row.status != kStatusAdded) {
            // A file that is refused must not leave a record behind.
            EXPECT_EQ(id, kNone);
            continue;
        }
        ASSERT_NE(id, kNone);
        const std::string where = " FROM fpo WHERE UID = " + std::to_string(id);
        EXPECT_EQ(Column("SELECT FileTypeFamily" + where), (std::vector<std::string>{std::to_string(row.kind)}));
        EXPECT_EQ(Column("SELECT FileType" + where), (std::vector<std::string>{std::to_string(row.subKind)}));
        // kNone as the instrument number selects the links of the file itself; below, an
        // instrument's number selects that instrument's links.
        EXPECT_EQ(Words(id, kNone), row.words);
        const InstrumentList instruments = db->Store().LoadInstruments(id);
        // Stops the test on a different count, as the loop indexes both lists with the same `i`.
        ASSERT_EQ(instruments.size(), row.instruments.size());
        for (std::size_t i = 0; i < instruments.size(); ++i) {
            // The index is the instrument's place in the file, counted from 0.
            EXPECT_EQ(instruments[i]->index, static_cast<int>(i));
            EXPECT_FALSE(IsNoGuid(instruments[i]->guid));
            EXPECT_EQ(Words(id, instruments[i]->id), row.instruments[i]);
        }
        // The file's folder chain exists, down from the drive's folder.
        const auto folder = db->LoadFolder(db->Store().GetFileFolder(id));
        // Each added file lies one folder below the drive, so two steps up the parents reach the
        // root number: "Set/", then "(C:)", then kRootNumber.
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->path, std::filesystem::path(path).parent_path().string() + "/");
        const auto drive = db->LoadFolder(folder->parentId);
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(drive->Name(), "(C:)");
        EXPECT_EQ(drive->parentId, kRootNumber);
    }
    // One folder record each for C, Set, Waves, Misc and Old.
    EXPECT_EQ(Column("SELECT count(*) FROM dro"), (std::vector<std::string>{"5"}));
}

// The upper 16 bits of the version choose the class: 2, 3 and 4 give 32, 33 and 34, and other
// values give 31, as does a null reader. So 0x0002FFFF is still 32 and 0x00050000 falls back to
// 31. The database is not opened, since the class comes from the reader alone.
TEST_F(Indexers, VersionClassTable)
{
    EXPECT_EQ(COrbIndexer::VersionClass(nullptr), 31);
    struct Row {
        std::uint32_t version;
        int subKind;
    };
    const Row rows[] = {{0, 31},           {0x00000009, 31}, {0x00010000, 31}, {0x00010005, 31}, {0x00020000, 32},
                        {0x0002FFFF, 32},  {0x00030001, 33}, {0x00040000, 34}, {0x0004FFFF, 34}, {0x00050000, 31}};
    for (const Row& row : rows) {
        // The same file is rewritten for each row, so the reader has to be made after this line to
        // see the new version.
        const std::string path = Put("v.orb", OrbBytes(row.version, 1, {"One"}));
        CKXFile reader(path.c_str());
        EXPECT_EQ(COrbIndexer::VersionClass(&reader), row.subKind) << std::hex << row.version;
    }
}

TEST_F(Indexers, DamagedCountAndMissingGuids)
{
    // A count of billions over two instruments; no GUIDs in either file.
    const std::string a = Put("A/a.orb", OrbBytes(0x00020000, 0xFFFFFFFFu, {"Alpha Horn", "Beta Horn"}));
    const std::string b = Put("B/b.orb", OrbBytes(0x00020000, 2, {"Gamma Horn", "Delta Horn"}));
    Open();
    EXPECT_EQ(db->AddFile(a.c_str()), kStatusAdded);
    EXPECT_EQ(db->AddFile(b.c_str()), kStatusAdded);
    for (const std::string& path : {a, b}) {
        const InstrumentList list = db->Store().LoadInstruments(db->FindFileByPath(path.c_str()));
        // The list's length follows the instruments found in the file, not the stored count;
        // relying on 0xFFFFFFFF would mean billions of entries.
        ASSERT_EQ(list.size(), 2u);
        EXPECT_TRUE(IsNoGuid(list[0]->guid) && IsNoGuid(list[1]->guid));
    }
    // A missing GUID is stored as NULL: two instruments in each of two files make 4.
    EXPECT_EQ(Column("SELECT count(*) FROM ins WHERE GUID IS NULL"), (std::vector<std::string>{"4"}));
    // Records without a GUID are not reached through a default-made one: the index lookup gives -1
    // and the path lookup gives false.
    EXPECT_EQ(db->GetInstrumentIndex(GUID{}), -1);
    char buffer[300];
    EXPECT_FALSE(db->GetRecordPath(GUID{}, buffer, sizeof buffer));
}

TEST_F(Indexers, ReindexKeepsFileNumberAndRenumbersInstruments)
{
    const std::string path = PutOrb("Set/Three.orb", {"Grand Piano", "Bright Strings", "Organ"});
    Open();
    ASSERT_EQ(db->AddFile(path.c_str()), kStatusAdded);
    const std::int32_t id = db->FindFileByPath(path.c_str());
    // The numbers are kept before the update, because afterwards the store no longer holds them.
    std::vector<std::int32_t> before;
    for (const auto& instrument : db->Store().LoadInstruments(id))
        before.push_back(instrument->id);
    ASSERT_EQ(before.size(), 3u);

    // An update rewrites the record in place: the file keeps its number, while its instruments are
    // made anew under numbers not used before.
    EXPECT_EQ(db->UpdateFile(path.c_str()), kStatusRewritten);
    EXPECT_EQ(db->FindFileByPath(path.c_str()), id);
    const InstrumentList after = db->Store().LoadInstruments(id);
    ASSERT_EQ(after.size(), 3u);
    for (const auto& instrument : after)
        EXPECT_EQ(std::count(before.begin(), before.end(), instrument->id), 0);
    // Neither a word link nor an instrument record may stay behind under an old number, or
    // searches would lead to instruments that are gone.
    for (std::int32_t old : before) {
        const std::string n = std::to_string(old);
        EXPECT_EQ(Column("SELECT count(*) FROM kwtrn WHERE InstrumentID = " + n), (std::vector<std::string>{"0"}));
        EXPECT_EQ(Column("SELECT count(*) FROM ins WHERE UID = " + n), (std::vector<std::string>{"0"}));
    }
    EXPECT_EQ(Words(id, after[0]->id), (WordSet{"GRAND", "PIANO"}));
    GUID guid = after[1]->guid;
    // The second instrument has index 1, and its GUID leads back to the path of the file holding
    // it.
    EXPECT_EQ(db->GetInstrumentIndex(guid), 1);
    char buffer[300];
    ASSERT_TRUE(db->GetRecordPath(guid, buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), path);

    // Remove, then add again through ReindexFile: a new record.
    EXPECT_EQ(db->ReindexFile(path.c_str()), kStatusAdded);
    // Unlike UpdateFile, this gives the file a new number, so a number kept from before no longer
    // finds it.
    EXPECT_NE(db->FindFileByPath(path.c_str()), id);
    EXPECT_EQ(db->RemoveFile(path.c_str()), kStatusRemoved);
    // Removing a file that has no record gives 0, which differs from the status for a null path.
    EXPECT_EQ(db->RemoveFile(path.c_str()), 0);
    EXPECT_EQ(db->RemoveFile(nullptr), kStatusInvalid);
    EXPECT_EQ(db->AddFile(nullptr), kStatusInvalid);
    // Removing the file took its instruments with it.
    EXPECT_EQ(Column("SELECT count(*) FROM ins"), (std::vector<std::string>{"0"}));
}

// The setting names the types to leave out, so a listed type gives kStatusNotIndexed and an empty
// setting leaves out neither file.
TEST_F(Indexers, TypeFilter)
{
    const std::string wave = Put("W/a.wav", WaveBytes({}));
    const std::string orb = PutOrb("W/b.orb", {"One"});
    struct Row {
        const char* filter;
        int wave, orb;
    };
    // Entries are split at ";", trimmed of spaces and compared whole without regard to case: "WAV"
    // shuts out waves, " orb ; wav;" shuts out both, and "orbit" does not shut out "orb".
    const Row rows[] = {{"WAV", kStatusNotIndexed, kStatusAdded},
                        {"orbit", kStatusAdded, kStatusAdded},
                        {" orb ; wav;", kStatusNotIndexed, kStatusNotIndexed},
                        {"", kStatusAdded, kStatusAdded}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.filter);
        // The setting is written before Open, which is when the type table reads it.
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterTypes", row.filter);
        // Each row starts on a forgotten store; with the records of the row before still there,
        // AddFile would not be adding new files.
        db.reset();
        ForgetStore();
        Open();
        EXPECT_EQ(db->AddFile(wave.c_str()), row.wave);
        EXPECT_EQ(db->AddFile(orb.c_str()), row.orb);
        // A later change is read when the table reloads.
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterTypes", "wav;orb");
        db->FileTypes().LoadFilterTypes();
        EXPECT_TRUE(db->FileTypes().IsExcluded(kTypeWave) && db->FileTypes().IsExcluded(kTypeOrb));
    }
}

}  // namespace
}  // namespace orbi::db::testing
