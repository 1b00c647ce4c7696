// The report's installed files on a machine where two message servers run, each started from a
// folder of its own and serving a runtime folder of its own (another session's, a test's): a
// report made without a system folder lists the folder of the server its own runtime folder
// names, never the other one's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "host/core/diag/diag_report.h"
#include "platform/base/base.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"
#include "testing/private_folders.h"

namespace {

using namespace orbi::host::diag;
namespace fs = std::filesystem;
namespace rt = orbi::testing;

// args: the state folder, the runtime folder, the file the report goes to. Runs a report
// without a system folder (the clock short, nothing searched) as a program of that runtime
// folder would.
ORBI_TEST_CHILD(diag_report_of_runtime)
{
    CHECK_OR(::setenv("ORBI_HOME", args.at(0).c_str(), 1) == 0 && ::setenv("ORBI_RUNTIME", args.at(1).c_str(), 1) == 0,
             2, "the folders were not set");
    const std::string empty = orbi::PathJoin(args.at(0), "nothing-to-search");
    CHECK_OR(::mkdir(empty.c_str(), 0700) == 0, 3, "no folder to search");
    DiagnosticsOptions options;
    options.clockInterval = std::chrono::milliseconds(20);
    options.scanRoots = {empty};
    CDiagnosticsText text;
    CDiagnosticsReport report(options);
    report.Run(text);
    std::ofstream(args.at(2), std::ios::binary) << text.Text();
    return 0;
}

// A folder that holds the server program itself (so the process's own file lies there) and
// links to the libraries and driver modules beside the built one.
std::string ServerFolder(const std::string& name)
{
    const fs::path built = fs::path(rt::kMsgpumpProgram).parent_path();
    const fs::path folder = fs::path(orbi::HomeDirectory()) / name;
    fs::create_directory(folder);
    for (const fs::directory_entry& e : fs::directory_iterator(built)) {
        const fs::path to = folder / e.path().filename();
        if (e.path().filename() == "Msgpump32")
            fs::copy_file(e.path(), to);
        else
            fs::create_symlink(e.path(), to);
    }
    return orbi::CanonicalPath(folder.string());
}

// The folder the report's first installed-files list names.
std::string SystemFolderOf(const std::string& reportFile)
{
    std::ifstream in(reportFile, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string mark = "\r\nDirectory: ";
    const std::size_t at = text.find(mark);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + mark.size();
    return text.substr(from, text.find(" \r\n", from) - from);
}

TEST(DiagServer, TheReportListsTheServerOfItsOwnRuntimeFolder)
{
    const std::string ownHome = std::getenv("ORBI_HOME"), ownRuntime = std::getenv("ORBI_RUNTIME");
    const std::string firstFolder = ServerFolder("first-server"), secondFolder = ServerFolder("second-server");

    rt::MsgpumpServer own;
    ASSERT_TRUE(own.Start({.program = orbi::PathJoin(firstFolder, "Msgpump32"), .args = {"--output=null"}}))
        << own.Output();
    // Another session's server: state and runtime folders of its own, set for what starts now.
    const rt::PrivateFolders otherFolders;
    ASSERT_TRUE(otherFolders.made());
    const std::string otherHome = std::getenv("ORBI_HOME"), otherRuntime = std::getenv("ORBI_RUNTIME");
    rt::MsgpumpServer other;
    ASSERT_TRUE(other.Start({.program = orbi::PathJoin(secondFolder, "Msgpump32"), .args = {"--output=null"}}))
        << other.Output();

    struct Case {
        const char* what;
        std::string home, runtime, serverFolder;
    };
    const Case cases[] = {
        {"this session", ownHome, ownRuntime, firstFolder},
        {"the other session", otherHome, otherRuntime, secondFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = orbi::PathJoin(c.home, "report.txt");
        ASSERT_EQ(rt::RunChild("diag_report_of_runtime", {c.home, c.runtime, file}), 0);
        EXPECT_EQ(SystemFolderOf(file), c.serverFolder);
    }
    EXPECT_EQ(other.Stop(), 0) << other.Output();
    EXPECT_EQ(own.Stop(), 0) << own.Output();
}

}  // namespace
