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

#include "host/core/settings/settings_logic.h"
#include "host/database/keywords.h"
#include "host/database/settings_dialog.h"
#include "platform/base/base.h"
#include "platform/drives/drives.h"
#include "platform/khost/tests/fixture.h"  // WaitUntil
#include "platform/registry/registry.h"
#include "shared/filespy_log.h"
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

}  // namespace
}  // namespace orbi::db
