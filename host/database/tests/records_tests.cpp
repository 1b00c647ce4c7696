/*
 * Checks the record types behind the result list: their layout, their names and who owns what. The
 * layout tests hold each record kind to starting at its SoundseekRecord base, with the loader's
 * item first in it. The others build records, hand them over by unique_ptr or move, and read the
 * effect back through the receiving object, since the giver is empty afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/database/result_set.h"

namespace {

using namespace orbi::db;

template <typename T>
const void* BaseAddress(const T& record)
{
    // The cast to the base comes before the one to void, so this is the address of the base part.
    // Casting the record straight to void would give the whole object's address and the comparison
    // could not fail.
    return static_cast<const void*>(&static_cast<const SoundseekRecord&>(record));
}

TEST(Records, EveryKindBeginsWithTheLoaderItemRecord)
{
    SoundseekFileRecord file;
    SoundseekInstrumentRecord instrument;
    SoundseekFolderRecord folder;
    SoundseekRootRecord root;
    EXPECT_EQ(BaseAddress(file), static_cast<const void*>(&file));
    EXPECT_EQ(BaseAddress(instrument), static_cast<const void*>(&instrument));
    EXPECT_EQ(BaseAddress(folder), static_cast<const void*>(&folder));
    EXPECT_EQ(BaseAddress(root), static_cast<const void*>(&root));
    EXPECT_EQ(static_cast<const void*>(&root.item), static_cast<const void*>(&root));

    EXPECT_EQ(root.kind, kKindRoot);
    EXPECT_EQ(root.subKind, kKindRoot);
    // The value has its top bit set, so as a signed 32-bit id it is negative, -2147483647.
    EXPECT_EQ(root.id, static_cast<std::int32_t>(0x80000001u));
    EXPECT_STREQ(root.item.name, "My Computer");
    EXPECT_EQ(instrument.kind, 500);
    EXPECT_EQ(folder.kind, 1000);
    // File and instrument records keep the short name zeroed.
    for (char c : file.item.name)
        EXPECT_EQ(c, 0);
}

TEST(Records, FolderNameFillsTheShortNameCutAndTerminated)
{
    SoundseekFolderRecord folder;
    folder.SetName("Drums");
    EXPECT_EQ(folder.Name(), "Drums");
    EXPECT_STREQ(folder.item.name, "Drums");

    // 62 ASCII bytes and a two-byte character do not fit 63 bytes: the character is left out.
    const std::string name = std::string(62, 'a') + "\xC3\xA9" + "tail";
    folder.SetName(name);
    EXPECT_EQ(folder.Name(), name);
    EXPECT_EQ(std::strlen(folder.item.name), 62u);
    EXPECT_EQ(folder.item.name[63], 0);
    folder.SetName("x");
    EXPECT_STREQ(folder.item.name, "x");
    // Index 5 held an 'a' of the long name before; writing just "x" and its terminator would leave
    // it there.
    EXPECT_EQ(folder.item.name[5], 0);  // the rest cleared
}

TEST(Records, ChildrenAndIndexEntry)
{
    auto file = std::make_unique<SoundseekFileRecord>();
    file->id = 0x1234;
    EXPECT_EQ(file->hasChildren, 0);
    auto instrument = std::make_unique<SoundseekInstrumentRecord>();
    // Taken before the move, because AddChild takes the ownership; the pointer stays good while
    // the file holds its child.
    SoundseekInstrumentRecord* raw = instrument.get();
    file->AddChild(std::move(instrument));
    EXPECT_EQ(file->hasChildren, 1);
    EXPECT_EQ(raw->file, file.get());

    SoundseekIndexEntry entry(std::move(file), std::make_unique<SoundseekKeywordSet>(0x1234, kNone));
    auto folder = std::make_unique<SoundseekFolderRecord>();
    folder->id = 77;
    entry.SetFolder(std::move(folder));
    // SetFolder also links the file to the folder: the folder's id 77 becomes the file's parent
    // id.
    EXPECT_EQ(entry.file->parentId, 77);

    SoundseekKeywordSet words(1, kNone);
    words.AddKeyword("PIANO");
    std::vector<std::string> more{"GRAND", "BRIGHT"};
    words.AddKeywordCopies(more);
    EXPECT_EQ(more.size(), 2u);
    // The same two words go in a second time, now moved; the set keeps duplicates and the order of
    // adding, hence five words below.
    words.AddKeywords(std::move(more));
    std::vector<std::string> seen;
    for (const std::string* w = words.FirstKeyword(); w; w = words.NextKeyword())
        seen.push_back(*w);
    EXPECT_EQ(seen, (std::vector<std::string>{"PIANO", "GRAND", "BRIGHT", "GRAND", "BRIGHT"}));
}

TEST(Records, CutUtf8OnCharacterBoundaries)
{
    EXPECT_EQ(CutUtf8("abc", 5), "abc");
    EXPECT_EQ(CutUtf8("abc", 2), "ab");
    EXPECT_EQ(CutUtf8("a\xE2\x82\xAC", 3), "a");  // a three-byte character needing 4
    EXPECT_EQ(CutUtf8("a\xE2\x82\xAC", 4), "a\xE2\x82\xAC");
}

}  // namespace
