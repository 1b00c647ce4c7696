// Fixtures of the database dialogs' tests: a drive map of fixed C and D, network N, removable R
// and CD-ROM E over folders of the test's own; a recording file monitor; prompts recorded and
// answered.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/core/settings/settings_logic.h"
#include "platform/base/base.h"
#include "platform/filespy/filespy.h"
#include "platform/registry/registry.h"

namespace orbi::db::testing {

// database_fixture.h defines the same name in the same namespace, so one source file cannot
// include both headers.
inline constexpr const char* kDataBaseKey = "Software\\Corvane\\DataBase";
inline constexpr const char* kSettingsKey = "Software\\Corvane\\OrbiStudio\\Settings";

// The constructor saves the entries of all 26 letters and then replaces the whole table; the
// destructor puts the saved table back and deletes the folders. An object must therefore live as
// long as the test uses the drives.
class DialogDrives {
public:
    DialogDrives()
    {
        for (int i = 0; i < 26; ++i)
            m_saved[i] = DriveEntryOf(static_cast<char>('A' + i));
        std::string pattern = TempDirectory() + "/dbdlg-XXXXXX";
        if (::mkdtemp(pattern.data()))
            m_root = CanonicalPath(pattern);
        std::vector<std::pair<char, DriveEntry>> table;
        for (const auto& [letter, kind] : std::vector<std::pair<char, UINT>>{
                 {'C', DRIVE_FIXED}, {'D', DRIVE_FIXED}, {'E', DRIVE_CDROM}, {'N', DRIVE_REMOTE}, {'R', DRIVE_REMOVABLE}}) {
            DriveEntry entry;
            entry.kind = kind;
            // The CD-ROM drive has a kind but no folder, so Folder('E') names a path that the
            // constructor did not make.
            if (kind != DRIVE_CDROM) {
                entry.folder = m_root + "/" + std::string(1, letter);
                std::filesystem::create_directories(entry.folder);
            }
            table.emplace_back(letter, entry);
        }
        ReplaceDriveTable(table);
    }
    ~DialogDrives()
    {
        std::vector<std::pair<char, DriveEntry>> table;
        for (int i = 0; i < 26; ++i)
            if (m_saved[i])
                table.emplace_back(static_cast<char>('A' + i), *m_saved[i]);
        ReplaceDriveTable(table);
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor.
        std::filesystem::remove_all(m_root, ec);
    }
    std::string Folder(char letter) const { return m_root + "/" + std::string(1, letter); }

private:
    std::array<std::optional<DriveEntry>, 26> m_saved;
    std::string m_root;
};

// A file monitor that records the requests and answers as it is told.
class RecordingMonitor : public host::settings::CFileMonitorLink {
public:
    // A test sets these answers before the code under test runs. Each request is recorded before
    // it is answered, so refused requests show up in the lists too.
    bool opens = true;
    bool versionOk = true;
    std::uint32_t version = filespy::kFileSpyVersion;
    bool requestsOk = true;
    std::vector<std::string> calls;
    std::vector<std::string> typeLists;  // the whole buffers
    std::vector<std::uint32_t> masks;

    bool Open() override
    {
        calls.push_back("open");
        m_open = opens;
        return opens;
    }
    bool GetVersion(std::uint32_t* v) override
    {
        calls.push_back("version");
        *v = version;
        // The version is filled in even when the answer is false, so a caller has to go by the
        // answer.
        return m_open && versionOk;
    }
    bool Switch(bool) override
    {
        calls.push_back("switch");
        return false;
    }
    bool SetFileTypes(const char* list) override
    {
        calls.push_back("types");
        // The length is given explicitly, so zero bytes inside the list do not end the copy. The
        // caller's buffer must hold at least kFileTypesBytes bytes.
        typeLists.emplace_back(list, filespy::kFileTypesBytes);
        return m_open && requestsOk;
    }
    bool SetDrives(std::uint32_t mask) override
    {
        calls.push_back("drives");
        masks.push_back(mask);
        return m_open && requestsOk;
    }
    void Close() override
    {
        calls.push_back("close");
        m_open = false;
    }

private:
    bool m_open = false;
};

// Records every prompt; Yes/No boxes get `yesNo`, others OK.
class PromptLog {
public:
    explicit PromptLog(int yesNo = IDYES)
    {
        // The handler captures `this`, so the object must stay where it is until its destructor
        // restores the previous handler. Nested logs must end in reverse order.
        m_old = SetPromptHandler([this, yesNo](const PromptRequest& r) {
            texts.push_back(r.text);
            // Only the MB_YESNO bits are tested, so a box that adds an icon to its style, such as
            // 0x24, still counts as Yes/No.
            return (r.style & MB_YESNO) == MB_YESNO ? yesNo : IDOK;
        });
    }
    ~PromptLog() { SetPromptHandler(m_old); }
    std::vector<std::string> texts;

private:
    PromptHandler m_old;
};

// The default fallback lets a test tell a missing value from one that is present but empty.
inline std::string ReadDataBase(const char* value, const char* fallback = "<absent>")
{
    return reg::ReadString(HKEY_CURRENT_USER, kDataBaseKey, value, fallback);
}

}  // namespace orbi::db::testing
