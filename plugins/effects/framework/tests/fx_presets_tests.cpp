// The preset file: appending, exact and case-blind finds, damaged records, the dialogs' lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/profile/profile.h"
#include "plugins/effects/framework/fx_presets.h"
#include "plugins/effects/framework/tests/fx_fakes.h"

namespace orbi::fxed {
namespace {

// Runs the preset store and the Save and Load dialog models against a real profile file,
// TQEtest.ini, with records of 516 bytes. Presets are saved through the store or the dialog, then
// read back by number, by name and through the lists; two tests write to the file directly to make
// records the store would not produce. The recorded prompts show what the user was told. Buffers
// are compared before and after failed reads, because a failed lookup must leave the caller's
// record as it was.
constexpr std::size_t kBytes = 516;

std::string FileText(const PresetStore& s)
{
    std::ifstream in(orbi::profile::ProfilePath(s.File().c_str()), std::ios::binary);
    std::stringstream t;
    t << in.rdbuf();
    return t.str();
}

FxRecord Filled(std::uint8_t v)
{
    FxRecord r{};
    // Only the bytes behind the 264-byte name field are filled, and they wrap at 256: Filled(1)
    // puts 9 at offset 264, as 265 - 256 = 9. Different seeds therefore give records that differ
    // in each filled byte.
    for (std::size_t i = 264; i < kBytes; ++i)
        r[i] = static_cast<std::uint8_t>(v + i);
    return r;
}

class Presets : public ::testing::Test {
protected:
    // The file outlives a test, so it is removed first; otherwise record numbers and counts would
    // depend on earlier tests.
    void SetUp() override { std::filesystem::remove(orbi::profile::ProfilePath("TQEtest.ini")); }
    PresetStore store{"TQEtest.ini", kBytes};
    test::Prompts prompts;
};

TEST_F(Presets, NoFileMeansNoPresets)
{
    EXPECT_EQ(store.Count(), 0);
    FxRecord buffer = Filled(1), before = buffer;
    EXPECT_FALSE(store.Read(1, buffer));
    EXPECT_FALSE(store.FindByName(buffer, "x"));
    EXPECT_EQ(buffer, before);
    LoadDialogModel load(store);
    load.Open();
    EXPECT_EQ(load.List(), std::vector<std::string>{"No Settings Saved"});
    // Row 0 is only the placeholder line. Choosing it must neither load a record nor raise a
    // prompt.
    load.Select(0);
    EXPECT_EQ(load.Ok(buffer), LoadDialogModel::Result::Nothing);
    EXPECT_EQ(buffer, before);
    EXPECT_TRUE(prompts.texts.empty());
}

TEST_F(Presets, ExactNameAppendsAndCaseBlindNameOverwrites)
{
    FxRecord a = Filled(1);
    ASSERT_TRUE(store.SaveNew(a, "ABC"));
    EXPECT_EQ(prompts.texts.back(), "ABC has been Saved");
    const std::string once = FileText(store);

    // "abc" is not in the Save dialog's list exactly: a new record 2.
    SaveDialogModel save(store);
    save.Open("abc");
    ASSERT_EQ(save.List(), std::vector<std::string>{"ABC"});
    FxRecord b = Filled(2);
    EXPECT_EQ(save.Ok(b), SaveDialogModel::Result::Saved);
    EXPECT_EQ(store.Count(), 2);
    EXPECT_EQ(store.Names(false), (std::vector<std::string>{"ABC", "abc"}));
    EXPECT_EQ(store.Names(true)[1], std::string("abc") + kUserSuffix);
    // Record 1 rereads byte for byte; the file kept its first record's line.
    FxRecord back{};
    ASSERT_TRUE(store.Read(2, back));
    // SaveNew changes the caller's record too: the flag read back is 1, which Filled(2) did not
    // put there, and `b` still equals the stored record.
    EXPECT_EQ(back, b);
    EXPECT_EQ(RecordInt(back, kRecordUserFlagOffset), 1);
    // The 40 characters cover the key and the start of its data, enough to show that adding record
    // 2 did not rewrite record 1 with other contents.
    EXPECT_NE(FileText(store).find(once.substr(once.find("Room 1"), 40)), std::string::npos);

    // Exact finds: "abc" finds record 2, "Abc" nothing.
    FxRecord found{};
    ASSERT_TRUE(store.FindByName(found, "abc"));
    EXPECT_EQ(found, b);
    EXPECT_FALSE(store.FindByName(found, "Abc"));
    EXPECT_EQ(found, b);

    // Overwrite from the list selection "ABC" after Yes hits record 1.
    save.Open("");
    // With an empty edit the selected row supplies the name. The queued IDYES answers the
    // overwrite question; the later prompt finds the queue empty and gets its default answer.
    save.Select(0);
    prompts.answers = {IDYES};
    FxRecord c = Filled(3);
    EXPECT_EQ(save.Ok(c), SaveDialogModel::Result::Saved);
    EXPECT_EQ(prompts.texts.back(), "User Settings file Updated");
    ASSERT_TRUE(store.Read(1, back));
    EXPECT_EQ(back, c);
    EXPECT_EQ(RecordName(back), "ABC");
    EXPECT_EQ(store.Count(), 2);

    // No: nothing written, the dialog stays; empty edit without a selection asks for one.
    save.Open("");
    save.Select(0);
    prompts.answers = {IDNO};
    FxRecord d = Filled(4);
    EXPECT_EQ(save.Ok(d), SaveDialogModel::Result::StayOpen);
    // Row -1 clears the selection, so neither source of a name is left.
    save.Select(-1);
    EXPECT_EQ(save.Ok(d), SaveDialogModel::Result::StayOpen);
    EXPECT_EQ(prompts.texts.back(), "Please Make a Selection first");
    ASSERT_TRUE(store.Read(1, back));
    EXPECT_EQ(back, c);
}

TEST_F(Presets, DamagedRecordsAreSkippedAndLeaveTheBufferAlone)
{
    FxRecord r = Filled(1);
    ASSERT_TRUE(store.SaveNew(r, "one"));
    ASSERT_TRUE(store.SaveNew(r, "two"));
    ASSERT_TRUE(store.SaveNew(r, "three"));
    const char* file = "TQEtest.ini";
    // Record 1: wrong checksum; record 2: another size.
    char text[2 * kBytes + 8];
    ASSERT_GT(GetPrivateProfileStringA("Reverb Room Settings", "Room 1", "", text, sizeof text, file), 0u);
    // The struct is stored as hex digits, two per byte: 1032 for the data at 0 to 1031, then the
    // checksum at 1032 and 1033. Changing the last digit spoils the checksum and leaves the data
    // intact.
    text[2 * kBytes + 1] = text[2 * kBytes + 1] == '0' ? '1' : '0';
    ASSERT_TRUE(WritePrivateProfileStringA("Reverb Room Settings", "Room 1", text, file));
    // This entry is well formed with a matching checksum, so only its length of 100 instead of 516
    // can rule it out.
    ASSERT_TRUE(WritePrivateProfileStructA("Reverb Room Settings", "Room 2", r.data(), 100, file));

    EXPECT_EQ(store.Names(false), std::vector<std::string>{"three"});
    FxRecord buffer = Filled(9), before = buffer;
    EXPECT_FALSE(store.Read(1, buffer));
    EXPECT_FALSE(store.Read(2, buffer));
    EXPECT_FALSE(store.FindByName(buffer, "one"));
    EXPECT_EQ(buffer, before);
    EXPECT_TRUE(store.FindByName(buffer, "three"));
    LoadDialogModel load(store);
    load.Open();
    EXPECT_EQ(load.List(), std::vector<std::string>{"three"});
}

TEST_F(Presets, StoredNamesWithoutTerminatorAreCut)
{
    FxRecord r = Filled(1);
    std::memset(r.data(), 'n', kRecordNameBytes);  // no terminator anywhere in the name field
    SetRecordInt(r, kRecordUserFlagOffset, 1);
    const std::int32_t one = 1;
    ASSERT_TRUE(WritePrivateProfileStructA("Reverb Room Settings", "Room 1", r.data(), kBytes, "TQEtest.ini"));
    // The count is itself a stored struct of four bytes, and it must be written by hand here
    // because SaveNew is bypassed.
    ASSERT_TRUE(WritePrivateProfileStructA("Total Number of Rooms", "NumRooms", &one, 4, "TQEtest.ini"));
    FxRecord back{};
    ASSERT_TRUE(store.Read(1, back));
    // Reading forces the last of the 264 name bytes to zero, which leaves 263 letters.
    EXPECT_EQ(back[263], 0);
    EXPECT_EQ(RecordName(back), std::string(263, 'n'));
}

TEST_F(Presets, LoadDialogFindsTheSelectedName)
{
    FxRecord r = Filled(1);
    ASSERT_TRUE(store.SaveNew(r, "beta"));
    FxRecord s = Filled(2);
    ASSERT_TRUE(store.SaveNew(s, "Alpha"));
    LoadDialogModel load(store);
    load.Open();
    // The list is ordered by name and not by record: "beta" was saved first but sits in row 1.
    // Loading must therefore go by the name in the row, not by the row's number.
    ASSERT_EQ(load.List(), (std::vector<std::string>{"Alpha", "beta"}));
    FxRecord buffer{};
    EXPECT_EQ(load.Ok(buffer), LoadDialogModel::Result::StayOpen);
    EXPECT_EQ(prompts.texts.back(), "Please select the setting to be loaded");
    load.Select(1);
    EXPECT_EQ(load.Ok(buffer), LoadDialogModel::Result::Loaded);
    EXPECT_EQ(RecordName(buffer), "beta");
}

}  // namespace
}  // namespace orbi::fxed
