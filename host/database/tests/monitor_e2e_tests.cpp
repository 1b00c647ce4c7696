// The advanced configuration's Save, end to end: the message server Msgpump32 runs the file
// monitor filespy.so; the settings dialog (through the settings page's device link) chooses
// its types and drives, and the change log shows what it watches, also after the server
// starts again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <sched.h>
#include <sys/mount.h>
#include <cerrno>
#include <cstring>

#include "host/core/settings/settings_logic.h"
#include "host/database/keywords.h"
#include "host/database/settings_dialog.h"
#include "platform/base/base.h"
#include "platform/drives/drives.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "platform/registry/registry.h"
#include "shared/filespy_log.h"
#include "testing/child.h"
#include "testing/msgpump_fixture.h"

namespace orbi::db {
namespace {

namespace rt = orbi::testing;

constexpr const char* kDataBaseKey = "Software\\Corvane\\DataBase";
constexpr const char* kSettingsKey = "Software\\Corvane\\OrbiStudio\\Settings";
constexpr int kBoundMs = 60000;

class MonitorSetUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = CanonicalPath(PathJoin(TempDirectory(), "dbdlg-monitor-" + std::to_string(getpid())));
        std::filesystem::remove_all(m_root);
        for (const char* drive : {"d", "e"})
            std::filesystem::create_directories(m_root + "/" + drive);
        ASSERT_TRUE(drives::MapFolder('D', m_root + "/d"));
        ASSERT_TRUE(drives::MapFolder('E', m_root + "/e"));
        rt::WriteMsgpumpStartSettings();
        reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeOn", 1);
        reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeFilterDrives", 0);  // nothing until Save
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterTypes", "");
        m_options.startSettings = false;
        ASSERT_TRUE(m_server.Start(m_options)) << m_server.Output();
        // This process reads the letters the server gave; every drive but D and E is left out,
        // so the monitor watches only the test's folders.
        drives::LoadDriveMap();
        std::string others;
        const DWORD existing = GetLogicalDrives();
        for (int i = 0; i < 26; ++i)
            if ((existing & (1u << i)) && i != 'D' - 'A' && i != 'E' - 'A')
                others += static_cast<char>('A' + i);
        reg::WriteString(HKEY_CURRENT_USER, kSettingsKey, "ExcludeDrives", others);
        m_log = filespy::ChangeLogPath(filespy::ReadScopeName());
    }
    void TearDown() override
    {
        if (m_server.Running()) {
            EXPECT_EQ(m_server.Stop(), 0) << m_server.Output();
        }
        std::filesystem::remove_all(m_root);
    }

