// The breadcrumb log survives a process that dies at the next step.
#include "shared/boot_diag_log.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "testing/child.h"

namespace {

ORBI_TEST_CHILD(crash_after_step)
{
    orbi::reg::WriteDword(HKEY_CURRENT_USER, kBootDiagSettingsKey, "CDRomDebug", 1);
    if (CBootDiagLog::IsCdRomDebugOn())
        CBootDiagLog::Init();
    CBootDiagLog::WriteStep("Opening CD-ROM drive list");
    ::kill(::getpid(), SIGKILL);  // dies inside the step, as a hang or crash would
    return 0;
}

TEST(BootDiagLogProcess, LastStepSurvivesACrash)
{
    EXPECT_EQ(orbi::testing::RunChild("crash_after_step"), 128 + SIGKILL);
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, kBootDiagCurrentKey, "Diag_Step001", ""),
              "Opening CD-ROM drive list");
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kBootDiagCurrentKey, "Diag_Index", 0), 2u);

    // The next start keeps the crashed run's log as the previous one.
    CBootDiagLog::Init();
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, kBootDiagPreviousKey, "Diag_Step001", ""),
              "Opening CD-ROM drive list");
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kBootDiagCurrentKey, "Diag_Index", 0), 1u);
}

}  // namespace
