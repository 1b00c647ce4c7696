// The MIDI output driver as the multimedia layer calls it, without an engine (the real
// rivlink32.so finds none) and with a stand-in rivlink32.so for an engine that refuses or is
// not there.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "midiout/orbimidi.h"
#include "midiout/tests/fake_link.h"
#include "testing/build_paths.h"
#include "testing/child.h"

namespace {

using namespace orbi::midiout;
using orbi::midiout::testing::FakeLink;
using orbi::midiout::testing::FakeLinkFn;
using orbi::midiout::testing::kFakeLinkAbsent;

struct Driver {
    DRIVERPROC proc = nullptr;
    MODMESSAGE mod = nullptr;

    explicit Driver(const std::string& folder)
    {
        // The handle is never closed, so the entry points stay valid after the Driver object is
        // gone, and a later Driver on the same folder gets the same loaded copy with the state it
        // has gathered.
        void* dl = dlopen((folder + "/orbimidi.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(dl, nullptr) << dlerror();
        // A gtest ASSERT cannot be used in a constructor. A failed load therefore leaves both
        // pointers null, and each test asserts the one it needs before calling it.
        if (!dl)
            return;
        proc = reinterpret_cast<DRIVERPROC>(dlsym(dl, "DriverProc"));
        mod = reinterpret_cast<MODMESSAGE>(dlsym(dl, "modMessage"));
    }
};

// A packed field by value (the test macros take references).
template <typename T>
T Val(T v)
{
    return v;
}

struct Notice {
    HMIDIOUT handle;
    UINT message;
    DWORD_PTR instance;
    // For MOM_DONE this is the address of the finished MIDIHDR.
    DWORD_PTR p1;
};
// Has no lock: the tests that ask for callbacks use one thread, and the threaded test opens with
// CALLBACK_NULL.
std::vector<Notice> g_notices;

// The signature must stay that of a MIDI output callback: its address travels as a plain number in
// dwCallback, so the compiler cannot check the match.
void Record(HMIDIOUT h, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) { g_notices.push_back({h, message, instance, p1}); }

// Opens `port` as the multimedia layer does; the record, or null with the answer in `rc`.
MidiOutOpenRecord* Open(const Driver& d, UINT port, DWORD& rc, DWORD flags = CALLBACK_FUNCTION,
                        HMIDIOUT handle = reinterpret_cast<HMIDIOUT>(0x77))
{
    // The description lives only during this call, so whatever the driver needs for later
    // notifications has to be in its own record.
    MIDIOPENDESC desc{};
    desc.hMidi = handle;
    desc.dwCallback = reinterpret_cast<DWORD_PTR>(&Record);
    desc.dwInstance = 0x1234;
    // Starts at zero so that an open which hands out no record comes back as null.
    DWORD_PTR instance = 0;
    rc = d.mod(port, MODM_OPEN, reinterpret_cast<DWORD_PTR>(&instance), reinterpret_cast<DWORD_PTR>(&desc), flags);
    return reinterpret_cast<MidiOutOpenRecord*>(instance);
}

TEST(OrbiMidiDriver, DriverProcAnswers)
{
    Driver d(ORBI_DRIVER_DIR);
    ASSERT_NE(d.proc, nullptr);
    // The driver id and handle are zero and null throughout, so the message alone picks the
    // answer. The last row, 0x4000, is none of the messages named above it and expects 0.
    const std::pair<UINT, LRESULT> table[] = {{DRV_LOAD, 1},      {DRV_ENABLE, 1},         {DRV_OPEN, 1},
                                              {DRV_CLOSE, 1},     {DRV_DISABLE, 1},        {DRV_FREE, 1},
                                              {DRV_CONFIGURE, 0}, {DRV_QUERYCONFIGURE, 0}, {DRV_INSTALL, 2},
                                              {DRV_REMOVE, 0},    {0x4000, 0}};
    for (const auto& [message, answer] : table)
        EXPECT_EQ(d.proc(0, nullptr, message, 0, 0), answer) << message;
}

// The 84-byte capabilities, byte for byte, for each port and past the last one; a short
// buffer takes only its bytes.
TEST(OrbiMidiDriver, FourDevicesWithTheirCapabilities)
{
    Driver d(ORBI_DRIVER_DIR);
    ASSERT_NE(d.mod, nullptr);
    EXPECT_EQ(d.mod(0, MODM_GETNUMDEVS, 0, 0, 0), 4u);
    for (UINT port : {0u, 1u, 2u, 3u, 4u, 9u}) {
        // The eight bytes beyond the structure keep the 0xAB fill, which shows whether the driver
        // writes past the size it was given.
        std::uint8_t bytes[84 + 8];
        std::memset(bytes, 0xAB, sizeof bytes);
        ASSERT_EQ(d.mod(port, MODM_GETDEVCAPS, 0, reinterpret_cast<DWORD_PTR>(bytes), 84), MMSYSERR_NOERROR);
        // The fields are little-endian: manufacturer 1, product 10, then the four-byte version
        // 0x0400. The rest starts at zero, so voices, notes and the unused part of the name must
        // be zero too.
        std::uint8_t want[84] = {1, 0, 10, 0, 0x00, 0x04, 0, 0};
        // Ports past the last one still get the capabilities, but with an empty name.
        if (port < 4) {
            const std::string name = "Corvane MidiOut: Port " + std::to_string(port + 1);
            // The name is UTF-16 from byte 8, two bytes a character with the high one zero. The
            // port digit is character 22, so it lands at 8 + 2 * 22 = byte 52.
            for (std::size_t i = 0; i < name.size(); ++i)
                want[8 + 2 * i] = static_cast<std::uint8_t>(name[i]);
        }
        want[72] = 1;  // technology: MIDI port
        want[78] = want[79] = 0xFF;  // channel mask
        want[80] = 7;  // support
        EXPECT_EQ(std::memcmp(bytes, want, 84), 0) << "port " << port;
        for (std::size_t i = 84; i < sizeof bytes; ++i)
            ASSERT_EQ(bytes[i], 0xAB) << "written past the size, port " << port;
    }
    MIDIOUTCAPSW caps{};
    ASSERT_EQ(d.mod(2, MODM_GETDEVCAPS, 0, reinterpret_cast<DWORD_PTR>(&caps), sizeof caps), MMSYSERR_NOERROR);
    // 23 is the length of the name without its terminator.
    std::u16string name(caps.szPname, caps.szPname + 23);
    EXPECT_EQ(name, u"Corvane MidiOut: Port 3");
    std::uint8_t shortBuffer[12];
    std::memset(shortBuffer, 0xAB, sizeof shortBuffer);
    // Ten bytes cover the eight before the name and its first character, so byte 8 holds 'C' and
    // byte 10 keeps its fill.
    ASSERT_EQ(d.mod(0, MODM_GETDEVCAPS, 0, reinterpret_cast<DWORD_PTR>(shortBuffer), 10), MMSYSERR_NOERROR);
    EXPECT_EQ(shortBuffer[8], 'C');
    EXPECT_EQ(shortBuffer[10], 0xAB) << "at most the size given";
}

TEST(OrbiMidiDriver, MessagesOutsideTheTableOrItsPortsAreNotSupported)
{
    Driver d(ORBI_DRIVER_DIR);
    ASSERT_NE(d.mod, nullptr);
    DWORD rc = 0;
    MidiOutOpenRecord* r = Open(d, 1, rc, CALLBACK_NULL);
    ASSERT_EQ(rc, MMSYSERR_NOERROR);
    const auto instance = reinterpret_cast<DWORD_PTR>(r);
    // The record is a valid one of port 1, so it is the port number that is refused. The
    // MODM_CLOSE in this list must not release the record, as the calls below still use it.
    for (UINT message : {MODM_OPEN, MODM_CLOSE, MODM_DATA, MODM_LONGDATA, MODM_RESET, MODM_SETVOLUME})
        EXPECT_EQ(d.mod(4, message, instance, 0x403C90, 0), MMSYSERR_NOTSUPPORTED) << message;
    // In the Windows driver model this answer to prepare and unprepare leaves the work on the
    // header to the multimedia layer.
    for (UINT message : {MODM_PREPARE, MODM_UNPREPARE, 14u, 0x4000u})
        EXPECT_EQ(d.mod(1, message, instance, 0, 0), MMSYSERR_NOTSUPPORTED) << message;
    // MODM_GETVOLUME is given no address for its result here and must still succeed.
    for (UINT message : {MODM_RESET, MODM_GETVOLUME, MODM_SETVOLUME, MODM_CACHEPATCHES, MODM_CACHEDRUMPATCHES})
        EXPECT_EQ(d.mod(1, message, instance, 0, 0), MMSYSERR_NOERROR) << message;
    EXPECT_EQ(d.mod(1, MODM_OPEN, 0, 0, 0), MMSYSERR_INVALPARAM) << "no open description";
    EXPECT_EQ(d.mod(1, MODM_CLOSE, instance, 0, 0), MMSYSERR_NOERROR);
}

// No engine for this process: the device opens, takes everything and says nothing to it; the
// record holds what the open gave it.
TEST(OrbiMidiDriver, WithoutAnEngineADeviceOpensAndSwallowsWhatItIsGiven)
{
    Driver d(ORBI_DRIVER_DIR);
    ASSERT_NE(d.mod, nullptr);
    g_notices.clear();
    DWORD rc = 1;
    MidiOutOpenRecord* a = Open(d, 0, rc);
    ASSERT_EQ(rc, MMSYSERR_NOERROR);
    ASSERT_NE(a, nullptr);
    // The first open of port 0 is still in place: a second one must succeed beside it.
    MidiOutOpenRecord* b = Open(d, 0, rc, CALLBACK_NULL, reinterpret_cast<HMIDIOUT>(0x78));
    ASSERT_EQ(rc, MMSYSERR_NOERROR);
    EXPECT_NE(a, b) << "each open has its record";
    MidiOutOpenRecord ra;
    // Copies the packed record out, so that its fields can be read through Val.
    std::memcpy(&ra, a, sizeof ra);
    EXPECT_EQ(Val(ra.kind), 4u);
    EXPECT_EQ(Val(ra.callback), reinterpret_cast<DWORD_PTR>(&Record));
    EXPECT_EQ(Val(ra.instance), 0x1234u);
    EXPECT_EQ(Val(ra.handle), reinterpret_cast<HMIDIOUT>(0x77));
    EXPECT_EQ(Val(ra.flags), CALLBACK_FUNCTION);
    // Null link functions mark a record that found no engine; data sent with it is accepted and
    // goes nowhere.
    EXPECT_EQ(Val(ra.open), nullptr);
    EXPECT_EQ(Val(ra.close), nullptr);
    EXPECT_EQ(Val(ra.send), nullptr);
    for (std::uint8_t byte : ra.reserved)
        ASSERT_EQ(byte, 0);
    ASSERT_EQ(g_notices.size(), 1u) << "the open of b had no callback kind";
    EXPECT_EQ(g_notices[0].message, MOM_OPEN);
    EXPECT_EQ(g_notices[0].handle, reinterpret_cast<HMIDIOUT>(0x77));
    EXPECT_EQ(g_notices[0].instance, 0x1234u);

    const auto ia = reinterpret_cast<DWORD_PTR>(a);
    EXPECT_EQ(d.mod(0, MODM_DATA, ia, 0x403C90, 0), MMSYSERR_NOERROR);
    char sysex[] = {'\xF0', 0x7E, 0x7F, 0x09, 0x01, '\xF7'};
    MIDIHDR header{};
    header.lpData = sysex;
    header.dwBufferLength = sizeof sysex;
    // A header without MHDR_PREPARED is refused before anything is marked, so its flags stay 0.
    EXPECT_EQ(d.mod(0, MODM_LONGDATA, ia, reinterpret_cast<DWORD_PTR>(&header), sizeof header), MIDIERR_UNPREPARED);
    EXPECT_EQ(header.dwFlags, 0u);
    // The test sets the flag itself, because it bypasses the layer and the driver does not support
    // MODM_PREPARE.
    header.dwFlags = MHDR_PREPARED;
    EXPECT_EQ(d.mod(0, MODM_LONGDATA, ia, reinterpret_cast<DWORD_PTR>(&header), sizeof header), MMSYSERR_NOERROR);
    // The message is finished within the call: MHDR_DONE is added on return and the prepared flag
    // is kept.
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED | MHDR_DONE);
    EXPECT_EQ(d.mod(0, MODM_CLOSE, ia, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(d.mod(0, MODM_CLOSE, reinterpret_cast<DWORD_PTR>(b), 0, 0), MMSYSERR_NOERROR);
    // Open, done and close of a make three; b was opened with CALLBACK_NULL and adds none.
    ASSERT_EQ(g_notices.size(), 3u);
    EXPECT_EQ(g_notices[1].message, MOM_DONE);
    EXPECT_EQ(g_notices[1].p1, reinterpret_cast<DWORD_PTR>(&header));
    EXPECT_EQ(g_notices[2].message, MOM_CLOSE);
    EXPECT_EQ(g_notices[2].handle, reinterpret_cast<HMIDIOUT>(0x77));
}

// --- With the stand-in link library -------------------------------------------------------------

const std::string kFakeLink = std::string(FAKE_LINK_DIR) + "/rivlink32.so";

bool LinkLoaded()
{
    // RTLD_NOLOAD finds the library only if it is already in the process, so asking does not load
    // it. A successful call takes a reference, which the dlclose gives back.
    void* dl = dlopen(kFakeLink.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (dl)
        dlclose(dl);
    return dl != nullptr;
}

FakeLink* Link()
{
    void* dl = dlopen(kFakeLink.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!dl)
        return nullptr;
    auto* link = reinterpret_cast<FakeLinkFn>(dlsym(dl, "FakeLinkState"))();
    // Drops only the reference taken above; the returned pointer is good for as long as the
    // library stays mapped.
    dlclose(dl);
    return link;
}

// A fresh record of calls where an earlier test of this process loaded the link.
void ResetLink()
{
    if (FakeLink* link = Link()) {
        std::lock_guard g(link->lock);
        // loadedCalls is left alone: the one test that compares it runs in a fresh process.
        link->openAnswer = 0;
        link->opens.clear();
        link->closes.clear();
        link->sends.clear();
    }
}

// Without the engine the library is freed again and asked anew at the next open; once it
// finds the engine it is kept, and later opens only use it.
TEST(OrbiMidiDriver, TheLinkLibraryIsKeptOnlyWhileItFindsTheEngine)
{
    // A loaded link stays for the life of its process: the case needs one that never loaded it.
    if (!orbi::testing::InCaseOfItsOwn()) {
        EXPECT_TRUE(orbi::testing::RunCaseInItsOwnProcess());
        return;
    }
    Driver d(FAKE_LINK_DIR);
    ASSERT_NE(d.mod, nullptr);
    // Loading the driver does not load the link; that waits for the first open.
    ASSERT_FALSE(LinkLoaded());
    setenv(kFakeLinkAbsent, "1", 1);
    DWORD rc = 1;
    for (unsigned i = 0; i < 2; ++i) {
        MidiOutOpenRecord* silent = Open(d, 1, rc, CALLBACK_NULL);
        ASSERT_EQ(rc, MMSYSERR_NOERROR);
        EXPECT_EQ(Val(silent->open), nullptr);
        EXPECT_EQ(Val(silent->send), nullptr);
        EXPECT_EQ(d.mod(1, MODM_DATA, reinterpret_cast<DWORD_PTR>(silent), 0x403C90, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(d.mod(1, MODM_CLOSE, reinterpret_cast<DWORD_PTR>(silent), 0, 0), MMSYSERR_NOERROR);
    }
    FakeLink* link = Link();  // mapped still: the library's state lives as long as the process
    ASSERT_NE(link, nullptr);
    {
        // The lock has to end with this block: the link's functions take the same mutex, so
        // holding it into the next open would deadlock.
        std::lock_guard g(link->lock);
        EXPECT_EQ(link->loadedCalls, 2u) << "asked again at each open";
        EXPECT_TRUE(link->opens.empty() && link->sends.empty() && link->closes.empty());
    }

    unsetenv(kFakeLinkAbsent);
    MidiOutOpenRecord* r = Open(d, 1, rc, CALLBACK_NULL);
    ASSERT_EQ(rc, MMSYSERR_NOERROR);
    EXPECT_NE(Val(r->send), nullptr);
    EXPECT_EQ(d.mod(1, MODM_DATA, reinterpret_cast<DWORD_PTR>(r), 0x403C91, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(d.mod(1, MODM_CLOSE, reinterpret_cast<DWORD_PTR>(r), 0, 0), MMSYSERR_NOERROR);
    setenv(kFakeLinkAbsent, "1", 1);  // kept: not asked again
    r = Open(d, 0, rc, CALLBACK_NULL);
    unsetenv(kFakeLinkAbsent);
    ASSERT_EQ(rc, MMSYSERR_NOERROR);
    // With the variable set, asking again would have answered 0 and given a silent record, so a
    // send function here shows that the kept link was used.
    EXPECT_NE(Val(r->send), nullptr);
    EXPECT_EQ(d.mod(0, MODM_CLOSE, reinterpret_cast<DWORD_PTR>(r), 0, 0), MMSYSERR_NOERROR);
    std::lock_guard g(link->lock);
    EXPECT_EQ(link->loadedCalls, 3u);
    // An open carries the port in the top byte and the cap 0xA0 below it, so port 1 gives
    // 0x010000A0. Sends and closes carry the plain port number. The two silent opens left no
    // entry.
    EXPECT_EQ(link->opens, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x010000A0, 4}, {0x000000A0, 4}}));
    EXPECT_EQ(link->sends, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 0x403C91}}));
    EXPECT_EQ(link->closes, (std::vector<std::uint32_t>{1, 0}));
}

TEST(OrbiMidiDriver, AnEngineRefusalAnswersErrorAndLeavesNothingOpen)
{
    Driver d(FAKE_LINK_DIR);
    ASSERT_NE(d.mod, nullptr);
    ResetLink();
    g_notices.clear();
    DWORD rc = 0;
    // Link() returns null until an open has loaded the library, so this must come before the
    // refusal is set up.
    MidiOutOpenRecord* ok = Open(d, 3, rc, CALLBACK_NULL);  // loads the link
    ASSERT_EQ(rc, MMSYSERR_NOERROR);
    FakeLink* link = Link();
    ASSERT_NE(link, nullptr);
    {
        std::lock_guard g(link->lock);
        // Stays in force after this test; the next test that calls ResetLink puts it back to 0.
        link->openAnswer = 0x15;
    }
    MIDIOPENDESC desc{};
    desc.dwCallback = reinterpret_cast<DWORD_PTR>(&Record);
    // Calls the driver directly instead of through Open, because a nonzero start value shows
    // whether a refused open wrote to the slot.
    DWORD_PTR slot = 0x5A5A;
    EXPECT_EQ(d.mod(2, MODM_OPEN, reinterpret_cast<DWORD_PTR>(&slot), reinterpret_cast<DWORD_PTR>(&desc), CALLBACK_FUNCTION),
              MMSYSERR_ERROR);
    EXPECT_EQ(slot, 0x5A5Au) << "no record handed out";
    EXPECT_TRUE(g_notices.empty()) << "no open notification";
    EXPECT_EQ(d.mod(3, MODM_CLOSE, reinterpret_cast<DWORD_PTR>(ok), 0, 0), MMSYSERR_NOERROR);
    std::lock_guard g(link->lock);
    EXPECT_EQ(link->opens, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x030000A0, 4}, {0x020000A0, 4}}));
    EXPECT_EQ(link->closes, std::vector<std::uint32_t>{3}) << "the refused port is not closed";
}

