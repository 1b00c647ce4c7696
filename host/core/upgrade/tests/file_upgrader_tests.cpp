// The instrument file upgrader over folder trees on disk: which files the two passes count
// and convert and in which order, cancelling, single files, missing paths, what the user is
// told, and Orb 1.0 files converted for real by the engine control library.
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "enginectl/kx_file.h"
#include "host/core/strings/host_strings.h"
#include "host/core/upgrade/tests/old_orb.h"
#include "host/core/upgrade/file_upgrader.h"
#include "instfile/voxfile.h"
#include "platform/ipc/ipc.h"
#include "testing/orb_fixture.h"
#include "testing/riff_bytes.h"

namespace {

using namespace orbi;
using namespace orbi::host;
namespace fs = std::filesystem;
using orbi::testing::Bytes;
using orbi::testing::ReadBytes;
using orbi::testing::WriteBytes;

// The progress window: every call as a line ("open", "text 1395 ...", "range 4", "pos 1",
// "bar 1396", "pump", "close"); a hook runs at each pump.
class RecordingWindow : public CUpgradeProgressSink {
public:
    // One log for all calls, in order, so a test can check sequence as well as content. It is not
    // emptied between runs; a test that starts a second run clears it or ignores it.
    std::vector<std::string> events;
    // The flag handed over by the latest Open, null before the first. It belongs to the running
    // upgrader, so writing through it plays the part of a click on Cancel and is meaningful only
    // during that run.
    bool* cancelled = nullptr;
    // Gets the number of pumps so far, counted from 1 with the current one included.
    std::function<void(int pumps)> onPump;
    HWND barWindow = 0;
    // Runs on over the whole life of the window: clearing events does not reset it, so a hook that
    // waits for a given number fits the first run only.
    int pumps = 0;

    void Open(bool* flag) override
    {
        cancelled = flag;
        events.push_back("open");
    }
    void Close() override { events.push_back("close"); }
    void SetText(int control, const std::string& text) override
    {
        events.push_back("text " + std::to_string(control) + " " + text);
    }
    void SetOverallRange(int count) override { events.push_back("range " + std::to_string(count)); }
    void SetOverallPosition(int position) override { events.push_back("pos " + std::to_string(position)); }
    HWND BarWindow(int bar) override
    {
        events.push_back("bar " + std::to_string(bar));
        return barWindow;
    }
    bool Pump() override
    {
        events.push_back("pump");
        ++pumps;
        // Calling an empty std::function throws, and most tests set no hook.
        if (onPump)
            onPump(pumps);
        return true;
    }
    // Counts the events that begin with the prefix; rfind with position 0 tries the start of the
    // string only. "bar" therefore counts both "bar 1394" and "bar 1396", and "pos 3" would also
    // count "pos 30".
    int Count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& e : events)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }
    // Position of the first event equal to the whole text, or events.size() when there is none.
    // Callers compare the result with the size before they index with it, which also proves that
    // the event happened.
    std::size_t Index(const std::string& event) const
    {
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i] == event)
                return i;
        return events.size();
    }
};

class RecordingPrompts : public CPromptSeam {
public:
    // Whole prompts are kept, not just texts, so that tests can look at the style and the string
    // id too.
    std::vector<HostPrompt> shown;
    int Ask(const HostPrompt& prompt) override
    {
        shown.push_back(prompt);
        return IDOK;
    }
};

class UpgraderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = orbi::testing::ScratchPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The scratch folder is named after the test, so files left by an earlier run would be
        // found by the walk and spoil the counts.
        fs::remove_all(root);
        fs::create_directories(root);
        seams.progress = &window;
        seams.prompt = &prompts;
        seams.convert = [this](const std::string& path, HWND bar) {
            converted.push_back(Relative(path));
            bars.push_back(bar);
            if (onConvert)
                onConvert(path);
            return failing.count(Relative(path)) ? 0 : 1;
        };
    }

    // Cuts the root and its slash off, so expectations read "sub/c.orb" wherever the scratch
    // folder lies. A path that does not start with the root comes back unchanged.
    std::string Relative(const std::string& path) const
    {
        return path.rfind(root + "/", 0) == 0 ? path.substr(root.size() + 1) : path;
    }
    // Makes missing parent folders and writes a single byte. That is no valid Orb file, so it
    // serves only tests whose converter does not read the content.
    void Touch(const std::string& relative)
    {
        const fs::path p = fs::path(root) / relative;
        fs::create_directories(p.parent_path());
        WriteBytes(p.string(), Bytes{'x'});
    }

    std::string root;
    RecordingWindow window;
    RecordingPrompts prompts;
    UpgradeSeams seams;
    std::vector<std::string> converted;
    std::vector<HWND> bars;
    // Names relative to the root, as Relative gives them; a full path here would never match.
    std::set<std::string> failing;
    std::function<void(const std::string&)> onConvert;
};