    // Saves the dialog as the user left it after `change`; answers the prompts it showed.
    // With `link` null, through the settings page's device link.
    std::vector<std::string> Save(const std::function<void(CSoundseekSettingsDlg&)>& change,
                                  host::settings::CFileMonitorLink* link = nullptr)
    {
        std::vector<std::string> prompts;
        const PromptHandler old = SetPromptHandler([&](const PromptRequest& r) {
            prompts.push_back(r.text);
            return IDOK;
        });
        CSoundseekSettingsDlg dlg({}, [] {});
        dlg.OnInitDialog();
        change(dlg);
        host::settings::FileSpyLink device;
        dlg.Save(link ? *link : static_cast<host::settings::CFileMonitorLink&>(device));
        SetPromptHandler(old);
        return prompts;
    }
    std::string Write(const char* drive, const char* name)
    {
        const std::string path = m_root + "/" + drive + "/" + name;
        std::ofstream(path) << "RIFF";
        return path;
    }
    std::string LogText() const
    {
        std::ifstream in(m_log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool Logged(const std::string& path) const
    {
        return LogText().find(*filespy::FormatLine(filespy::kOpChanged, path)) != std::string::npos;
    }
    bool WaitLogged(const std::string& path) const
    {
        return rt::WaitUntil([&] { return Logged(path); }, kBoundMs);
    }

    std::string m_root;
    std::string m_log;
    rt::MsgpumpServer m_server;
    rt::MsgpumpOptions m_options;
};

int TypeIndex(const char* name)
{
    for (int i = 0; i < kTypeCount; ++i)
        if (std::string(kFileTypes[i].name) == name)
            return i;
    return -1;
}

TEST_F(MonitorSetUp, SaveChoosesWhatTheMonitorLogsAndTheServerKeepsIt)
{
    // Every type on D and E.
    EXPECT_TRUE(Save([](CSoundseekSettingsDlg& dlg) {
                    ASSERT_NE(dlg.Drive('D'), nullptr);
                    ASSERT_NE(dlg.Drive('E'), nullptr);
                    EXPECT_TRUE(dlg.Drive('D')->checked && dlg.Drive('E')->checked);
                }).empty());
    EXPECT_EQ(reg::ReadDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeFilterDrives", 0),
              (1u << ('D' - 'A')) | (1u << ('E' - 'A')));
    EXPECT_TRUE(WaitLogged(Write("d", "first.wav"))) << LogText() << m_server.Output();

    // Wave files left out: a new one is not logged, an Orb file written after it is.
    EXPECT_TRUE(Save([](CSoundseekSettingsDlg& dlg) { dlg.types[TypeIndex("WAV")] = false; }).empty());
    const std::string second = Write("d", "second.wav");
    EXPECT_TRUE(WaitLogged(Write("d", "marker1.orb"))) << LogText();
    EXPECT_FALSE(Logged(second)) << LogText();

    // Drive D left out.
    EXPECT_TRUE(Save([](CSoundseekSettingsDlg& dlg) { dlg.Drive('D')->checked = false; }).empty());
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, kSettingsKey, "ExcludeDrives", "").find('D') != std::string::npos,
              true);
    const std::string onD = Write("d", "third.orb");
    EXPECT_TRUE(WaitLogged(Write("e", "marker2.orb"))) << LogText();
    EXPECT_FALSE(Logged(onD)) << LogText();

    // The server starts again with the saved mask and types.
    ASSERT_EQ(m_server.Stop(), 0) << m_server.Output();
    ASSERT_TRUE(m_server.Start(m_options)) << m_server.Output();
    const std::string laterD = Write("d", "fourth.orb");
    const std::string laterWave = Write("e", "fifth.wav");
    EXPECT_TRUE(WaitLogged(Write("e", "marker3.orb"))) << LogText() << m_server.Output();
    EXPECT_FALSE(Logged(laterD)) << LogText();
    EXPECT_FALSE(Logged(laterWave)) << LogText();
}

TEST_F(MonitorSetUp, AMonitorOfAnotherVersionIsToldTwicePerSave)
{
    // A device that answers another version: the request pair is still sent.
    class OtherVersion : public host::settings::CFileMonitorLink {
    public:
        bool Open() override { return m_real.Open(); }
        bool GetVersion(std::uint32_t* version) override
        {
            const bool ok = m_real.GetVersion(version);
            *version += 1;
            return ok;
        }
        bool Switch(bool on) override { return m_real.Switch(on); }
        bool SetFileTypes(const char* list) override { return m_real.SetFileTypes(list); }
        bool SetDrives(std::uint32_t mask) override { return m_real.SetDrives(mask); }
        void Close() override { m_real.Close(); }

    private:
        host::settings::FileSpyLink m_real;
    };
    OtherVersion link;
    const auto prompts = Save([](CSoundseekSettingsDlg&) {}, &link);
    const std::string wrong = "OrbiStudio located a driver with the wrong version: FB != FA\n";
    EXPECT_EQ(prompts, (std::vector<std::string>{wrong, wrong}));
    EXPECT_TRUE(WaitLogged(Write("e", "still.orb"))) << LogText();
}

