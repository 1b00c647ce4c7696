// A host double for the result list's rules: records the loads and waves it is asked.
#pragma once

#include <string>
#include <vector>

#include "host/database/result_list_logic.h"

namespace orbi::db::testing {

// The defaulted equality compares every field, so a test can check a whole vector of loads, order
// included, in one comparison.
struct RecordedLoad {
    std::string path;
    int index;
    int channel;
    int port;
    bool start;
    bool operator==(const RecordedLoad&) const = default;
};

struct RecordedWave {
    std::string path;
    bool downloadNow;
    bool operator==(const RecordedWave&) const = default;
};

class RecordingHost final : public ResultHostPort {
public:
    bool LoadInstrument(const std::string& path, int index, int channel, int port, bool start) override
    {
        // Noted in call order and answered with success, so the rules under test go on as after a
        // load that worked.
        loads.push_back({path, index, channel, port, start});
        return true;
    }
    bool AddWave(const std::string& path, bool downloadNow) override
    {
        waves.push_back({path, downloadNow});
        return true;
    }
    std::vector<RecordedLoad> loads;
    std::vector<RecordedWave> waves;
};

}  // namespace orbi::db::testing