// Opens, sends and closes on many threads at once: each open meets its close, each message
// its port, and the shared link stays loaded throughout.
TEST(OrbiMidiDriver, ThreadsOpenSendAndCloseAtOnce)
{
    Driver d(FAKE_LINK_DIR);
    ASSERT_NE(d.mod, nullptr);
    ResetLink();
    constexpr unsigned kThreads = 8, kRounds = 200;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed; the counts are checked after
    // the joins.
    std::vector<unsigned> failures(kThreads, 0);
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (unsigned i = 0; i < kRounds; ++i) {
                DWORD rc = 1;
                MidiOutOpenRecord* r = Open(d, t % 4, rc, CALLBACK_NULL);
                if (rc != MMSYSERR_NOERROR || !r || !r->send) {
                    ++failures[t];
                    continue;
                }
                // The low four bits carry the thread number. Thread 5 in round 130 sends 0x010295
                // on port 1: status 0x95, note 130 % 128 = 2, velocity 1.
                d.mod(t % 4, MODM_DATA, reinterpret_cast<DWORD_PTR>(r), 0x90 | t | (i % 128) << 8 | 1 << 16, 0);
                d.mod(t % 4, MODM_CLOSE, reinterpret_cast<DWORD_PTR>(r), 0, 0);
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (unsigned t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0u) << "thread " << t;
    FakeLink* link = Link();
    ASSERT_NE(link, nullptr);
    std::lock_guard g(link->lock);
    // The order of calls across threads is not fixed, so totals are compared: 8 * 200 = 1600 of
    // each.
    EXPECT_EQ(link->opens.size(), kThreads * kRounds);
    EXPECT_EQ(link->closes.size(), kThreads * kRounds);
    ASSERT_EQ(link->sends.size(), kThreads * kRounds);
    // Recovers the sender from the status: a message of thread 5 must have gone to port 5 % 4 = 1.
    for (const auto& [port, message] : link->sends)
        ASSERT_EQ(port, (message & 0x0F) % 4);
}

}  // namespace