TEST(UpgraderNames, OnlyTheOrbExtensionInAnyCaseNamesAnOrbFile)
{
    struct Case {
        const char* name;
        bool orb;
    };
    // The near misses matter most: "piano.morb" and "pianoorb" end in the letters without the dot
    // before them, "piano.orb.bak" has the extension in the middle, and "orb" and the empty name
    // are shorter than the extension.
    const Case cases[] = {{"piano.orb", true}, {"PIANO.ORB", true}, {"a.Orb", true}, {".orb", true},
                          {"pianoorb", false}, {"piano.morb", false}, {"orb", false}, {"piano.orb.bak", false},
                          {"piano.or", false}, {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsOrbFileName(c.name), c.orb) << c.name;
}

TEST_F(UpgraderTest, TheCountPassFindsEveryOrbFileBeforeTheConvertPassConvertsThemInNameOrder)
{
    Touch("b.orb");
    Touch("a.ORB");
    Touch("notes.txt");
    Touch("xorb");           // the letters without the dot
    Touch("piano.morb");
    Touch("sub/c.orb");
    Touch("sub/deeper/d.Orb");
    Touch("zz/e.orb");
    fs::create_directory_symlink(root + "/sub", root + "/link");   // never followed
    fs::create_symlink(root + "/b.orb", root + "/alias.orb");      // a link, not a file
    ASSERT_EQ(::mkfifo((root + "/pipe.orb").c_str(), 0600), 0);   // opening it would block
    // Root may list a folder of mode 0, so the expected result depends on who runs the test.
    const bool asRoot = ::geteuid() == 0;
    // The file has to be written before the folder's mode is taken away, since an ordinary user
    // could not create it afterwards.
    Touch("locked/f.orb");
    ::chmod((root + "/locked").c_str(), 0);

    CFileUpgrader upgrader(seams);
    // The path ends with a slash here and has none in the later flat run; the path texts checked
    // below show that no second slash is added.
    ASSERT_TRUE(upgrader.Upgrade((root + "/").c_str(), kUpgradeDrive, true));
    ::chmod((root + "/locked").c_str(), 0700);

    std::vector<std::string> expected{"a.ORB", "b.orb"};
    if (asRoot)  // the folder's mode keeps nobody but root out
        expected.push_back("locked/f.orb");
    // Files and folders share one name order: "locked" falls between "b.orb" and "sub", and inside
    // sub "c.orb" comes before "deeper".
    for (const char* p : {"sub/c.orb", "sub/deeper/d.Orb", "zz/e.orb"})
        expected.push_back(p);
    const int n = static_cast<int>(expected.size());
    EXPECT_EQ(converted, expected);
    EXPECT_EQ(upgrader.Found(), n);
    EXPECT_EQ(upgrader.Converted(), n);
    EXPECT_EQ(upgrader.Failed(), 0);
    EXPECT_EQ(upgrader.Mode(), kUpgradeDrive);

    // The window: opened, the count first (its range the count), then per file the status,
    // the path, the file bar's window, the overall position and a pump; closed at the end.
    ASSERT_GE(window.events.size(), 3u);
    EXPECT_EQ(window.events.front(), "open");
    EXPECT_EQ(window.events.back(), "close");
    const std::size_t range = window.Index("range " + std::to_string(n));
    ASSERT_LT(range, window.events.size());
    EXPECT_LT(window.Index("text 1395 " + HostString(IDS_UPGRADE_SCANNING)), range);
    EXPECT_EQ(window.Count("bar"), n);
    for (int i = 0; i < n; ++i) {
        // The status is set before the file converts and the bar moves after it, so the two differ
        // by one. With five files the first shows "0 of 5 Converted" and then position 1, the last
        // "4 of 5 Converted" and then position 5.
        const std::string status = "text 1395 " + std::to_string(i) + " of " + std::to_string(n) + " Converted";
        const std::size_t at = window.Index(status);
        ASSERT_LT(at + 4, window.events.size()) << status;
        EXPECT_GT(at, range);
        EXPECT_EQ(window.events[at + 1], "text 1311 " + root + "/" + expected[static_cast<std::size_t>(i)]);
        EXPECT_EQ(window.events[at + 2], "bar 1396");
        EXPECT_EQ(window.events[at + 3], "pos " + std::to_string(i + 1));
        EXPECT_EQ(window.events[at + 4], "pump");
    }
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text, FormatHostString(IDS_UPGRADE_DONE, n));
    EXPECT_NE(prompts.shown[0].text.find("has converted " + std::to_string(n) + " file(s)."), std::string::npos);

    // Without recursion only the top folder's files.
    converted.clear();
    CFileUpgrader flat(seams);
    ASSERT_TRUE(flat.Upgrade(root.c_str(), kUpgradeFolder, false));
    EXPECT_EQ(converted, (std::vector<std::string>{"a.ORB", "b.orb"}));
    EXPECT_EQ(flat.Found(), 2);
}

