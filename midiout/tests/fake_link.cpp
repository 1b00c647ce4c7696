// The stand-in rivlink32.so of the driver's tests (see fake_link.h).
#include "midiout/tests/fake_link.h"

#include <cstdlib>

// Each engine call locks one shared FakeLink and notes there that it was made; a test fetches that
// state through FakeLinkState, sets the answer for opens and compares the recorded arguments in
// call order.
#define FAKE_API extern "C" __attribute__((visibility("default")))

using orbi::midiout::testing::FakeLink;

namespace {
FakeLink g_link;
}

FAKE_API FakeLink* FakeLinkState() { return &g_link; }

FAKE_API int IsSynthesizerLoaded()
{
    std::lock_guard g(g_link.lock);
    ++g_link.loadedCalls;
    // Reads the environment afresh each time, so a test can change the answer between two opens.
    return std::getenv(orbi::midiout::testing::kFakeLinkAbsent) ? 0 : 1;
}

FAKE_API std::uint16_t OpenRiverlinkMidiEx(std::uint32_t portAndCap, std::uint32_t flags)
{
    std::lock_guard g(g_link.lock);
    g_link.opens.emplace_back(portAndCap, flags);
    return g_link.openAnswer;
}

FAKE_API std::uint16_t CloseRiverlinkMidi(std::uint32_t port)
{
    std::lock_guard g(g_link.lock);
    g_link.closes.push_back(port);
    return 0;
}

FAKE_API std::uint16_t SendRiverlinkMidiEx(std::uint32_t port, std::uint32_t message)
{
    std::lock_guard g(g_link.lock);
    g_link.sends.emplace_back(port, message);
    return 0;
}
