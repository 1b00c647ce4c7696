// The diagnostic log: which writer writes what, with and without AlertUser, into a missing or
// an existing log.
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "enginelink/rl_log.h"
#include "enginelink/tests/rivlink_fixture.h"
#include "platform/registry/registry.h"

namespace {

using namespace orbi;
using namespace orbi::rl;
namespace rt = orbi::testing;

// Key under HKEY_CURRENT_USER whose AlertUser value SetAlert writes or deletes before a case runs.
constexpr const char* kKey = "SOFTWARE\\Halden\\Riverlink";
// The kind is padded to eight characters before the number, so "Progress 788" and "Error    533"
// line up. The string's own line breaks stay in the log, so the spaces count too.
const std::string kUserModeLine =
    "Progress 788 - PROGRESS_USERMODEINIT:    \r\nrivlink32 Entering User-mode driver initialization code.\r\n \r\n";
const std::string kKernelErrorLine =
    "Error    533 - ERROR_KEDRIVERINIT:  \r\nrivlink32 failed to initialize the kernel driver.\r\n \r\n";

void SetAlert(int alert)  // -1: the value is missing
{
    if (alert < 0) {
        HKEY key = nullptr;
        // If the key itself is missing, the open fails and there is nothing to delete: the value
        // is already absent.
        if (RegOpenKeyEx(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            RegDeleteValue(key, "AlertUser");
            RegCloseKey(key);
        }
    } else {
        reg::WriteDword(HKEY_CURRENT_USER, kKey, "AlertUser", static_cast<DWORD>(alert));
    }
}

void SetLog(const char* text)  // null: no log
{
    // The old log goes first in both cases, so nothing from the case before can reach this one.
    // The temporary stream below closes at the end of its statement, so the text is on disk before
    // a writer runs.
    std::remove(RlLogPath().c_str());
    if (text)
        std::ofstream(RlLogPath(), std::ios::binary) << text;
}

TEST(DiagnosticLog, EachWriterFollowsTheMatrix)
{
    const std::string header = kLogHeader;
    struct Case {
        int alert;
        const char* before;
        bool event;
        std::string after;  // "-" = no log
    };
    // A missing AlertUser acts like 1. With 0 the event writer neither creates nor extends a log,
    // while RlLogPrintf writes whatever the value is. The header appears only when an event
    // creates the log, not when RlLogPrintf does.
    const Case cases[] = {
        {-1, nullptr, true, header + kUserModeLine},
        {1, nullptr, true, header + kUserModeLine},
        {0, nullptr, true, "-"},
        {1, "old\r\n", true, "old\r\n" + kUserModeLine},
        {0, "old\r\n", true, "old\r\n"},
        {-1, nullptr, false, "Max 7\r\n"},
        {0, nullptr, false, "Max 7\r\n"},
        {1, "old\r\n", false, "old\r\nMax 7\r\n"},
        {0, "old\r\n", false, "old\r\nMax 7\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.alert) + (c.before ? " existing " : " missing ") + (c.event ? "event" : "printf"));
        SetAlert(c.alert);
        SetLog(c.before);
        if (c.event)
            RlLogEvent(IDS_PROGRESS_USERMODEINIT, kLogProgress);
        else
            RlLogPrintf("Max %d\r\n", 7);
        // Opening the file tells a missing log from an empty one: an empty log would still open
        // and fail the "-" cases.
        std::ifstream in(RlLogPath(), std::ios::binary);
        if (c.after == "-")
            EXPECT_FALSE(in.good());
        else
            EXPECT_EQ(rt::ReadLog(), c.after);
    }
}

TEST(DiagnosticLog, ErrorLinesAndLongTextsKeepTheirForm)
{
    SetAlert(-1);
    SetLog(nullptr);
    // The first event creates the log and its header; the second only appends, so the header is
    // expected once.
    RlLogEvent(IDS_ERROR_KEDRIVERINIT, kLogError);
    RlLogEvent(IDS_PROGRESS_USERMODEINIT, kLogProgress);
    EXPECT_EQ(rt::ReadLog(), std::string(kLogHeader) + kKernelErrorLine + kUserModeLine);

    SetLog(nullptr);
    // RlLogPrintf cuts its text at 1024 characters: of these 3000 exactly 1024 arrive, with no
    // header and no line end added.
    const std::string longText(3000, 'x');
    RlLogPrintf("%s", longText.c_str());
    EXPECT_EQ(rt::ReadLog(), std::string(1024, 'x'));
}

TEST(DiagnosticLog, TheStringTableHoldsTheLibrarysTexts)
{
    // The texts are compared byte for byte, padding included; 534 ends in a space after its line
    // break and the others do not.
    const StringTable& t = RlStrings();
    EXPECT_EQ(t.Get(534), "ERROR_ALLOCATEOBJ:   \r\nrivlink32 failed to allocate the global object.\r\n ");
    EXPECT_EQ(t.Get(532), "ERROR_INITRIVLINK:   \r\nrivlink32 failed to initialize the Riverlink module.\r\n");
    EXPECT_EQ(t.Get(789), "PROGRESS_ALLOCATEOBJ:     \r\nrivlink32 successfully allocated global object.\r\n");
    EXPECT_EQ(t.Get(790), "PROGRESS_KEDRIVERINIT:    \r\nrivlink32 successfully initialized the kernel driver.\r\n");
    EXPECT_EQ(t.Get(791), "PROGRESS_INITRIVLINK:     \r\nrivlink32 successfully initialized the Riverlink module.\r\n");
    EXPECT_EQ(t.Get(5000), "Software\\Halden\\Riverlink\\Configuration");
    EXPECT_EQ(t.Get(5001), "LibraryPath");
    EXPECT_EQ(t.Get(5002), "Warnings");
}

}  // namespace
