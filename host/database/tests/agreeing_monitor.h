// A file monitor link that takes every request, for saves of the database settings.
#pragma once

#include "host/core/settings/settings_logic.h"
#include "platform/filespy/filespy.h"

namespace orbi::db::testing {

class AgreeingMonitor : public host::settings::CFileMonitorLink {
public:
    bool Open() override { return true; }
    bool GetVersion(std::uint32_t* version) override
    {
        *version = filespy::kFileSpyVersion;
        return true;
    }
    bool Switch(bool) override { return true; }
    bool SetFileTypes(const char*) override { return true; }
    bool SetDrives(std::uint32_t) override { return true; }
    void Close() override {}
};

}  // namespace orbi::db::testing