TEST_F(MonitorSetUp, WithoutTheServerTheRegistryIsWrittenAllTheSame)
{
    ASSERT_EQ(m_server.Stop(), 0) << m_server.Output();
    const auto prompts = Save([](CSoundseekSettingsDlg& dlg) { dlg.types[TypeIndex("ORB")] = false; });
    EXPECT_EQ(prompts, (std::vector<std::string>{"Cannot access FileSpy version\n", "Couldn't set CorvaneType Filter",
                                                 "Cannot access FileSpy version\n", "Couldn't set Drives to Monitor"}));
    EXPECT_EQ(reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterTypes", ""), "ORB;");
}

// Writes 1,000 files of the database's types in 20 new folders beside the sound folder and on
// the drive's top (args[0]), and deletes one of the folders again.
ORBI_TEST_CHILD(write_outside)
{
    const std::string drive = args.at(0);
    for (int f = 0; f < 20; ++f) {
        const std::string folder = drive + (f % 2 ? "/work/take" : "/take") + std::to_string(f);
        std::filesystem::create_directories(folder);
        for (int i = 0; i < 50; ++i)
            std::ofstream(folder + "/part" + std::to_string(i) + (i % 2 ? ".wav" : ".orb")) << "RIFF";
    }
    std::filesystem::remove_all(drive + "/work/take1");
    return 0;
}

// The server as it starts with default settings, its database covering one folder of drive D:
// another process writes a thousand files and folders beside that folder, and the monitor's
// log gets none of them; a covered file written after them is logged.
class CoveredFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_drive = CanonicalPath(PathJoin(TempDirectory(), "dbmon-covered-" + std::to_string(getpid())));
        std::filesystem::remove_all(m_drive);
        std::filesystem::create_directories(m_drive + "/sounds");
        std::filesystem::create_directories(m_drive + "/work");
        ASSERT_TRUE(drives::MapFolder('D', m_drive));
        rt::WriteMsgpumpStartSettings();
        // Default scope settings (every fixed drive, every type), the file monitor on, and the
        // database's Include list holding D's sound folder and a folder that is missing.
        reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeOn", 1);
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "Include");
        reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirIncl",
                         m_drive + "/sounds|" + m_drive + "/missing");
        m_log = filespy::ChangeLogPath(filespy::ReadScopeName());
        std::filesystem::remove(m_log);
        rt::MsgpumpOptions options;
        options.startSettings = false;
        ASSERT_TRUE(m_server.Start(options)) << m_server.Output();
    }
    void TearDown() override
    {
        if (m_server.Running()) {
            EXPECT_EQ(m_server.Stop(), 0) << m_server.Output();
        }
        drives::ForgetLetter('D');
        std::filesystem::remove_all(m_drive);
    }
    std::vector<std::string> LogLines() const
    {
        std::ifstream in(m_log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line + "\n");
        return lines;
    }
    // Writes `path` and waits until the log's last line names it.
    bool WriteLogged(const std::string& path)
    {
        std::ofstream(path) << "RIFF";
        const std::string line = *filespy::FormatLine(filespy::kOpChanged, path);
        return rt::WaitUntil([&] { return !LogLines().empty() && LogLines().back() == line; }, kBoundMs);
    }

    std::string m_drive, m_log;
    rt::MsgpumpServer m_server;
};

