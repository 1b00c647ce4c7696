/*
 * Runs the store against a real SQLite file and checks the outcome both through its own reads and
 * through SQL counts on a second connection. Tests either open a store themselves after
 * ForgetStore or get a fresh open one from the fixture. They choose the numbers of folders, files
 * and instruments, while keyword numbers come from a counter. Most store a folder, build an entry
 * with the Make helpers and pass it to StoreIndexEntry. Two tests write from a child process, so
 * what they read back comes from disk.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "host/core/util/settings.h"
#include "host/database/tests/set_text.h"
#include "host/database/tests/store_fixture.h"
#include "platform/registry/registry.h"
#include "testing/child.h"

namespace {

using namespace orbi::db;
using orbi::db::testing::Describe;
using orbi::db::testing::ForgetStore;
using orbi::db::testing::MakeEntry;
using orbi::db::testing::MakeFile;
using orbi::db::testing::MakeGuid;
using orbi::db::testing::MakeInstrument;
using orbi::db::testing::StoreFixture;
using orbi::host::kSettingsKey;

class Store : public StoreFixture {};

// The fallback 0xDEAD tells a value that is missing from one that is stored as 0.
DWORD Setting(const char* name)
{
    return orbi::reg::ReadDword(HKEY_CURRENT_USER, kSettingsKey, name, 0xDEAD);
}

TEST(StoreOpen, FreshMachineOpensAndVersionsDecide)
{
    ForgetStore();
    CSoundseekFileServices services;
    // The store's number function refers to this counter, so it is declared before the store and
    // outlives it.
    std::int32_t next = kFirstNumber;
    CSoundseekStore store(services, [&] { return next++; });
    // Without create, a missing database is an error.
    EXPECT_NE(store.Open(false), 0);
    EXPECT_FALSE(store.IsOpen());
    // An open that fails leaves no version values behind.
    EXPECT_EQ(Setting("DBMinorVer"), 0xDEADu);

    // A foreign build number is set before the first open. It does not hinder the open, which
    // replaces it with 0.
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, kSettingsKey, "DBBuildVer", 3));
    ASSERT_EQ(store.Open(true), 0);
    EXPECT_TRUE(store.IsOpen());
    EXPECT_EQ(Setting("DBMinorVer"), 6u);
    EXPECT_EQ(Setting("DBMajorVer"), 1u);
    EXPECT_EQ(Setting("DBBuildVer"), 0u);
    store.Close();
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(store.Open(false), 0);  // the file is there now
    store.Close();

    // Both a lower minor and a higher major number are refused. The minor number is put back to 6
    // in between, so the second refusal can come from the major number alone.
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, kSettingsKey, "DBMinorVer", 5));
    EXPECT_EQ(store.Open(true), kVersionMismatch);
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, kSettingsKey, "DBMinorVer", 6));
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, kSettingsKey, "DBMajorVer", 2));
    EXPECT_EQ(store.Open(true), kVersionMismatch);
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(Setting("DBMajorVer"), 2u);  // not rewritten on a mismatch

    // The file is the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat(CSoundseekStore::DatabasePath().c_str(), &st), 0);
    // The mask covers the rights of group and others: mode 0600 gives 0, while 0644 would give
    // 044.
    EXPECT_EQ(st.st_mode & 077, 0u);
    ForgetStore();
}

// The store is built and not opened. Calls that return a status, a number, a pointer or a set each
// have their own way to say no, and the result must not look like a success.
TEST(StoreOpen, EveryOperationOfAClosedStoreAnswersAnError)
{
    CSoundseekFileServices services;
    CSoundseekStore store(services, [] { return kFirstNumber; });
    auto file = MakeFile(10, 1, "/a/x.wav", kTypeWave);
    EXPECT_EQ(store.WriteFileRecord(*file), kNotOpen);
    // Moves the file away, so the call that needs the record by reference comes before it.
    EXPECT_EQ(store.StoreIndexEntry(MakeEntry(std::move(file), {"A"})), kNotOpen);
    EXPECT_EQ(store.StoreFolder("/a/", "a", kRootNumber, 1), kNotOpen);
    EXPECT_EQ(store.StoreKeyword("A", 10, kNone), kNotOpen);
    EXPECT_EQ(store.RemoveFileRecords(10, 1), kNotOpen);
    EXPECT_EQ(store.RemoveFileRecord(10), kNotOpen);
    EXPECT_EQ(store.RemoveKeywordLinks(10), kNotOpen);
    EXPECT_EQ(store.RemoveFolderTree(1, false), kNotOpen);
    // Answers that the folder was not removed, where the neighbouring calls answer kNotOpen.
    EXPECT_EQ(store.RemoveFolder(1, false, false), kNotRemoved);
    EXPECT_EQ(store.LoadFileRecord(10), nullptr);
    EXPECT_EQ(store.LoadFolder(1), nullptr);
    EXPECT_EQ(store.FindFileByPath("/a/x.wav"), kNone);
    EXPECT_EQ(store.FindFolderByPath("/a/"), kNone);
    EXPECT_EQ(store.GetFileFolder(10), kNone);
    EXPECT_EQ(store.GetInstrumentIndex(MakeGuid(1)), -1);
    char buffer[8] = "keep";
    EXPECT_FALSE(store.GetPathByGuid(MakeGuid(1), buffer, sizeof buffer));
    // A search returns an empty set rather than a null pointer, so callers may look at the result
    // without a check.
    EXPECT_EQ(store.SearchKeyword("A", 0, 0, true)->Size(), 0);
    CResultSet set;
    EXPECT_EQ(store.ListFolderFiles(1, set, 0, 0, true), kNotOpen);
}

// A file with three instruments in a folder chain three deep, written by one process and
// read by another.
constexpr std::int32_t kFolderA = 1, kFolderB = 2, kFolderC = 3, kFile = 10;
const std::string kPath = "/snd/a/b/Grand Piano.orb";

// Each step has a failure number of its own, which tells the steps apart when the child does not
// return 0.
ORBI_TEST_CHILD(store_writer)
{
    CSoundseekFileServices services;
    std::int32_t next = kFirstNumber;
    CSoundseekStore store(services, [&] { return next++; });
    CHECK_OR(store.Open(true) == 0, 1, "open");
    // Only the two upper folders are stored on their own. The third travels inside the entry, so
    // StoreIndexEntry has to write it together with the file.
    CHECK_OR(store.StoreFolder("/snd/", "snd", kRootNumber, kFolderA) == 0, 2, "folder A");
    CHECK_OR(store.StoreFolder("/snd/a/", "a", kFolderA, kFolderB) == 0, 3, "folder B");
    auto file = MakeFile(kFile, kFolderC, kPath, kTypeOrb);
    // Numbers 11 to 13, indexes 0 to 2 and GUIDs 101 to 103 run in step, and the reading test
    // computes them from its loop counter.
    file->AddChild(MakeInstrument(11, kFile, 0, 101, "Grand Soft"));
    file->AddChild(MakeInstrument(12, kFile, 1, 102, "Grand Hard"));
    file->AddChild(MakeInstrument(13, kFile, 2, 103, "Grand Pedal"));
    // PEDAL stands in the third instrument's words and not in the file's own, so a search for it
    // shows that instrument words are stored too.
    SoundseekIndexEntry entry = MakeEntry(std::move(file), {"PIANO", "GRAND", "SOFT", "HARD"},
                                          {{"SOFT", "GRAND"}, {"HARD", "GRAND"}, {"PEDAL"}});
    auto folder = std::make_unique<SoundseekFolderRecord>();
    folder->id = kFolderC;
    folder->parentId = kFolderB;
    folder->path = "/snd/a/b/";
    folder->SetName("b");
    entry.SetFolder(std::move(folder));
    CHECK_OR(store.StoreIndexEntry(entry) == kStatusAdded, 4, "entry");
    return 0;
}

TEST(StoreProcesses, WhatOneProcessStoresAnotherReadsBack)
{
    ForgetStore();
    // The writer must have ended well before the store is opened here, as the open below does not
    // create a missing file.
    ASSERT_EQ(orbi::testing::RunChild("store_writer"), 0);

    CSoundseekFileServices services;
    // The reader stores nothing, so a function that returns the same number each time is enough.
    CSoundseekStore store(services, [] { return kFirstNumber + 1000; });
    ASSERT_EQ(store.Open(false), 0);

    auto file = store.LoadFileRecord(kFile);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->id, kFile);
    EXPECT_EQ(file->parentId, kFolderC);
    // MakeFile does not set this field, nor the reserved one checked further down.
    EXPECT_EQ(file->rootId, kRootNumber);
    EXPECT_EQ(file->path, kPath);
    EXPECT_EQ(file->fileName, "Grand Piano.orb");
    EXPECT_EQ(file->size, 1234);
    // The two halves of the time are compared separately, so a swap between them would show.
    EXPECT_EQ(file->fileTime.dwHighDateTime, 0x01D5C036u);
    EXPECT_EQ(file->fileTime.dwLowDateTime, 0x6917D687u);
    EXPECT_EQ(file->pathKey, 0xCA6598D0u);
    EXPECT_EQ(file->typeCode, kTypeOrb);
    EXPECT_EQ(file->kind, kTypeOrb);
    EXPECT_EQ(file->subKind, 2);
    EXPECT_EQ(file->reserved, -1);
    // Stops the test on a wrong count, because the loop below indexes the children directly.
    ASSERT_EQ(file->children.size(), 3u);
    EXPECT_EQ(file->hasChildren, 1);
    const char* names[] = {"Grand Soft", "Grand Hard", "Grand Pedal"};
    for (int i = 0; i < 3; ++i) {
        const SoundseekInstrumentRecord& ins = *file->children[i];
        EXPECT_EQ(ins.id, 11 + i);
        EXPECT_EQ(ins.parentId, kFile);
        EXPECT_EQ(ins.index, i);
        EXPECT_EQ(ins.guid, MakeGuid(101 + i));
        EXPECT_EQ(ins.name, names[i]);
        // The instruments of a loaded file point back to that very record, so they must not be
        // used after it is gone.
        EXPECT_EQ(ins.file, file.get());
    }
    EXPECT_EQ(store.LoadInstruments(kFile).size(), 3u);
    EXPECT_EQ(store.LoadInstrument(12)->name, "Grand Hard");
    EXPECT_EQ(store.GetInstrumentIndex(MakeGuid(103)), 2);
    EXPECT_TRUE(store.GuidExists(MakeGuid(101)));
    EXPECT_FALSE(store.GuidExists(MakeGuid(999)));

    auto c = store.LoadFolder(kFolderC);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->path, "/snd/a/b/");
    EXPECT_EQ(c->Name(), "b");
    EXPECT_STREQ(c->item.name, "b");
    EXPECT_EQ(c->parentId, kFolderB);
    auto a = store.LoadFolder(kFolderA);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->parentId, kRootNumber);
    // Lists direct subfolders, so the third folder is missing here and turns up in
    // CollectSubfolders, which goes all the way down.
    EXPECT_EQ(a->children, std::vector<std::int32_t>{kFolderB});
    std::vector<std::int32_t> below;
    EXPECT_EQ(store.CollectSubfolders(kFolderA, below), 0);
    // The starting folder is part of the list and comes first, followed by the deeper ones.
    EXPECT_EQ(below, (std::vector<std::int32_t>{kFolderA, kFolderB, kFolderC}));

    EXPECT_EQ(store.FindFileByPath(kPath), kFile);
    EXPECT_EQ(store.GetFileFolder(kFile), kFolderC);
    // No such file is stored. The folder is found from the part of the path up to the last slash.
    EXPECT_EQ(store.FindFolderByPath("/snd/a/b/x.wav"), kFolderC);
    char buffer[64] = {};
    ASSERT_TRUE(store.GetPathByGuid(MakeGuid(102), buffer, sizeof buffer));
    EXPECT_EQ(std::string(buffer), kPath);

    // The last argument asks for whole files, which Describe shows as a bare number. With false,
    // the matching instruments follow a colon.
    EXPECT_EQ(Describe(*store.SearchKeyword("grand", 0, 0, true)), "10");
    // Instrument 13 is named "Grand Pedal" but was not given the word GRAND, so it is missing:
    // searches go by the stored words and not by names.
    EXPECT_EQ(Describe(*store.SearchKeyword("GRAND", 0, 0, false)), "10:11,12");
    EXPECT_EQ(Describe(*store.SearchKeyword("pedal", 0, 0, false)), "10:13");
    EXPECT_EQ(Describe(*store.SearchKeywordPrefix("PE", 0, 0, false)), "10:13");
    // An empty prefix finds nothing, although as a pattern it would fit every word.
    EXPECT_EQ(Describe(*store.SearchKeywordPrefix("", 0, 0, true)), "");
    auto list = std::make_unique<CResultSet>();
    EXPECT_EQ(store.ListFolderFiles(kFolderC, *list, 0, 0, false), 0);
    // A folder listing names the file without instruments even when whole files are not asked for;
    // the colon stands with nothing after it.
    EXPECT_EQ(Describe(*list), "10:");
    ResultEntry entry(kFile);
    entry.AddChild(13);
    // Loads just the instruments named in the entry, so number 13 becomes child 0 although its own
    // index in the file is 2.
    auto partial = store.LoadFileRecordFor(entry);
    ASSERT_NE(partial, nullptr);
    ASSERT_EQ(partial->children.size(), 1u);
    EXPECT_EQ(partial->children[0]->name, "Grand Pedal");
}

TEST_F(Store, ReAddingAFileRewritesItAndReplacesItsLinks)
{
    // Builds the same file each time, with the instrument's number and the file's words to vary.
    // The GUID and the instrument's word LEAD stay the same.
    auto make = [](std::vector<std::string> words, std::int32_t instrument = 21) {
        auto file = MakeFile(20, 1, "/s/a.orb", kTypeOrb);
        file->AddChild(MakeInstrument(instrument, 20, 0, 201, "One"));
        return MakeEntry(std::move(file), words, {{"LEAD"}});
    };
    ASSERT_EQ(store.StoreFolder("/s/", "s", kRootNumber, 1), 0);
    EXPECT_EQ(store.StoreIndexEntry(make({"BASS", "WARM"})), kStatusAdded);
    // Three links: BASS and WARM for the file and LEAD for the instrument. Storing the same entry
    // again must leave this count unchanged.
    const int links = Count("kwtrn");
    EXPECT_EQ(links, 3);
    EXPECT_EQ(store.StoreIndexEntry(make({"BASS", "WARM"})), kStatusRewritten);
    EXPECT_EQ(Count("kwtrn"), links);
    EXPECT_EQ(Count("fpo"), 1);
    EXPECT_EQ(Count("ins"), 1);
    // Edited words: the old ones match no more, and no link points at a gone instrument.
    EXPECT_EQ(store.StoreIndexEntry(make({"BASS", "COLD"})), kStatusRewritten);
    EXPECT_EQ(store.SearchKeyword("WARM", 0, 0, true)->Size(), 0);
    EXPECT_EQ(store.SearchKeyword("COLD", 0, 0, true)->Size(), 1);
    EXPECT_EQ(Count("kwtrn"), 3);
    // BASS, COLD and LEAD remain. WARM lost its last link in the rewrite and is gone from the
    // keyword table as well.
    EXPECT_EQ(Count("kwo"), 3);
    // Leaves out links whose InstrumentID is -2147483648. Any other link must name a row of ins,
    // so a count above zero means a link was left hanging.
    EXPECT_EQ(Count("kwtrn", "InstrumentID != -2147483648 AND InstrumentID NOT IN (SELECT UID FROM ins)"), 0);
    // The instrument numbered anew: its word follows it, nothing else is linked twice.
    EXPECT_EQ(store.StoreIndexEntry(make({"BASS", "COLD"}, 22)), kStatusRewritten);
    EXPECT_EQ(Count("kwtrn"), 3);
    EXPECT_EQ(Count("kwtrn", "InstrumentID = 21"), 0);
    EXPECT_EQ(Count("kwtrn", "InstrumentID = 22"), 1);
    EXPECT_EQ(Count("kwtrn", "InstrumentID != -2147483648 AND InstrumentID NOT IN (SELECT UID FROM ins)"), 0);
}

// File 30 lies in folder 2, which lies in folder 1 beside file 31. The files are removed one by
// one to see which folders and keywords go with them.
TEST_F(Store, RemovingFilesCascades)
{
    ASSERT_EQ(store.StoreFolder("/p/", "p", kRootNumber, 1), 0);
    ASSERT_EQ(store.StoreFolder("/p/q/", "q", 1, 2), 0);
    ASSERT_EQ(store.StoreIndexEntry(MakeEntry(MakeFile(30, 2, "/p/q/a.wav", kTypeWave), {"SHARED", "ONLY"})),
              kStatusAdded);
    ASSERT_EQ(store.StoreIndexEntry(MakeEntry(MakeFile(31, 1, "/p/b.wav", kTypeWave), {"SHARED"})), kStatusAdded);
    // The folder is not empty: it stays.
    EXPECT_EQ(store.RemoveFolder(2, false, false), kNotRemoved);
    EXPECT_EQ(store.RemoveFolder(1, false, false), kNotRemoved);

    // Takes the file and then folder 2, which it leaves empty. Folder 1 still holds file 31 and
    // stays.
    EXPECT_EQ(store.RemoveFileRecords(30, 2), 0);
    EXPECT_EQ(Count("dro", "UID = 2"), 0);
    EXPECT_EQ(Count("drc", "DirID = 2"), 0);
    EXPECT_EQ(Count("dro", "UID = 1"), 1);
    EXPECT_EQ(Count("drc", "DirID = 1"), 1);
    // A keyword goes with its last link only.
    EXPECT_EQ(Count("kwo"), 1);
    EXPECT_EQ(Describe(*store.SearchKeyword("shared", 0, 0, true)), "31");
    EXPECT_EQ(store.RemoveFileRecords(31, 1), 0);
    EXPECT_EQ(Rows(), 0);
}

TEST_F(Store, TypeFilterAndWholeFilesTable)
{
    ASSERT_EQ(store.StoreFolder("/t/", "t", kRootNumber, 1), 0);
    // The Orb file has two instruments and the other two files have none, so the results show both
    // the filter and the difference between files and instruments.
    auto orb = MakeFile(40, 1, "/t/p.orb", kTypeOrb);
    orb->AddChild(MakeInstrument(41, 40, 0, 401, "a"));
    orb->AddChild(MakeInstrument(42, 40, 1, 402, "b"));
    ASSERT_EQ(store.StoreIndexEntry(MakeEntry(std::move(orb), {"PIANO"}, {{"PIANO"}, {"PIANO"}})), kStatusAdded);
    ASSERT_EQ(store.StoreIndexEntry(MakeEntry(MakeFile(43, 1, "/t/p.wav", kTypeWave), {"PIANO"})), kStatusAdded);
    ASSERT_EQ(store.StoreIndexEntry(MakeEntry(MakeFile(44, 1, "/t/p.zrp", kTypePerformance), {"PIANO"})),
              kStatusAdded);

    // The search text is expected from the exact and the prefix search alike; the listing text is
    // for the folder's files.
    struct Row {
        int type, mode;
        bool whole;
        std::string search, listing;
    };
    // With type 30, mode 0 keeps file 40 and mode 1 turns the choice round to 43 and 44. Type 0
    // and mode 2 let all three through. Listings obey the same filter but carry no instruments:
    // "40:" where a search gives "40:41,42".
    const Row rows[] = {
        {0, 0, true, "40,43,44", "40,43,44"},
        {0, 1, false, "40:41,42;43:;44:", "40:;43:;44:"},
        {30, 0, true, "40", "40"},
        {30, 0, false, "40:41,42", "40:"},
        {30, 1, true, "43,44", "43,44"},
        {30, 1, false, "43:;44:", "43:;44:"},
        {70, 0, false, "43:", "43:"},
        {70, 2, true, "40,43,44", "40,43,44"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + "/" + std::to_string(row.mode) + (row.whole ? " whole" : ""));
        EXPECT_EQ(Describe(*store.SearchKeyword("piano", row.type, row.mode, row.whole)), row.search);
        EXPECT_EQ(Describe(*store.SearchKeywordPrefix("PI", row.type, row.mode, row.whole)), row.search);
        CResultSet listing;
        EXPECT_EQ(store.ListFolderFiles(1, listing, row.type, row.mode, row.whole), 0);
        EXPECT_EQ(Describe(listing), row.listing);
    }
    EXPECT_EQ(store.SearchKeyword("ORGAN", 0, 0, true)->Size(), 0);
    // A search without a match gives a set marked as empty, not a null pointer.
    EXPECT_EQ(store.SearchKeyword("ORGAN", 0, 0, true)->GetMode(), CResultSet::kEmpty);
}

// A refused rewrite must be undone as a whole. File 52 is sent again with a GUID that belongs to
// file 50, and afterwards has to read exactly as it did before.
TEST_F(Store, DuplicateGuidLeavesTheFileAsItWas)
{
    ASSERT_EQ(store.StoreFolder("/g/", "g", kRootNumber, 1), 0);
    auto first = MakeFile(50, 1, "/g/one.orb", kTypeOrb);
    first->AddChild(MakeInstrument(51, 50, 0, 501, "held"));
    ASSERT_EQ(store.StoreIndexEntry(MakeEntry(std::move(first), {"ONE"})), kStatusAdded);
    auto second = MakeFile(52, 1, "/g/two.orb", kTypeOrb);
    second->AddChild(MakeInstrument(53, 52, 0, 502, "own"));
    ASSERT_EQ(store.StoreIndexEntry(MakeEntry(std::move(second), {"TWO"})), kStatusAdded);

    // Rewritten with a new size and an instrument whose GUID the first file holds.
    auto again = MakeFile(52, 1, "/g/two.orb", kTypeOrb);
    again->size = 9999;
    // The acceptable instrument comes before the clashing one, so a store that wrote as it went
    // and stopped at the clash would leave number 54 behind.
    again->AddChild(MakeInstrument(54, 52, 0, 503, "new"));
    again->AddChild(MakeInstrument(55, 52, 1, 501, "stolen"));
    EXPECT_EQ(store.StoreIndexEntry(MakeEntry(std::move(again), {"CHANGED"})), kStatusDuplicateGuid);
    auto kept = store.LoadFileRecord(52);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->size, 1234);
    ASSERT_EQ(kept->children.size(), 1u);
    EXPECT_EQ(kept->children[0]->id, 53);
    EXPECT_EQ(kept->children[0]->name, "own");
    // The old words still find the file and the new one does not, so the keyword links were kept
    // along with the record.
    EXPECT_EQ(Describe(*store.SearchKeyword("TWO", 0, 0, true)), "52");
    EXPECT_EQ(store.SearchKeyword("CHANGED", 0, 0, true)->Size(), 0);
    // The GUID that caused the refusal can be fetched once. Asking again gives an empty answer.
    const std::optional<GUID> taken = store.TakeDuplicateGuid();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, MakeGuid(501));
    EXPECT_FALSE(store.TakeDuplicateGuid());

    // Two instruments of one file with one GUID: an error, and nothing of the file is written.
    auto twice = MakeFile(56, 1, "/g/three.orb", kTypeOrb);
    twice->AddChild(MakeInstrument(57, 56, 0, 504, "x"));
    twice->AddChild(MakeInstrument(58, 56, 1, 504, "y"));
    const int rc = store.StoreIndexEntry(MakeEntry(std::move(twice), {"THREE"}));
    // The exact code is left open; it just must not be one of the two success values.
    EXPECT_NE(rc, kStatusAdded);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(store.LoadFileRecord(56), nullptr);
    EXPECT_EQ(Count("ins", "ParentUID = 56"), 0);
    EXPECT_EQ(store.SearchKeyword("THREE", 0, 0, true)->Size(), 0);
}

TEST_F(Store, FieldWidthsTable)
{
    ASSERT_EQ(store.StoreFolder("/w/", "w", kRootNumber, 1), 0);
    // The longer word differs in its 65th byte alone. Once cut, both are the same 64 letters, so a
    // search for either must find the same link.
    const std::string k64(64, 'K'), k65 = std::string(64, 'K') + "Z";
    // The ending adds four bytes: 236 + 4 = 240 fits and 237 + 4 = 241 does not. Different letters
    // keep the two cut names apart.
    const std::string f240 = std::string(236, 'f') + ".wav", f241 = std::string(237, 'g') + ".wav";
    const std::string i254(254, 'i'), i255(255, 'j');
    const std::string d64(64, 'd'), d65(65, 'e');

    // Keywords: 64 kept, 65 cut to 64 and found by the same cut.
    ASSERT_EQ(store.StoreKeyword(k65, 60, kNone), 0);
    EXPECT_EQ(Count("kwo", "length(Keyword) = 64"), 1);
    EXPECT_EQ(Describe(*store.SearchKeyword(k64, 0, 0, true)), "60");
    EXPECT_EQ(Describe(*store.SearchKeyword(k65, 0, 0, true)), "60");

    // File names: 240 kept, 241 cut; the file is still found by its whole path.
    struct NameRow {
        std::string name;
        std::size_t stored;
    };
    std::int32_t id = 61;
    for (const NameRow& row : {NameRow{f240, 240}, NameRow{f241, 240}}) {
        const std::string path = "/w/" + row.name;
        auto file = MakeFile(id, 1, path, kTypeOrb);
        // The first file gets the instrument name of 254 bytes and the second the one of 255. Both
        // must come back with 254.
        file->AddChild(MakeInstrument(id + 100, id, 0, id, id == 61 ? i254 : i255));
        ASSERT_EQ(store.StoreIndexEntry(MakeEntry(std::move(file), {"W"})), kStatusAdded);
        auto back = store.LoadFileRecord(id);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->fileName.size(), row.stored);
        EXPECT_EQ(back->children.at(0)->name.size(), 254u);
        // The path has a limit of its own. With "/w/" in front the longer name makes 244 bytes,
        // below 259, so it is stored whole even though the file name is cut.
        EXPECT_EQ(store.FindFileByPath(path), id);
        ++id;
    }

    // Folder names: 64 kept, 65 cut; found by the full path.
    EXPECT_EQ(store.StoreFolder("/w/" + d64 + "/", d64, 1, 2), 0);
    EXPECT_EQ(store.StoreFolder("/w/" + d65 + "/", d65, 1, 3), 0);
    EXPECT_EQ(store.LoadFolder(3)->Name().size(), 64u);
    EXPECT_EQ(store.FindFolderByPath("/w/" + d64 + "/"), 2);
    EXPECT_EQ(store.FindFolderByPath("/w/" + d65 + "/a.wav"), 3);

    // Paths: 259 bytes kept, 260 refused and never stored cut.
    const std::string p259 = "/w/" + std::string(252, 'p') + ".wav";
    const std::string p260 = "/w/" + std::string(253, 'q') + ".wav";
    ASSERT_EQ(p259.size(), 259u);
    EXPECT_EQ(store.StoreIndexEntry(MakeEntry(MakeFile(70, 1, p259, kTypeWave), {"P"})), kStatusAdded);
    EXPECT_EQ(store.StoreIndexEntry(MakeEntry(MakeFile(71, 1, p260, kTypeWave), {"P"})), kStatusInvalid);
    EXPECT_EQ(store.FindFileByPath(p259), 70);
    EXPECT_EQ(store.FindFileByPath(p260), kNone);
    EXPECT_EQ(store.LoadFileRecord(71), nullptr);
    // 259 bytes and the closing slash make 260, so the limit for folders counts the slash.
    EXPECT_EQ(store.StoreFolder(p260.substr(0, 259) + "/", "x", 1, 4), kStatusInvalid);
    EXPECT_EQ(store.LoadFolder(4), nullptr);

    // A UTF-8 name is cut before the character that does not fit.
    const std::string accented = std::string(63, 'a') + "\xC3\xA9";
    // The name is 63 letters and a character of two bytes, 65 in all. A cut at 64 would split that
    // character, so it is dropped whole and 63 bytes remain.
    EXPECT_EQ(store.StoreFolder("/w/acc/", accented, 1, 5), 0);
    EXPECT_EQ(store.LoadFolder(5)->Name(), std::string(63, 'a'));
}

TEST_F(Store, PathsAndWordsAreExactAndNeverPatterns)
{
    ASSERT_EQ(store.StoreFolder("/a/", "a", kRootNumber, 1), 0);
    ASSERT_EQ(store.StoreIndexEntry(MakeEntry(MakeFile(80, 1, "/a/a.wav.wav", kTypeWave), {"100%", "AXB"})),
              kStatusAdded);
    ASSERT_EQ(store.StoreIndexEntry(MakeEntry(MakeFile(81, 1, "/a/A.wav", kTypeWave), {"A_B"})), kStatusAdded);
    // The two stored paths differ from this one by an extra ending and by a capital letter.
    // Neither may match, so the comparison is exact in length and in case.
    EXPECT_EQ(store.FindFileByPath("/a/a.wav"), kNone);
    EXPECT_EQ(store.FindFileByPath("/a/A.wav"), 81);
    ASSERT_EQ(store.StoreIndexEntry(MakeEntry(MakeFile(82, 1, "/a/a.wav", kTypeWave), {})), kStatusAdded);
    EXPECT_EQ(store.FindFileByPath("/a/a.wav"), 82);
    EXPECT_EQ(store.FindFileByPath("/a/a.wav.wav"), 80);
    EXPECT_EQ(store.FindFileByPath("/A/a.wav"), kNone);

    EXPECT_EQ(Describe(*store.SearchKeywordPrefix("100", 0, 0, true)), "80");
    // As an SQL pattern "A_" would also fit AXB of file 80, and "A%" below would fit both words.
    // Here the characters stand for themselves.
    EXPECT_EQ(Describe(*store.SearchKeywordPrefix("A_", 0, 0, true)), "81");
    EXPECT_EQ(Describe(*store.SearchKeywordPrefix("A%", 0, 0, true)), "");
    // Words are compared without regard to case, unlike paths: the small letter finds both AXB and
    // A_B.
    EXPECT_EQ(Describe(*store.SearchKeywordPrefix("a", 0, 0, true)), "80,81");
    EXPECT_EQ(Describe(*store.SearchKeyword("A_B", 0, 0, true)), "81");
    EXPECT_EQ(Describe(*store.SearchKeyword("A?B", 0, 0, true)), "");

    // Quotes and SQL text in a path or a word must be stored as plain data. The count of four
    // files afterwards shows that the table is still there with its rows.
    const std::string odd = "/a/it's \"x\"; DROP TABLE fpo;--.wav";
    ASSERT_EQ(store.StoreIndexEntry(MakeEntry(MakeFile(83, 1, odd, kTypeWave), {"'; DELETE FROM kwo; --"})),
              kStatusAdded);
    EXPECT_EQ(store.FindFileByPath(odd), 83);
    EXPECT_EQ(Describe(*store.SearchKeyword("'; delete from kwo; --", 0, 0, true)), "83");
    EXPECT_EQ(Count("fpo"), 4);

    // A prefix of bytes 0xFF still has a range.
    ASSERT_EQ(store.StoreKeyword("\xFF\xFF", 84, kNone), 0);
    EXPECT_EQ(Describe(*store.SearchKeywordPrefix("\xFF", 0, 0, true)), "84");
}

TEST_F(Store, NumbersHeldElsewhereAreRefused)
{
    ASSERT_EQ(store.StoreFolder("/n/", "n", kRootNumber, 1), 0);
    EXPECT_EQ(store.StoreFolder("/n/", "n", kRootNumber, 1), 0);  // the same folder again
    // The number is held by another path. The call is refused and the stored folder keeps its
    // path, whereas the same number with the same path is accepted again.
    EXPECT_EQ(store.StoreFolder("/other/", "other", kRootNumber, 1), kConflict);
    EXPECT_EQ(store.LoadFolder(1)->path, "/n/");

    ASSERT_EQ(store.StoreKeyword("FIRST", 90, kNone), 0);
    next -= 1;  // the counter hands out FIRST's number again
    // The new word would get a number that FIRST already has. It must be refused, as a link under
    // that number would make FIRST find file 91.
    EXPECT_EQ(store.StoreKeyword("SECOND", 91, kNone), kConflict);
    EXPECT_EQ(store.SearchKeyword("SECOND", 0, 0, true)->Size(), 0);
    EXPECT_EQ(Describe(*store.SearchKeyword("FIRST", 0, 0, true)), "90");
    EXPECT_EQ(Count("kwtrn"), 1);

    // A link stored twice is one link.
    EXPECT_EQ(store.StoreKeyword("first", 90, kNone), 0);
    EXPECT_EQ(Count("kwtrn"), 1);
}

TEST_F(Store, RemoveFolderTreeLeavesNothingAndEndsOnCycles)
{
    // Ten folders deep, each with a file and keywords.
    std::int32_t parent = kRootNumber;
    // Grows by one level per round: "/r/", "/r/d1/", "/r/d1/d2/". The folder's number is the loop
    // counter, and the file and instrument add 100 and 200 to it.
    std::string path = "/r/";
    for (std::int32_t i = 1; i <= 10; ++i) {
        ASSERT_EQ(store.StoreFolder(path, "f" + std::to_string(i), parent, i), 0);
        auto file = MakeFile(100 + i, i, path + "x.orb", kTypeOrb);
        file->AddChild(MakeInstrument(200 + i, 100 + i, 0, 200 + i, "ins"));
        ASSERT_EQ(store.StoreIndexEntry(MakeEntry(std::move(file), {"DEEP", "W" + std::to_string(i)}, {{"I"}})),
                  kStatusAdded);
        parent = i;
        path += "d" + std::to_string(i) + "/";
    }
    // With true the top folder itself is kept, but its file goes like everything below it. The
    // second call, with false, takes the folder too.
    EXPECT_EQ(store.RemoveFolderTree(1, true), 0);
    EXPECT_EQ(Count("dro"), 1);
    EXPECT_EQ(Count("dro", "UID = 1"), 1);
    EXPECT_EQ(Rows(), 2);  // its dro and drc rows
    EXPECT_EQ(store.RemoveFolderTree(1, false), 0);
    EXPECT_EQ(Rows(), 0);

    // A cycle written by hand: 11 -> 12 -> 13 -> 11.
    ASSERT_EQ(store.StoreFolder("/c/", "c", kRootNumber, 11), 0);
    ASSERT_EQ(store.StoreFolder("/c/d/", "d", 11, 12), 0);
    ASSERT_EQ(store.StoreFolder("/c/d/e/", "e", 12, 13), 0);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(CSoundseekStore::DatabasePath().c_str(), &db), SQLITE_OK);
        // The store's own connection is still open, so the update waits for a lock instead of
        // failing at once.
        sqlite3_busy_timeout(db, 30000);
        // Folder 11 now lies below its own grandchild 13, which StoreFolder was not asked to
        // write.
        ASSERT_EQ(sqlite3_exec(db, "UPDATE drc SET ParentID = 13 WHERE DirID = 11", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    std::vector<std::int32_t> list;
    // Each folder is listed once and the walk ends, although the parent links lead back to the
    // start.
    EXPECT_EQ(store.CollectSubfolders(11, list), 0);
    EXPECT_EQ(list, (std::vector<std::int32_t>{11, 12, 13}));
    // Starting at 12, the way goes to 13 and from there to 11, so the whole ring is removed and no
    // row remains.
    EXPECT_EQ(store.RemoveFolderTree(12, false), 0);
    EXPECT_EQ(Rows(), 0);
}

TEST_F(Store, PurgeRemovesFilesThatAreGone)
{
    // A real folder on disk, because the purge compares the records with the files that exist.
    const std::string dir = orbi::HomeDirectory() + "/purge/";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "here.wav") << "x";
    ASSERT_EQ(store.StoreFolder(dir, "purge", kRootNumber, 1), 0);
    ASSERT_EQ(store.StoreIndexEntry(MakeEntry(MakeFile(95, 1, dir + "here.wav", kTypeWave), {"HERE"})), kStatusAdded);
    ASSERT_EQ(store.StoreIndexEntry(MakeEntry(MakeFile(96, 1, dir + "gone.wav", kTypeWave), {"GONE"})), kStatusAdded);
    // The store has no folder 2, so nothing is checked and the record of the missing file stays
    // for now.
    store.PurgeMissingFilesInFolder(2);
    EXPECT_EQ(Count("fpo"), 2);
    store.PurgeMissingFilesInFolder(1);
    EXPECT_EQ(Count("fpo"), 1);
    EXPECT_EQ(store.FindFileByPath(dir + "here.wav"), 95);
    // The word GONE went with the purged file; HERE is still linked to the other one.
    EXPECT_EQ(Count("kwo"), 1);
    std::filesystem::remove(dir + "here.wav");
    store.PurgeMissingFiles();
    EXPECT_EQ(Rows(), 0);  // and the folder that became empty
}

TEST_F(Store, GetPathByGuidNeedsRoomForThePath)
{
    ASSERT_EQ(store.StoreFolder("/b/", "b", kRootNumber, 1), 0);
    auto file = MakeFile(97, 1, "/b/long-name.orb", kTypeOrb);
    file->AddChild(MakeInstrument(98, 97, 0, 900, "x"));
    ASSERT_EQ(store.StoreIndexEntry(MakeEntry(std::move(file), {})), kStatusAdded);
    char small[16];
    // Filled with a known letter, so that even a partly copied path would show. A refusal must
    // leave the buffer untouched.
    std::memset(small, 'Z', sizeof small);
    EXPECT_FALSE(store.GetPathByGuid(MakeGuid(900), small, sizeof small));  // 16 bytes + terminator
    for (char c : small)
        EXPECT_EQ(c, 'Z');
    // The path has 16 bytes, so 17 with the terminator is the smallest buffer that will do.
    char exact[17];
    EXPECT_TRUE(store.GetPathByGuid(MakeGuid(900), exact, sizeof exact));
    EXPECT_STREQ(exact, "/b/long-name.orb");
    EXPECT_FALSE(store.GetPathByGuid(MakeGuid(901), exact, sizeof exact));
}

// A thousand files in one section; the writer says when half are written and waits to be killed.
ORBI_TEST_CHILD(store_killed_writer)
{
    CSoundseekFileServices services;
    std::int32_t next = kFirstNumber;
    CSoundseekStore store(services, [&] { return next++; });
    CHECK_OR(store.Open(true) == 0, 1, "open");
    // Everything up to EndSection belongs together, so the folder and the files written before the
    // kill must not outlast it.
    CHECK_OR(store.BeginSection() == 0, 2, "section");
    CHECK_OR(store.StoreFolder("/k/", "k", kRootNumber, 1) == 0, 3, "folder");
    for (int i = 0; i < 1000; ++i) {
        auto file = MakeFile(1000 + i, 1, "/k/f" + std::to_string(i) + ".wav", kTypeWave);
        CHECK_OR(store.StoreIndexEntry(MakeEntry(std::move(file), {"KILL", "W" + std::to_string(i)})) == kStatusAdded,
                 4, "file %d", i);
        // At this point 501 files are stored and the section is still open. The marker file tells
        // the parent, and the child then sleeps until it is killed, without reaching EndSection.
        if (i == 500) {
            std::ofstream(args.at(0)) << "half";
            ::pause();
        }
    }
    return store.EndSection(true) == 0 ? 0 : 5;
}

TEST(StoreProcesses, KilledWriterLeavesAllOrNone)
{
    ForgetStore();
    const std::string marker = orbi::HomeDirectory() + "/half-written";
    const pid_t pid = orbi::testing::SpawnChild("store_killed_writer", {marker});
    ASSERT_GT(pid, 0);
    // Bounded by the test's timeout, never by a sleep's length.
    while (!std::filesystem::exists(marker)) {
        int status = 0;
        // With WNOHANG the answer is 0 while the child still runs. Any other value means that the
        // marker will not come, so the test fails instead of waiting on.
        ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the writer ended early";
        ::usleep(10000);
    }
    // SIGKILL cannot be caught, so the writer has no chance to tidy up or to end its section.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(orbi::testing::WaitChild(pid), 128 + SIGKILL);

    CSoundseekFileServices services;
    CSoundseekStore store(services, [] { return kFirstNumber + 5000; });
    ASSERT_EQ(store.Open(false), 0);
    // None of the 501 files may be found, nor the folder. The store must also open and accept
    // number 1 again, so no lock or half-written row stands in the way.
    EXPECT_EQ(store.SearchKeyword("KILL", 0, 0, true)->Size(), 0);
    EXPECT_EQ(store.LoadFolder(1), nullptr);
    EXPECT_EQ(store.FindFileByPath("/k/f0.wav"), kNone);
    // And it takes writes again.
    EXPECT_EQ(store.StoreFolder("/k/", "k", kRootNumber, 1), 0);
}

TEST(StoreCorrupt, OverwrittenPagesGiveCode26AndTheBox)
{
    ForgetStore();
    std::vector<orbi::PromptRequest> prompts;
    // Collects the boxes instead of showing them. The earlier handler is kept and set again at the
    // end, since this one refers to a local vector.
    const auto previous = orbi::SetPromptHandler([&](const orbi::PromptRequest& r) {
        prompts.push_back(r);
        return IDOK;
    });
    CSoundseekFileServices services;
    std::int32_t next = kFirstNumber;
    CSoundseekStore store(services, [&] { return next++; });
    ASSERT_EQ(store.Open(true), 0);
    ASSERT_EQ(store.StoreFolder("/c/", "c", kRootNumber, 1), 0);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(store.StoreIndexEntry(MakeEntry(MakeFile(100 + i, 1, "/c/" + std::to_string(i) + ".wav", kTypeWave),
                                                  {"C"})),
                  kStatusAdded);
    int fpoRoot = 0, pageSize = 0;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(CSoundseekStore::DatabasePath().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        // SQLite's schema table gives each table's root page, the one that every read of that
        // table has to pass through.
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'fpo'", -1, &st, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        fpoRoot = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        pageSize = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    store.Close();  // the last connection: the log is folded into the file
    // Page 1 holds the file header and the schema. The table must start on another page for its
    // damage to be told apart from that of the header.
    ASSERT_GT(fpoRoot, 1);
    const std::string path = CSoundseekStore::DatabasePath();
    // Writes straight to the file, past SQLite. Pages count from 1, so page 3 with 4096 bytes a
    // page starts at offset 8192. The filler byte 0xA5 is not a valid type for a table or index
    // page.
    auto overwrite = [&](int page) {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string junk(static_cast<std::size_t>(pageSize), '\xA5');
        ASSERT_EQ(::pwrite(fd, junk.data(), junk.size(), static_cast<off_t>(page - 1) * pageSize),
                  static_cast<ssize_t>(junk.size()));
        ::close(fd);
    };
    // Damaged while open (no page read yet): the first read that meets it says so, once, and
    // nothing is read from the file again.
    ASSERT_EQ(store.Open(false), 0);
    // Done after the open, as the check made on opening would already report the damage, which is
    // what the later open in this test shows.
    overwrite(fpoRoot);
    {
        // Another connection's commit: the store's cached pages are read anew.
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
        // The row goes into drc, so the insert does not touch the damaged pages of fpo.
        EXPECT_EQ(sqlite3_exec(other, "INSERT INTO drc VALUES(99, 1)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
    }
    CResultSet set;
    EXPECT_EQ(store.ListFolderFiles(1, set, 0, 0, true), kCorrupt);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, kCorruptText);
    EXPECT_EQ(prompts[0].style, static_cast<UINT>(MB_OK));
    EXPECT_TRUE(store.Damaged());
    // Once damage is known the same answer comes back without a second box; the prompt count below
    // stays at one.
    EXPECT_EQ(store.ListFolderFiles(1, set, 0, 0, true), kCorrupt);
    EXPECT_EQ(store.SearchKeyword("C", 0, 0, true)->Size(), 0);
    EXPECT_EQ(prompts.size(), 1u);
    // Other reads fail without a crash.
    EXPECT_EQ(store.LoadFileRecord(100), nullptr);
    store.Close();
    // Opened again, the check finds the damage before any search.
    EXPECT_EQ(store.Open(false), kCorrupt);
    EXPECT_FALSE(store.IsOpen());

    overwrite(1);  // the header and the schema
    const int rc = store.Open(false);
    // With page 1 overwritten the file no longer looks like an SQLite database at all. The caller
    // still gets the same code as for a damaged table, and the store stays closed.
    EXPECT_EQ(rc, kCorrupt);
    EXPECT_FALSE(store.IsOpen());
    orbi::SetPromptHandler(previous);
}

}  // namespace