namespace {

// Through the multimedia layer: the four devices, listed by the driver module of the
// program's folder, with their names and capabilities.
TEST(OrbiMidiDevices, TheLayerListsTheFourPortsInOrder)
{
    orbi::midi::SetMidiDriverModules(ORBI_DRIVER_DIR, {"orbimidi"});
    const UINT n = midiOutGetNumDevs();
    // n stands for not found. The position is searched for, since other devices may be listed
    // before the driver's.
    UINT first = n;
    for (UINT i = 0; i < n && first == n; ++i) {
        MIDIOUTCAPS caps{};
        if (midiOutGetDevCaps(i, &caps, sizeof caps) == MMSYSERR_NOERROR && std::string(caps.szPname) == "Corvane MidiOut: Port 1")
            first = i;
    }
    // Also fails when the name was not found, since n + 4 is greater than n.
    ASSERT_LE(first + 4, n);
    for (UINT p = 0; p < 4; ++p) {
        MIDIOUTCAPS caps{};
        ASSERT_EQ(midiOutGetDevCaps(first + p, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_EQ(std::string(caps.szPname), "Corvane MidiOut: Port " + std::to_string(p + 1));
        EXPECT_EQ(caps.wMid, 1);
        EXPECT_EQ(caps.wPid, 10);
        EXPECT_EQ(caps.vDriverVersion, 0x0400u);
        EXPECT_EQ(caps.wTechnology, MOD_MIDIPORT);
        EXPECT_EQ(caps.wChannelMask, 0xFFFF);
        EXPECT_EQ(caps.dwSupport, 7u);
    }
}

}  // namespace