TEST_F(CoveredFolder, WritesOutsideTheDatabasesFoldersAreNotLogged)
{
    const std::string first = m_drive + "/sounds/first.wav";
    ASSERT_TRUE(WriteLogged(first)) << m_server.Output();

    // Another process writes beside the covered folder.
    ASSERT_EQ(rt::RunChild("write_outside", {m_drive}), 0);

    // A covered file after them, and a file of no database type in the covered folder.
    std::ofstream(m_drive + "/sounds/notes.txt") << "notes";
    const std::string marker = m_drive + "/sounds/marker.orb";
    ASSERT_TRUE(WriteLogged(marker)) << m_server.Output();
    EXPECT_EQ(LogLines(), (std::vector<std::string>{*filespy::FormatLine(filespy::kOpChanged, first),
                                                    *filespy::FormatLine(filespy::kOpChanged, marker)}));

    // The folder it cannot watch is named once in the diagnostic log.
    std::ifstream in(PathJoin(WindowsDirectory(), "crvdiag.log"));
    const std::string diag((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string gap = "the included folder " + m_drive + "/missing is missing";
    EXPECT_NE(diag.find(gap), std::string::npos) << diag;
    EXPECT_EQ(diag.find(gap), diag.rfind(gap)) << diag;
}

// In a mount namespace of its own: the server runs with every drive letter chosen but C, a
// folder is bind-mounted while it runs; the mount gets a drive letter here and in the server,
// whose monitor then logs a file written on it. Exit 77: no mount namespace can be made.
ORBI_TEST_CHILD(mount_while_serving)
{
    const std::string top = args.at(0);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 77;
    const std::string source = top + "/source";
    const std::string target = top + "/mounted";
    std::filesystem::create_directories(source);
    std::filesystem::create_directories(target);
    rt::WriteMsgpumpStartSettings();
    reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeOn", 1);
    reg::WriteDword(HKEY_CURRENT_USER, kDataBaseKey, "ScopeFilterDrives", 0x3FFFFFFu & ~(1u << ('C' - 'A')));
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterTypes", "");
    reg::WriteString(HKEY_CURRENT_USER, kDataBaseKey, "DBFilterDirMode", "All");
    const std::string log = filespy::ChangeLogPath(filespy::ReadScopeName());
    drives::LoadDriveMap();
    CHECK_OR(LetterOfPath(target + "/x.wav") == 'C', 2, "the folder has a letter of its own before the mount");

    rt::MsgpumpServer server;
    rt::MsgpumpOptions options;
    options.startSettings = false;
    CHECK_OR(server.Start(options), 3, "the server did not start: %s", server.Output().c_str());
    CHECK_OR(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0, 4, "bind mount: %s",
             std::strerror(errno));

    // A letter of its own, here as in every process that reads the map.
    drives::LoadDriveMap();
    const char letter = LetterOfPath(target + "/x.wav");
    CHECK_OR(letter >= 'D' && letter <= 'Z', 5, "the mount got no drive letter (%c)", letter ? letter : '-');
    const char root[] = {letter, ':', '\\', '\0'};
    CHECK_OR(GetDriveType(root) == DRIVE_FIXED, 6, "the mount is no fixed drive");

    // The server's monitor watches it once it has seen the mount: files are written until one
    // is logged, then the file that counts.
    const auto text = [&] {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    int probe = 0;
    const bool watched = rt::WaitUntil(
        [&] {
            const std::string path = target + "/probe" + std::to_string(probe++) + ".wav";
            std::ofstream(path) << "RIFF";
            return text().find(*filespy::FormatLine(filespy::kOpChanged, path)) != std::string::npos;
        },
        kBoundMs);
    CHECK_OR(watched, 7, "nothing written on the mount was logged: %s", server.Output().c_str());
    const std::string sound = target + "/take.wav";
    std::ofstream(sound) << "RIFF";
    CHECK_OR(rt::WaitUntil([&] { return text().find(*filespy::FormatLine(filespy::kOpChanged, sound)) !=
                                        std::string::npos; },
                           kBoundMs),
             8, "the file on the mount was not logged: %s", text().c_str());
    CHECK_OR(server.Stop() == 0, 9, "the server did not stop: %s", server.Output().c_str());
    ::umount2(target.c_str(), MNT_DETACH);
    return 0;
}

TEST(MountedLater, ADriveMountedWhileTheServerRunsIsLetteredAndWatched)
{
    const std::string top = CanonicalPath(PathJoin(TempDirectory(), "dbmon-mount-" + std::to_string(getpid())));
    std::filesystem::remove_all(top);
    std::filesystem::create_directories(top);
    const int rc = rt::RunChild("mount_while_serving", {top});
    std::filesystem::remove_all(top);
    if (rc == 77)
        GTEST_SKIP() << "no mount namespace can be made here (not root)";
    EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace orbi::db