TEST_F(UpgraderTest, AFolderWithoutItsSeparatorIsWalkedItselfNotItsNeighbours)
{
    // The neighbours all begin with "inst", so a walk that joined names to the path without a
    // separator, or matched by prefix, would pick them up.
    Touch("inst/x.orb");
    Touch("inst2.orb");
    Touch("instruments.orb");
    Touch("instfolder/y.orb");
    Touch("other.orb");
    CFileUpgrader upgrader(seams);
    ASSERT_TRUE(upgrader.Upgrade((root + "/inst").c_str(), kUpgradeFolder, true));
    EXPECT_EQ(converted, (std::vector<std::string>{"inst/x.orb"}));
    EXPECT_EQ(upgrader.Found(), 1);
    EXPECT_EQ(upgrader.Converted(), 1);

    // A path the user names may be a link to the folder: it is walked.
    converted.clear();
    // The link lies beside the root, where SetUp does not clean, so one left by an earlier run is
    // removed first. fs::remove deletes the link itself and not the folder it points to.
    const std::string alias = root + "/../" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-link";
    fs::remove(alias);
    fs::create_directory_symlink(root + "/inst", alias);
    CFileUpgrader linked(seams);
    ASSERT_TRUE(linked.Upgrade(alias.c_str(), kUpgradeFolder, true));
    EXPECT_EQ(linked.Converted(), 1);
    ASSERT_EQ(converted.size(), 1u);
    // Only the file name is compared, because the folder part goes through the link and not
    // through root/inst.
    EXPECT_EQ(fs::path(converted[0]).filename(), "x.orb");
}

TEST_F(UpgraderTest, FilesThatCannotBeConvertedAreCountedAndReportedApart)
{
    Touch("a.orb");
    Touch("b.orb");
    Touch("c.orb");
    failing = {"b.orb"};
    CFileUpgrader upgrader(seams);
    ASSERT_TRUE(upgrader.Upgrade(root.c_str(), kUpgradeFolder, true));
    EXPECT_EQ(upgrader.Found(), 3);
    EXPECT_EQ(upgrader.Converted(), 2);
    EXPECT_EQ(upgrader.Failed(), 1);
    EXPECT_EQ(window.Count("pos 3"), 1);  // every file moves the overall bar
    // The box for failures comes before the one for converted files, and each carries its own
    // count: 1 and 2 of the three files.
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[0].text, FormatHostString(IDS_UPGRADE_FAILED, 1));
    EXPECT_NE(prompts.shown[0].style & MB_ICONWARNING, 0u);
    EXPECT_EQ(prompts.shown[1].text, FormatHostString(IDS_UPGRADE_DONE, 2));

    // None converted: no box claims any.
    prompts.shown.clear();
    failing = {"a.orb", "b.orb", "c.orb"};
    CFileUpgrader none(seams);
    ASSERT_TRUE(none.Upgrade(root.c_str(), kUpgradeFolder, true));
    EXPECT_EQ(none.Converted(), 0);
    EXPECT_EQ(none.Failed(), 3);
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].stringId, IDS_UPGRADE_FAILED);
}

