/*
 * Exercises sets of file ids that may carry instrument ids, through a text form: Make builds a set
 * from text such as 5:1,2;6:3, file 5 with instruments 1 and 2 and file 6 with 3, and Describe
 * turns it back for comparison. A set is flat, as in 5,7, or holds an entry per file; the first id
 * added settles which. Combine and the removals change a set in place, so the tests also look at
 * what stays behind, such as repeats and emptied entries. The last tests cover a single entry and
 * a list of sets.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "host/database/result_set.h"
#include "host/database/tests/set_text.h"

namespace {

using orbi::db::CResultSet;
using orbi::db::CResultSetList;
using orbi::db::kNone;
using orbi::db::ResultEntry;
using orbi::db::testing::Describe;
using orbi::db::testing::Make;

// size counts files, not instruments: 5:1,2 is 1. In a flat set repeats count too, so 5,7,7,9 is
// 4. The expected text is the left set after the call.
struct CombineCase {
    const char* name;
    std::string left, right;
    int op;
    bool showAll;
    std::string expected;
    int size;
};

TEST(ResultSet, CombineTable)
{
    // In this table 4 unites, 5 subtracts, 0, 2, 3 and 6 intersect, and 1 and 7 change nothing. An
    // emptied file fares differently: subtracting 6:3 from 6:3 drops file 6, while intersecting
    // 5:1 with 5:2 keeps 5 without instruments, still counted in the size. Subtracting with
    // showAll goes by whole files, so 5:1,2 minus 5:2 loses file 5 altogether.
    const CombineCase cases[] = {
        {"flat and empty", "5,7", "", 0, false, "", 0},
        {"per-instrument and empty", "5:1,2;6:3", "", 0, false, "", 0},
        {"flat union keeps repeats", "5,7", "7,9", 4, true, "5,7,7,9", 4},
        {"flat union without showAll", "5,7", "7,9", 4, false, "5,7,7,9", 4},
        {"flat intersect", "5,7,9,7", "7,9,11", 2, false, "7,9,7", 3},
        {"flat subtract", "5,7,9,7", "7", 5, false, "5,9", 2},
        {"subtract keeps the instrument left", "5:1,2", "5:2", 5, false, "5:1", 1},
        {"subtract drops a file left without instruments", "5:1,2;6:3", "5:2;6:3", 5, false, "5:1", 1},
        {"subtract with showAll drops matched files", "5:1,2;6:3", "5:2", 5, true, "6:3", 1},
        {"intersect per instrument", "5:1,2;6:3", "5:2,4", 0, false, "5:2", 1},
        {"intersect with showAll keeps instruments", "5:1,2;6:3", "5:2,4", 3, true, "5:1,2", 1},
        {"intersect leaves an emptied entry", "5:1", "5:2", 6, false, "5:", 1},
        {"union of instruments", "5:1", "5:2;7:3", 4, false, "5:1,2;7:3", 2},
        {"union of a whole file", "5:1", "6:", 4, false, "5:1;6:", 2},
        {"union into an empty set", "", "5:1", 4, false, "5:1", 1},
        {"union with showAll, per instrument", "5:1", "5:2;7:3", 4, true, "5:1;7:", 2},
        {"flat member is the whole file (and)", "5:1,2;6:3", "5", 0, false, "5:1,2", 1},
        {"flat member is the whole file (not)", "5:1,2;6:3", "5", 5, false, "6:3", 1},
        {"flat member is the whole file (or)", "5:1", "5,8", 4, false, "5:1;8:", 2},
        {"operator 1 does nothing", "5,7", "7", 1, false, "5,7", 2},
        {"operator 7 does nothing", "5,7", "7", 7, false, "5,7", 2},
    };
    for (const CombineCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto left = Make(c.left);
        auto right = Make(c.right);
        const std::string rightBefore = Describe(*right);
        left->Combine(right.get(), c.op, c.showAll);
        EXPECT_EQ(Describe(*left), c.expected);
        EXPECT_EQ(left->Size(), c.size);
        EXPECT_EQ(Describe(*right), rightBefore);  // the other set is not changed
    }
    auto set = Make("5,7");
    set->Combine(nullptr, 4, true);
    EXPECT_EQ(Describe(*set), "5,7");
    // The set is read and extended at once, so the walk must stop at the ids that were there
    // before: 5,7 gains one more copy, not an endless run.
    set->Combine(set.get(), 4, true);  // with itself
    EXPECT_EQ(Describe(*set), "5,7,5,7");
}

TEST(ResultSet, NormalizeSortsSignedAndDropsRepeats)
{
    auto set = Make("5,7");
    set->Combine(Make("7,9").get(), 4, true);
    EXPECT_EQ(set->Size(), 4);
    set->Normalize();
    EXPECT_EQ(Describe(*set), "5,7,9");
    EXPECT_EQ(set->Size(), 3);

    CResultSet ids;
    // As signed numbers the ids from 0x80000000 up are negative, so 0x80000002 and 0x80000005 sort
    // ahead of 3. An unsigned sort would put 3 first.
    for (std::uint32_t id : {0x80000005u, 3u, 0x80000002u, 0x80000005u})
        ids.AddFlat(static_cast<std::int32_t>(id));
    ids.Normalize();
    EXPECT_EQ(ids.Ids(), (std::vector<std::int32_t>{static_cast<std::int32_t>(0x80000002u),
                                                    static_cast<std::int32_t>(0x80000005u), 3}));
    auto per = Make("5:3,1,3");
    per->Normalize();  // per-instrument sets are left as they are
    EXPECT_EQ(Describe(*per), "5:3,1,3");
}

TEST(ResultSet, ModesWalksAndEmptySet)
{
    CResultSet empty;
    EXPECT_EQ(empty.GetMode(), CResultSet::kEmpty);
    EXPECT_EQ(empty.FirstId(), kNone);
    EXPECT_EQ(empty.NextId(), kNone);
    EXPECT_EQ(empty.FirstEntry(), nullptr);
    EXPECT_EQ(empty.Size(), 0);

    CResultSet flat;
    flat.AddFlat(5);
    flat.Add(6, 9);  // a flat set takes the file, not the instrument
    EXPECT_EQ(Describe(flat), "5,6");
    EXPECT_EQ(flat.FirstEntry(), nullptr);
    EXPECT_EQ(flat.FirstId(), 5);
    EXPECT_EQ(flat.FirstId(), 5);  // always starts again

    CResultSet per;
    // With kNone the entry for file 5 is made but its instrument list stays empty. That also
    // settles the set as per-instrument, so the AddFlat below makes an entry 6 instead of a bare
    // id.
    per.Add(5, kNone);
    per.AddFlat(6);
    per.Add(5, 2);
    per.Add(5, 2);  // no duplicate test
    EXPECT_EQ(Describe(per), "5:2,2;6:");
}

TEST(ResultSet, CopyKeepsLiveEntriesSortedAndLeavesTheSource)
{
    auto set = Make("5:3,1,3;6:2;7:4");
    set->Combine(Make("5:1,3;7:4").get(), 0, true);  // 6 removed
    ASSERT_EQ(Describe(*set), "5:3,1,3;7:4");
    // A per-instrument copy is sorted and loses repeats, 3,1,3 becoming 1,3, while the flat copy
    // below keeps 9,5,9 as it is.
    CResultSet copy(*set);
    EXPECT_EQ(Describe(copy), "5:1,3;7:4");
    EXPECT_EQ(Describe(*set), "5:3,1,3;7:4");

    auto flat = Make("9,5,9");
    CResultSet flatCopy(*flat);
    EXPECT_EQ(Describe(flatCopy), "9,5,9");
}

TEST(ResultSet, RemovedEntriesStayRemovedUnlessAUnionBringsThemBack)
{
    auto set = Make("5:1;6:2");
    set->Combine(Make("6:2").get(), 0, false);
    ASSERT_EQ(Describe(*set), "6:2");
    // Add appends to the removed entry, which stays out of the set.
    set->Add(5, 7);
    EXPECT_EQ(Describe(*set), "6:2");
    EXPECT_FALSE(set->Holds(5));
    // A union brings the file back with only what the union adds.
    set->Combine(Make("5:3").get(), 4, false);
    // The old instrument 1 and the 7 added in between are both gone.
    EXPECT_EQ(Describe(*set), "5:3;6:2");
}

TEST(ResultSet, KeepOnlyAndRemovals)
{
    auto flat = Make("5,7,5,9");
    // Order and repeats survive, so both 5s stay. The null filter below leaves the set as it is.
    flat->KeepOnly(Make("5,9").get());
    EXPECT_EQ(Describe(*flat), "5,5,9");
    flat->KeepOnly(nullptr);
    EXPECT_EQ(Describe(*flat), "5,5,9");

    auto per = Make("5:1;6:2;7:");
    per->KeepOnly(Make("6,7").get());
    EXPECT_EQ(Describe(*per), "6:2;7:");

    auto marked = Make("1,2,1,3");
    // One mark covers both 1s. The removal waits for ApplyRemovals, and a second ApplyRemovals
    // finds nothing left to do.
    marked->MarkRemoval(1);
    EXPECT_EQ(Describe(*marked), "1,2,1,3");  // marks alone change nothing
    marked->ApplyRemovals();
    EXPECT_EQ(Describe(*marked), "2,3");
    marked->ApplyRemovals();
    EXPECT_EQ(Describe(*marked), "2,3");
}

TEST(ResultEntryTest, ChildWalkRemoveAndSort)
{
    ResultEntry entry(5);
    for (std::uint32_t id : {0x80000003u, 5u, 0x80000002u, 5u})
        entry.AddChild(static_cast<std::int32_t>(id));
    EXPECT_TRUE(entry.Contains(5));
    EXPECT_EQ(entry.FirstChild(), static_cast<std::int32_t>(0x80000003u));
    EXPECT_EQ(entry.NextChild(), 5);
    // Removing a child returns the one after it, here 5, and the walk goes on from there, so
    // NextChild gives 0x80000002 and skips nothing.
    EXPECT_EQ(entry.RemoveChild(static_cast<std::int32_t>(0x80000003u)), 5);
    EXPECT_EQ(entry.NextChild(), static_cast<std::int32_t>(0x80000002u));
    entry.AddChild(static_cast<std::int32_t>(0x80000003u));
    entry.SortUnique();
    EXPECT_EQ(entry.instruments, (std::vector<std::int32_t>{static_cast<std::int32_t>(0x80000002u),
                                                            static_cast<std::int32_t>(0x80000003u), 5}));
    // 5 is now the last child, so there is none after it and the answer goes round to the first.
    EXPECT_EQ(entry.RemoveChild(5), static_cast<std::int32_t>(0x80000002u));
    EXPECT_FALSE(entry.Contains(5));
    entry.RemoveChild(static_cast<std::int32_t>(0x80000002u));
    entry.RemoveChild(static_cast<std::int32_t>(0x80000003u));
    EXPECT_EQ(entry.FirstChild(), kNone);
}

TEST(ResultSetList, AppendAndWalk)
{
    CResultSetList list;
    EXPECT_EQ(list.First(), nullptr);
    auto a = Make("1");
    auto b = Make("2");
    // Taken before the moves, which leave a and b null. The null appended between them is ignored,
    // so Next goes straight from pa to pb.
    CResultSet* pa = a.get();
    CResultSet* pb = b.get();
    list.Append(std::move(a));
    list.Append(nullptr);
    list.Append(std::move(b));
    EXPECT_EQ(list.First(), pa);
    EXPECT_EQ(list.Next(), pb);
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(list.First(), pa);
}

}  // namespace
