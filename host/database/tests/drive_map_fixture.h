// Tests' drive map: letters mapped to folders under a fresh temporary folder, every other
// letter unmapped for the test's length.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/base.h"

namespace orbi::db::testing {

class DriveMapFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 26; ++i) {
            m_saved[i] = DriveFolder(static_cast<char>('A' + i));
            SetDriveFolder(static_cast<char>('A' + i), "");
        }
        std::string pattern = TempDirectory() + "/ssdrives-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = CanonicalPath(pattern);
    }
    void TearDown() override
    {
        for (int i = 0; i < 26; ++i)
            SetDriveFolder(static_cast<char>('A' + i), m_saved[i]);
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    // Maps `letter` to the folder `relative` below the temporary folder (made); answers it.
    std::string Map(char letter, const std::string& relative)
    {
        const std::string folder = relative.empty() ? m_root : m_root + "/" + relative;
        std::filesystem::create_directories(folder);
        SetDriveFolder(letter, folder);
        return folder;
    }
    const std::string& Root() const { return m_root; }

private:
    std::array<std::string, 26> m_saved;
    std::string m_root;
};

}  // namespace orbi::db::testing
