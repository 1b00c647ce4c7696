/*
 * Checks the step log kept in the current user's registry by calling CBootDiagLog and comparing
 * the resulting keys with expected value lists. Starting a log moves the current key to the
 * previous one, unless Diag_Reset is 0, and each step then takes its number from Diag_Index. The
 * fixture clears the registry tree these tests share, so they must not run at the same time
 * against one registry. Most comparisons include enumeration order, so the order in which values
 * are first created matters too.
 */
#include "shared/boot_diag_log.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shared/tests/boot_diag_log_fixture.h"

namespace {

using orbi::testing::KeyExists;
using orbi::testing::Values;
using V = orbi::testing::RegValue;

// Held as std::string so that the expected debug texts can append a key path to a literal.
const std::string kCurrent = kBootDiagCurrentKey;
const std::string kPrevious = kBootDiagPreviousKey;
const std::string kDebug = kBootDiagDebugKey;

// Each test starts without the program's keys.
class BootDiagLog : public ::testing::Test {
protected:
    // The result is ignored because the tree may not exist yet. Settings go with it, so a switch
    // turned on in one test is off again in the next.
    void SetUp() override { RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane"); }
};

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper; the
// calling test carries on.
void SetSetting(const char* name, DWORD value)
{
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, kBootDiagSettingsKey, name, value));
}

TEST_F(BootDiagLog, SwitchesAreOffUnlessSetNonZero)
{
    EXPECT_FALSE(CBootDiagLog::IsCdRomDebugOn());
    EXPECT_FALSE(CBootDiagLog::IsOutputDiagDebugOn());
    SetSetting("CDRomDebug", 0);
    EXPECT_FALSE(CBootDiagLog::IsCdRomDebugOn());
    // 2 rather than 1 shows that the switch tests for nonzero, not for one particular value.
    SetSetting("CDRomDebug", 2);
    SetSetting("OutputDiagDebug", 1);
    EXPECT_TRUE(CBootDiagLog::IsCdRomDebugOn());
    EXPECT_TRUE(CBootDiagLog::IsOutputDiagDebugOn());
}

TEST_F(BootDiagLog, FirstStartBeginsAFreshLog)
{
    SetSetting("CDRomDebug", 1);
    CBootDiagLog::Init();
    EXPECT_EQ(Values(kCurrent), (std::vector<V>{V::Dword("Diag_Index", 1),
                                                V::Text("Diag_Step000", "Initialized Diag Output")}));
    // The previous key appears even without an earlier run: Init puts Diag_Reset into the current
    // key before renaming it, so that value alone is carried over.
    EXPECT_EQ(Values(kPrevious), (std::vector<V>{V::Dword("Diag_Reset", 1)}));
    EXPECT_FALSE(KeyExists(kDebug)) << "the debug log is off";

    // The next start moves this run's log to the previous one.
    CBootDiagLog::WriteStep("Loading skin");
    CBootDiagLog::Init();
    // Diag_Reset comes last because the second Init added it after the first run's steps, just
    // before the rename. The new current key starts without it.
    EXPECT_EQ(Values(kPrevious), (std::vector<V>{V::Dword("Diag_Index", 2),
                                                 V::Text("Diag_Step000", "Initialized Diag Output"),
                                                 V::Text("Diag_Step001", "Loading skin"),
                                                 V::Dword("Diag_Reset", 1)}));
    EXPECT_EQ(Values(kCurrent), (std::vector<V>{V::Dword("Diag_Index", 1),
                                                V::Text("Diag_Step000", "Initialized Diag Output")}));
}

TEST_F(BootDiagLog, ResetZeroKeepsAppending)
{
    CBootDiagLog::Init();
    CBootDiagLog::WriteStep("step one");
    // Written after the first Init, since that call's rename would have carried the value away to
    // the previous key.
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, kCurrent, "Diag_Reset", 0));
    const std::vector<V> previous = Values(kPrevious);

    CBootDiagLog::Init();
    // Steps 000 and 001 left the index at 2. Init adds two markers and its usual first line as 002
    // to 004, which makes the index 5. Diag_Index stays first because rewriting a value keeps its
    // place.
    EXPECT_EQ(Values(kCurrent), (std::vector<V>{V::Dword("Diag_Index", 5),
                                                V::Text("Diag_Step000", "Initialized Diag Output"),
                                                V::Text("Diag_Step001", "step one"),
                                                V::Dword("Diag_Reset", 0),
                                                V::Text("Diag_Step002", "------------ReInit-noResetPrvCur----"),
                                                V::Text("Diag_Step003", "------------ReInit-noResetStep----"),
                                                V::Text("Diag_Step004", "Initialized Diag Output")}));
    EXPECT_EQ(Values(kPrevious), previous);
}

TEST_F(BootDiagLog, StepNumbering)
{
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, kCurrent, "Diag_Index", 5));
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, kCurrent, "Diag_Step005", "stale"));
    // A null text still uses up a number: the index goes from 5 to 6, and the stale Diag_Step005
    // is deleted instead of being left to look like this run's step.
    CBootDiagLog::WriteStep(nullptr);
    EXPECT_EQ(Values(kCurrent), (std::vector<V>{V::Dword("Diag_Index", 6)}));

    // Numbers are padded to at least three digits, not cut to three: 999 gives Diag_Step999, the
    // next gives Diag_Step1000, and the index ends at 1001.
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, kCurrent, "Diag_Index", 999));
    CBootDiagLog::WriteStep("last of three digits");
    CBootDiagLog::WriteStep("first of four");
    EXPECT_EQ(Values(kCurrent), (std::vector<V>{V::Dword("Diag_Index", 1001),
                                                V::Text("Diag_Step999", "last of three digits"),
                                                V::Text("Diag_Step1000", "first of four")}));
}

