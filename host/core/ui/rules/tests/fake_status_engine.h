// An engine double for the status pane: readings, ports, traffic and linkage set by the test.
#pragma once

#include <algorithm>
#include <array>

#include "host/core/ui/rules/status_rules.h"

namespace orbi::host::testing {

// Serves the status pane from public fields that a test sets beforehand and reads back afterwards.
// Readings and linkage calls always succeed and setters store what they get. Clearing connected
// changes only the answer of IsConnected; the other calls go on working.
class FakeStatusEngine : public CStatusEngine {
public:
    bool connected = true;
    std::array<bool, 4> open{true, false, true, false};
    float load = 0;
    std::uint32_t counter2 = 0, counter3 = 0;
    int avail = 100;
    // Aligned to 4, so TakePortTraffic uses its single word exchange here.
    alignas(4) BYTE traffic[4] = {};
    // Each port holds only its own bit: nothing is linked at first.
    BYTE linkage[4] = {1, 2, 4, 8};
    bool midiInLoop = false;
    int linkageWrites = 0;

    bool IsConnected() const override { return connected; }
    bool IsPortOpen(int port) const override { return open[static_cast<std::size_t>(port)]; }
    bool GetReadings(float& l, std::uint32_t& c2, std::uint32_t& c3) const override
    {
        l = load;
        c2 = counter2;
        c3 = counter3;
        return true;
    }
    int GetPercentageAvail() const override { return avail; }
    // The pane zeroes these bytes when it takes them, hence the cast in a const method.
    BYTE* GetPortTrafficBuffer() const override { return const_cast<BYTE*>(traffic); }
    bool GetPortLinkage(BYTE* l) const override
    {
        std::copy(linkage, linkage + 4, l);
        return true;
    }
    bool SetPortLinkage(const BYTE* l) override
    {
        ++linkageWrites;
        std::copy(l, l + 4, linkage);
        return true;
    }
    bool GetMidiInLoop() const override { return midiInLoop; }
    bool SetMidiInLoop(bool on) override
    {
        midiInLoop = on;
        return true;
    }
};

}  // namespace orbi::host::testing