TEST_F(UpgraderTest, CancelStopsTheCountAndTheConvertPassAtTheNextFile)
{
    Touch("a.orb");
    Touch("s1/b.orb");
    Touch("s1/s2/c.orb");
    Touch("s1/s2/d.orb");

    // Cancel while the count pass enters s1: a.orb counted, nothing below; the convert pass
    // stops at its first file.
    window.onPump = [&](int pumps) {
        if (pumps == 2 && window.cancelled)
            *window.cancelled = true;
    };
    CFileUpgrader counting(seams);
    ASSERT_TRUE(counting.Upgrade(root.c_str(), kUpgradeFolder, true));
    EXPECT_TRUE(counting.Cancelled());
    EXPECT_EQ(counting.Found(), 1);
    EXPECT_TRUE(converted.empty());
    EXPECT_EQ(counting.Converted(), 0);
    EXPECT_EQ(window.events.back(), "close");
    EXPECT_TRUE(prompts.shown.empty());

    // A new run clears the flag; a cancel while the second file converts: that file is
    // finished, the next is not started.
    window.onPump = nullptr;
    window.events.clear();
    onConvert = [&](const std::string&) {
        // The cancelled run above converted nothing, so a size of 2 means the second file of this
        // run. Open has replaced the flag pointer by then, so the write reaches this upgrader and
        // not the earlier one.
        if (converted.size() == 2)
            *window.cancelled = true;
    };
    CFileUpgrader converting(seams);
    ASSERT_TRUE(converting.Upgrade(root.c_str(), kUpgradeFolder, true));
    // The count pass was complete before the cancel came, so all four files are found although
    // only two are converted.
    EXPECT_EQ(converting.Found(), 4);
    EXPECT_EQ(converted, (std::vector<std::string>{"a.orb", "s1/b.orb"}));
    EXPECT_EQ(converting.Converted(), 2);
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text, FormatHostString(IDS_UPGRADE_DONE, 2));
}

TEST_F(UpgraderTest, AMissingPathAnswersFalseAndShowsNothing)
{
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile.
    for (const char* path : {static_cast<const char*>(nullptr), "", "/no/such/folder/", "/no/such/file.orb"}) {
        SCOPED_TRACE(path ? path : "(null)");
        CFileUpgrader upgrader(seams);
        EXPECT_FALSE(upgrader.Upgrade(path, kUpgradeFolder, true));
        EXPECT_EQ(upgrader.Mode(), kUpgradeMissing);
    }
    EXPECT_TRUE(window.events.empty());
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_TRUE(converted.empty());
}

TEST_F(UpgraderTest, AnotherModeShowsTheWindowAndConvertsNothing)
{
    Touch("a.orb");
    CFileUpgrader upgrader(seams);
    // A value that is none of the three modes. The path exists, so the call still answers true,
    // but neither a range nor a status text is set.
    ASSERT_TRUE(upgrader.Upgrade(root.c_str(), 0x4000, true));
    EXPECT_EQ(window.events, (std::vector<std::string>{"open", "close"}));
    EXPECT_TRUE(converted.empty());
    EXPECT_TRUE(prompts.shown.empty());
}

// --- Real Orb files --------------------------------------------------------------------------

// Requirements made up from the scope and index (the message server computes the real ones).
WORD Synthetic(const std::string&, tagFileInfo& r, std::uint8_t* bitmap, std::uint32_t bytes, DWORD scope)
{
    // instrumentIndex is read and not set here, so the caller must have filled it in before the
    // call.
    r.streamsNeeded = scope;
    r.wavesUsed = r.instrumentIndex + 1;
    r.instruments = 1;
    std::memset(bitmap, 0xFF, bytes);
    return 0;
}

// Opens a new CKXFile each time, so the version comes from the file on disk and not from an object
// that took part in the conversion.
DWORD VersionOf(const std::string& path)
{
    CKXFile file(path.c_str());
    return file.GetVersionMS();
}

