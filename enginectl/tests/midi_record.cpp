/*
 * Interposes one exported function: a call is appended to a process-wide list under a mutex, then
 * forwarded to the next definition in library search order, and a test drains the list.
 */
#include "enginectl/tests/midi_record.h"

#include <dlfcn.h>

#include <mutex>
#include <utility>

#include "enginelink/rivlink32.h"

namespace orbi::testing::kxctl {
namespace {

std::mutex g_mutex;
std::vector<MidiCall> g_calls;

}  // namespace

std::vector<MidiCall> TakeMidiCalls()
{
    std::lock_guard lock(g_mutex);
    return std::exchange(g_calls, {});
}

}  // namespace orbi::testing::kxctl

// Comes before the link library's definition for every caller in this process.
extern "C" WORD SendRiverlinkMidi(DWORD port, DWORD status, DWORD data1, DWORD data2)
{
    using Entry = WORD (*)(DWORD, DWORD, DWORD, DWORD);
    // RTLD_NEXT skips this definition; a plain lookup could find this function again and recurse.
    static const Entry linkEntry = reinterpret_cast<Entry>(dlsym(RTLD_NEXT, "SendRiverlinkMidi"));
    {
        std::lock_guard lock(orbi::testing::kxctl::g_mutex);
        orbi::testing::kxctl::g_calls.push_back({port, status, data1, data2});
    }
    return linkEntry ? linkEntry(port, status, data1, data2) : 0x107;
}