// Threads of one process never write the same step number.
TEST_F(BootDiagLog, ConcurrentStepsAreAllKept)
{
    constexpr int kThreads = 4, kSteps = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Every text is unique, so two threads sharing a number would overwrite one text and
            // leave the set short.
            for (int i = 0; i < kSteps; ++i)
                CBootDiagLog::WriteStep(("thread " + std::to_string(t) + " step " + std::to_string(i)).c_str());
        });
    for (std::thread& t : threads)
        t.join();
    std::set<std::string> texts;
    // Diag_Index is a DWORD, so the type test keeps it out of the set.
    for (const V& v : Values(kCurrent))
        if (v.type == REG_SZ)
            texts.insert(v.text);
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kThreads * kSteps));
    // Without Init the index starts at 0, so 4 x 25 steps must leave it at exactly 100; a lost
    // update would leave it lower.
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kCurrent, "Diag_Index", 0), DWORD{kThreads * kSteps});
}

TEST_F(BootDiagLog, DebugLogRecordsTheHousekeeping)
{
    CBootDiagLog::WriteDebugStep("not while off");
    EXPECT_FALSE(KeyExists(kDebug));

    SetSetting("CDRomDebug", 1);
    SetSetting("OutputDiagDebug", 1);
    // Written without a Diag_Index, so the leftover would survive if Init merely appended to the
    // key or failed to clear it.
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, kDebug, "Diag_Step000", "an older run"));
    CBootDiagLog::Init();
    EXPECT_EQ(Values(kDebug),
              (std::vector<V>{V::Dword("Diag_Index", 7),
                              V::Text("Diag_Step000", "Init-RenameCur2Prv"),
                              V::Text("Diag_Step001", "REN: OpenOldKey: " + kCurrent),
                              V::Text("Diag_Step002", "REN: DeleteNewKey: " + kPrevious),
                              V::Text("Diag_Step003", "REN OpenNewName"),
                              V::Text("Diag_Step004", "CPY SubKeys"),
                              V::Text("Diag_Step005", "CPY: ValueName: Diag_Reset"),
                              V::Text("Diag_Step006", "Init-Open/Create: " + kCurrent)}))
        << "the older debug log is dropped";

    // With Diag_Reset 0 the debug log goes on.
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, kCurrent, "Diag_Reset", 0));
    CBootDiagLog::Init();
    const std::vector<V> debug = Values(kDebug);
    // Must stop the test on a mismatch, because the fixed indexes below would run past a shorter
    // vector. Ten is Diag_Index plus steps 000 to 008, so step n sits at n + 1.
    ASSERT_EQ(debug.size(), 10u);
    EXPECT_EQ(debug[0], V::Dword("Diag_Index", 9));
    // No rename lines come between the marker and the open line, since Diag_Reset 0 skips the move
    // to the previous key.
    EXPECT_EQ(debug[8], V::Text("Diag_Step007", "------------ReInit-noResetDBG----"));
    EXPECT_EQ(debug[9], V::Text("Diag_Step008", "Init-Open/Create: " + kCurrent));
}

// Renaming copies every value, however long, and every sub-key, then removes the old key.
TEST_F(BootDiagLog, RenameKeyCopiesEverything)
{
    const std::string from = "Software\\Corvane\\Test\\From", to = "Software\\Corvane\\Test\\To";
    // The lengths are meant to outgrow small fixed copy buffers, yet fit the 1024-byte name and
    // 4096-byte data buffers of Values. The zero inside the blob would expose a copy that treats
    // data as text.
    const std::string longText(700, 'L');
    const std::string longName(300, 'N');
    const BYTE blob[3] = {1, 0, 2};
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, from, "Short", "s"));
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, from, "Long", longText));
    ASSERT_TRUE(orbi::reg::WriteBinary(HKEY_CURRENT_USER, from, longName, blob, sizeof blob));
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_CURRENT_USER, from + "\\Sub\\Deeper", "Depth", 2));
    // Must be gone afterwards: the target is replaced, not merged with the source.
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, to, "Stale", "gone"));

    EXPECT_TRUE(CBootDiagLog::RenameKey(HKEY_CURRENT_USER, from.c_str(), to.c_str()));
    EXPECT_FALSE(KeyExists(from));
    EXPECT_EQ(Values(to), (std::vector<V>{V::Text("Short", "s"), V::Text("Long", longText),
                                          V{longName, REG_BINARY, 0, "", {1, 0, 2}}}));
    // Values also returns an empty list for a missing key; the check of Deeper below proves that
    // Sub exists.
    EXPECT_EQ(Values(to + "\\Sub"), std::vector<V>{});
    EXPECT_EQ(Values(to + "\\Sub\\Deeper"), (std::vector<V>{V::Dword("Depth", 2)}));

    // A missing old key: false, and the new key is left alone.
    EXPECT_FALSE(CBootDiagLog::RenameKey(HKEY_CURRENT_USER, from.c_str(), to.c_str()));
    // Still Short, Long and the binary value, so the failed call did not clear the target first.
    EXPECT_EQ(Values(to).size(), 3u);
}

}  // namespace
