// A stop signal (SIGTERM, Ctrl-C) while the program's start shows the database build question
// ends the start without answering the question for the user: the next start asks again.
// Its own program: a stop signal caught at start-up stays caught for the process's life.
#include <gtest/gtest.h>

#include <QApplication>
#include <csignal>

#include "host/core/ui/kit.h"
#include "host/database/refresh_prompt.h"
#include "host/database/tests/dialog_fixture.h"
#include "host/database/ui/soundseek_dialogs.h"
#include "host/database/ui/tests/modal_wait.h"

namespace orbi::db::ui {
namespace {

using namespace orbi::db::testing;

TEST(RefreshPromptStop, ASignalEndsTheBuildQuestionWithoutWritingTheUsersAnswer)
{
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBCanRefresh", "yes");
    reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "DBPromptOff", 1);
    orbi::host::ui::CStartStopWatch watch;
    CRefreshPromptDialog prompt(0, "");
    bool shown = false;
    orbi::db::ui::testing::WhenModal<CRefreshPromptDialog>([&](CRefreshPromptDialog*) {
        shown = true;
        ASSERT_EQ(std::raise(SIGTERM), 0);  // caught by the watch
    });
    EXPECT_EQ(prompt.Run(), 0) << "the start goes on as if the user had answered";
    EXPECT_TRUE(shown);
    EXPECT_TRUE(orbi::host::ui::CStartStopWatch::StopSignalled());
    // Cancel Operation writes "no", and the question is never asked again.
    EXPECT_EQ(ReadDataBase("DBCanRefresh"), "yes");
    // Asked again on the next start.
    CRefreshPromptDialog next(0, "");
    EXPECT_EQ(next.Prepare(), CSoundseekRefreshDlg::Start::kShow);
}

}  // namespace
}  // namespace orbi::db::ui