TEST_F(UpgraderTest, Orb10FilesOfAFolderComeOut20)
{
    ASSERT_TRUE(host::testing::WriteOrb10(root + "/one.orb", 1, 1, 2));
    fs::create_directories(root + "/more");
    ASSERT_TRUE(host::testing::WriteOrb10(root + "/more/three.orb", 3, 1, 2));
    ASSERT_TRUE(orbi::testing::WriteOrbFile(orbi::testing::BasicOrbPlan(1, 1, 1), root + "/current.orb"));
    const Bytes current = ReadBytes(root + "/current.orb");
    WriteBytes(root + "/broken.orb", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0});
    // Checks the starting point: were the file at 2.0 already, the version checks after the run
    // would prove nothing.
    ASSERT_EQ(VersionOf(root + "/one.orb"), 0x10000u);

    auto bar = ipc::WindowEndpoint::Create();
    ASSERT_TRUE(bar);
    window.barWindow = bar->id();
    std::vector<std::string> refusals;
    SetPromptHandler([&](const PromptRequest& r) {
        refusals.push_back(r.text);
        return IDOK;
    });
    // Replaces the recording converter, so `converted` and `failing` play no part in this test.
    // Synthetic supplies the requirements, which lets the conversion run without a message server.
    seams.convert = [](const std::string& path, HWND progress) {
        CKXFile file(path.c_str());
        return file.UpgradeFile(0, progress, Synthetic);
    };
    CFileUpgrader upgrader(seams);
    ASSERT_TRUE(upgrader.Upgrade(root.c_str(), kUpgradeFolder, true));
    // The handler holds a reference to the local `refusals`, so it must be taken out before the
    // test returns.
    SetPromptHandler({});

    EXPECT_EQ(upgrader.Found(), 4);
    EXPECT_EQ(upgrader.Converted(), 3);  // the current file counts: it is at 2.0
    EXPECT_EQ(upgrader.Failed(), 1);     // the broken one
    EXPECT_EQ(VersionOf(root + "/one.orb"), kxctl::kOrbVersion2);
    EXPECT_EQ(VersionOf(root + "/more/three.orb"), kxctl::kOrbVersion2);
    EXPECT_EQ(ReadBytes(root + "/current.orb"), current);
    for (const char* name : {"/one.orb", "/more/three.orb"}) {
        CVoxFile check;
        EXPECT_TRUE(check.Load((root + name).c_str(), nullptr, nullptr)) << name;
    }
    EXPECT_TRUE(refusals.empty());

    // Each 1.0 file's conversion posted its range to the file bar's window: 1 instrument
    // (0..4) and 3 instruments (0..8).
    std::vector<LPARAM> ranges;
    MSG m;
    // Messages posted during the run have waited in the endpoint; this drains them all and keeps
    // the ranges. The upper limit sits above the low 16 bits of lParam, so 4 << 16 yields 4.
    while (bar->Receive(&m))
        if (m.message == kxctl::WM_UPGRADE_SETRANGE)
            ranges.push_back(m.lParam >> 16);
    // "more" is walked before "one.orb", so the 8 arrives ahead of the 4; sorting keeps the check
    // free of the walk order. Exactly two entries also shows that the current and the broken file
    // posted no range.
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<LPARAM>{4, 8}));
}

TEST_F(UpgraderTest, ASingleFileIsReportedConvertedEvenWhenItWasCurrent)
{
    // The engine control library's own conversion: a file at 2.0 needs no engine.
    const std::string path = root + "/current.orb";
    ASSERT_TRUE(orbi::testing::WriteOrbFile(orbi::testing::BasicOrbPlan(1, 1, 1), path));
    const Bytes before = ReadBytes(path);
    UpgradeSeams real = seams;
    // An empty converter selects UpgradeOrbFile, while the copied seams still record the window
    // and the prompts.
    real.convert = nullptr;
    CFileUpgrader upgrader(real);
    ASSERT_TRUE(upgrader.Upgrade(path.c_str(), kUpgradeFile, true));
    EXPECT_EQ(upgrader.Converted(), 1);
    EXPECT_EQ(ReadBytes(path), before);
    // A single file has no count pass and no "of" status: the range is 1 and its progress goes to
    // the overall bar, 1394, where a tree run uses the file bar, 1396.
    EXPECT_EQ(window.events,
              (std::vector<std::string>{"open", "range 1", "text 1395 " + HostString(IDS_UPGRADE_ONE_FILE),
                                        "text 1311 " + path, "bar 1394", "pump", "close"}));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].text, FormatHostString(IDS_UPGRADE_DONE, 1));

    // One that cannot be converted is reported as such, not as converted.
    prompts.shown.clear();
    const std::string bad = root + "/bad.orb";
    WriteBytes(bad, Bytes{'n', 'o'});
    CFileUpgrader failing(real);
    ASSERT_TRUE(failing.Upgrade(bad.c_str(), kUpgradeFile, true));
    EXPECT_EQ(failing.Converted(), 0);
    EXPECT_EQ(failing.Failed(), 1);
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].stringId, IDS_UPGRADE_FAILED);
}

}  // namespace
