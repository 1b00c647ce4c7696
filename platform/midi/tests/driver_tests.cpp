// Installable output drivers: a scripted driver module loaded by name, its devices listed
// after the sequencer's and before the virtual ones, called as the multimedia system calls
// such drivers; and long messages and callbacks of the devices the layer notifies for.
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "platform/midi/midi.h"
#include "platform/midi/tests/midi_test_util.h"
#include "platform/midi/tests/script_driver.h"
#include "platform/registry/registry.h"
#include "testing/build_paths.h"

namespace {

using namespace orbi::midi;
using namespace orbi::midi::testing;


// Checks the output side of the MIDI layer from both ends: what a scripted driver was called with,
// and what the client was told. A fixture has the layer load that driver and then reads the
// driver's own record of its calls, while a callback collects the notifications for a handle. The
// tests open a handle, send through it and compare the two records, so the order of calls matters.
// The last two tests do without the fixture: one uses a virtual device, the other lets the
// registry choose the modules.
struct Notice {
    HMIDIOUT handle;
    UINT message;
    DWORD_PTR instance;
    DWORD_PTR p1;
};

// Client side of a handle: Callback and Self() go to midiOutOpen together, and the instance value
// leads each notification back to this object. The handle keeps a raw address, so the object has
// to outlive it.
struct Notices {
    std::mutex lock;
    std::vector<Notice> list;

    static void Callback(HMIDIOUT h, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR)
    {
        auto* self = reinterpret_cast<Notices*>(instance);
        std::lock_guard g(self->lock);
        self->list.push_back({h, message, instance, p1});
    }
    std::vector<UINT> Messages()
    {
        std::lock_guard g(lock);
        std::vector<UINT> out;
        for (const Notice& n : list)
            out.push_back(n.message);
        return out;
    }
    DWORD_PTR Self() const { return reinterpret_cast<DWORD_PTR>(this); }
};

// Gives each test the loaded script driver with an empty call record. The record lives inside the
// module and is shared by all tests of the process.
class Drivers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The script driver stands second, so it is loaded only if the layer gets past the first
        // name.
        SetMidiDriverModules(MIDI_SCRIPT_DRIVER_DIR, {"missing_driver", kScriptDriverName});
        midiOutGetNumDevs();  // loads the module
        // RTLD_NOLOAD finds a library only if it is already in the process, so a null here means
        // the listing above did not load the module.
        void* dl = dlopen((std::string(MIDI_SCRIPT_DRIVER_DIR) + "/" + kScriptDriverName + ".so").c_str(),
                          RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(dl, nullptr);
        state = reinterpret_cast<ScriptStateFn>(dlsym(dl, "ScriptDriverState"))();
        // Gives back just the reference taken by dlopen above. The layer's own reference keeps the
        // module mapped, and with it the memory that state points to.
        dlclose(dl);
        std::lock_guard g(state->lock);
        // driverMessages is left out of the clearing: the load happens once per process, and the
        // test of the load sequence still has to find it.
        state->calls.clear();
        state->opens.clear();
        state->data.clear();
        // A test may end with a refusal still set, as the one for a refused open does, and it
        // would spoil the next test's open.
        state->openAnswer = state->closeAnswer = MMSYSERR_NOERROR;
    }
    void TearDown() override { RemoveVirtualMidiDevices(); }

    std::vector<ScriptCall> Calls()
    {
        std::lock_guard g(state->lock);
        return state->calls;
    }

    ScriptDriver* state = nullptr;
};

TEST_F(Drivers, AModuleIsLoadedOnceAndItsDevicesComeBeforeVirtualOnesWithTheDriversCaps)
{
    AddVirtualMidiOut("Virtual Last");
    const UINT n = midiOutGetNumDevs();
    // Two script devices and the virtual one; a machine with a sequencer may list more ahead of
    // them.
    ASSERT_GE(n, 3u);
    const UINT a = OutputId(kScriptName0), b = OutputId(kScriptName1);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(OutputId("Virtual Last"), n - 1) << "virtual devices come last";
    {
        std::lock_guard g(state->lock);
        EXPECT_EQ(state->driverMessages, (std::vector<UINT>{DRV_LOAD, DRV_ENABLE, DRV_OPEN}))
            << "loaded once for all listings";
    }
    // The expected values all differ from one another, so a field filled from the wrong source
    // shows up.
    MIDIOUTCAPS caps{};
    ASSERT_EQ(midiOutGetDevCaps(b, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_STREQ(caps.szPname, kScriptName1) << "UTF-16 with a surrogate pair, as UTF-8";
    EXPECT_EQ(caps.wMid, 0x55);
    EXPECT_EQ(caps.wPid, 0x67);
    EXPECT_EQ(caps.vDriverVersion, 0x0203u);
    EXPECT_EQ(caps.wTechnology, MOD_SYNTH);
    EXPECT_EQ(caps.wVoices, 24);
    EXPECT_EQ(caps.wNotes, 48);
    EXPECT_EQ(caps.wChannelMask, 0x00FF);
    EXPECT_EQ(caps.dwSupport, 5u);
}

// Follows one handle through open, short data, reset, long data, a refused close and the real one.
// The driver's record and the client's notices are compared in full, so an extra call or a doubled
// notice fails as well.
TEST_F(Drivers, AnOpenDeviceIsCalledWithTheDriversInstanceAndNotifiesTheClientItself)
{
    Notices notices;
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, OutputId(kScriptName0), reinterpret_cast<DWORD_PTR>(&Notices::Callback), notices.Self(),
                          CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(state->opens.size(), 1u);
    const ScriptOpen open = state->opens[0];
    EXPECT_EQ(open.handle, h) << "the driver knows the client's handle";
    EXPECT_EQ(open.callback, reinterpret_cast<DWORD_PTR>(&Notices::Callback));
    EXPECT_EQ(open.instance, notices.Self());
    EXPECT_EQ(open.flags, CALLBACK_FUNCTION);
    // Exactly one notice: had the layer sent its own beside the driver's, there would be two.
    ASSERT_EQ(notices.Messages(), std::vector<UINT>{MOM_OPEN});
    EXPECT_EQ(notices.list[0].handle, h);
    // The slot the layer passed at open lived only during the call: what the driver stored is
    // what every later call must bring back.
    const DWORD_PTR instance = open.stored;
    ASSERT_NE(instance, 0u);

    // Status 0x90, note 0x3C, velocity 0x64, lowest byte first. The next message starts with 0x40,
    // which is below 0x80 and so no status; the layer shifts it up a byte and puts 0x90 below,
    // giving 0x004090.
    EXPECT_EQ(midiOutShortMsg(h, 0x643C90), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(h, 0x0040), MMSYSERR_NOERROR);  // running status resolved by the layer
    EXPECT_EQ(midiOutReset(h), MMSYSERR_NOERROR);
    {
        std::lock_guard g(state->lock);
        EXPECT_EQ(state->data, (std::vector<std::pair<DWORD_PTR, DWORD>>{{instance, 0x643C90}, {instance, 0x004090}}))
            << "a driver's reset is its own: no notes off from the layer";
    }

    // Long data: the driver does not prepare, so the layer does; the driver completes it.
    char bytes[] = {'\xF0', 0x7E, 0x7F, 0x09, 0x01, '\xF7'};
    MIDIHDR header{};
    header.lpData = bytes;
    header.dwBufferLength = sizeof bytes;
    // This refusal and the next come from the layer itself: the driver's record below holds a
    // single MODM_LONGDATA and a single MODM_PREPARE, those of the calls that succeed.
    EXPECT_EQ(midiOutLongMsg(h, &header, sizeof header), MIDIERR_UNPREPARED);
    EXPECT_EQ(midiOutPrepareHeader(h, &header, sizeof header - 1), MMSYSERR_INVALPARAM);
    ASSERT_EQ(midiOutPrepareHeader(h, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED);
    ASSERT_EQ(midiOutLongMsg(h, &header, sizeof header), MMSYSERR_NOERROR);
    // The done flag is already set when the call returns, and the prepared flag stays until the
    // header is unprepared.
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED | MHDR_DONE);
    ASSERT_EQ(midiOutUnprepareHeader(h, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags, MHDR_DONE);
    std::vector<UINT> driverSaw;
    for (const ScriptCall& c : Calls()) {
        driverSaw.push_back(c.message);
        // The open call is left out because its instance argument is the slot to be filled, not
        // yet the stored value.
        if (c.message != MODM_OPEN) {
            EXPECT_EQ(c.instance, instance);
        }
    }
    EXPECT_EQ(driverSaw, (std::vector<UINT>{MODM_OPEN, MODM_DATA, MODM_DATA, MODM_RESET, MODM_PREPARE, MODM_LONGDATA,
                                            MODM_UNPREPARE}));

    // A driver that still holds long data refuses to close: the handle stays usable.
    state->closeAnswer = MIDIERR_STILLPLAYING;
    // The refused close must not send MOM_CLOSE either; the list of notices at the end has room
    // for one.
    EXPECT_EQ(midiOutClose(h), MIDIERR_STILLPLAYING);
    EXPECT_EQ(midiOutShortMsg(h, 0x003C80), MMSYSERR_NOERROR);
    state->closeAnswer = MMSYSERR_NOERROR;
    ASSERT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(h, 0x003C80), MMSYSERR_INVALHANDLE);
    const std::vector<UINT> told = notices.Messages();
    EXPECT_EQ(told, (std::vector<UINT>{MOM_OPEN, MOM_DONE, MOM_CLOSE})) << "each once, from the driver";
    // MOM_DONE carries the header's address, by which a client tells which of its buffers is
    // finished.
    EXPECT_EQ(notices.list[1].p1, reinterpret_cast<DWORD_PTR>(&header));
}

TEST_F(Drivers, ARefusedOpenGivesTheDriversAnswerAndNoHandle)
{
    state->openAnswer = MMSYSERR_ALLOCATED;
    // Starts as a non-null value, so the null expected below proves that a failed open writes the
    // handle.
    HMIDIOUT h = reinterpret_cast<HMIDIOUT>(1);
    EXPECT_EQ(midiOutOpen(&h, OutputId(kScriptName1), 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(state->opens.empty());
}

// Several threads, each with a handle of its own on the same device, at once: every message
// reaches the driver with its handle's instance, in order.
TEST_F(Drivers, HandlesOnSeveralThreadsEachKeepTheirOrder)
{
    constexpr unsigned kThreads = 8, kMessages = 2000;
    const UINT id = OutputId(kScriptName0);
    // Sized in advance: each thread writes its own element, and the vector does not grow while
    // they run.
    std::vector<HMIDIOUT> handles(kThreads);
    std::vector<std::thread> threads;
    // The thread number t is captured by value, since the loop goes on changing it; it also serves
    // as the MIDI channel.
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // A failed open is not reported here. It shows later as a missing channel in the count
            // of byChannel.
            if (midiOutOpen(&handles[t], id, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
                return;
            // The counter is spread over both data bytes, so each message of a thread is distinct
            // and a lost or swapped one is noticed. For t = 3 and i = 1999 the note is 79 and the
            // velocity 15 + 1 = 16, giving 0x104F93.
            for (DWORD i = 0; i < kMessages; ++i)
                midiOutShortMsg(handles[t], 0x90 | t | (i % 128) << 8 | (i / 128 + 1) << 16);
            midiOutClose(handles[t]);
        });
    for (std::thread& t : threads)
        t.join();
    // Each thread played on its own channel; an instance may be reused after a close.
    std::map<DWORD, std::vector<std::pair<DWORD_PTR, DWORD>>> byChannel;
    {
        std::lock_guard g(state->lock);
        // The driver's record interleaves the threads, but appending in record order keeps the
        // order within each channel.
        for (const auto& [instance, message] : state->data)
            byChannel[message & 0x0F].emplace_back(instance, message);
    }
    ASSERT_EQ(byChannel.size(), kThreads);
    for (const auto& [channel, messages] : byChannel) {
        ASSERT_EQ(messages.size(), kMessages);
        for (DWORD i = 0; i < kMessages; ++i) {
            ASSERT_EQ(messages[i].first, messages[0].first) << "one handle, one instance";
            ASSERT_EQ(messages[i].second, 0x90 | channel | (i % 128) << 8 | (i / 128 + 1) << 16) << i;
        }
    }
}

TEST(LongMessages, ADeviceTheLayerNotifiesForTakesTheBytesAndIsToldDone)
{
    auto device = AddVirtualMidiOut("Long Out");
    Notices notices;
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, OutputId("Long Out"), reinterpret_cast<DWORD_PTR>(&Notices::Callback), notices.Self(),
                          CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    char bytes[] = {'\xF0', 0x43, 0x10, 0x4C, '\xF7', 0x55};  // the last byte lies past the length
    MIDIHDR header{};
    header.lpData = bytes;
    header.dwBufferLength = 5;
    ASSERT_EQ(midiOutPrepareHeader(h, &header, sizeof header), MMSYSERR_NOERROR);
    // Sets the flag by hand to imitate a buffer still being played. Sending and unpreparing must
    // both refuse it, and the single message found in the device below shows that the refused send
    // delivered nothing.
    header.dwFlags |= MHDR_INQUEUE;
    EXPECT_EQ(midiOutLongMsg(h, &header, sizeof header), MIDIERR_STILLPLAYING);
    EXPECT_EQ(midiOutUnprepareHeader(h, &header, sizeof header), MIDIERR_STILLPLAYING);
    header.dwFlags &= ~MHDR_INQUEUE;
    ASSERT_EQ(midiOutLongMsg(h, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_TRUE(header.dwFlags & MHDR_DONE);
    EXPECT_EQ(device->longMessages(), (std::vector<std::vector<std::uint8_t>>{{0xF0, 0x43, 0x10, 0x4C, 0xF7}}));
    MIDIHDR empty{};
    EXPECT_EQ(midiOutPrepareHeader(h, &empty, sizeof empty), MMSYSERR_INVALPARAM) << "no data";
    ASSERT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(notices.Messages(), (std::vector<UINT>{MOM_OPEN, MOM_DONE, MOM_CLOSE}));
    EXPECT_EQ(notices.list[1].p1, reinterpret_cast<DWORD_PTR>(&header));
    // No fixture clears the virtual devices here, so the test does it.
    RemoveVirtualMidiDevices();
}

// The driver list in the registry names the modules; without it the default stays.
TEST(DriverList, TheRegistryKeyNamesExactlyTheDriversLoaded)
{
    namespace fs = std::filesystem;
    const std::string folder = orbi::PathJoin(orbi::HomeDirectory(), "drivers");
    fs::create_directories(folder);
    const std::string script = std::string(MIDI_SCRIPT_DRIVER_DIR) + "/" + kScriptDriverName + ".so";
    // Real copies are needed, not links: the loader recognizes a library by its file, so two links
    // to one file would count as a single module.
    for (const char* name : {"orbimidi.so", "second.so"})
        fs::copy_file(script, folder + "/" + name, fs::copy_options::overwrite_existing);
    // Asks whether the module is in the process without loading it; the reference gained by asking
    // is returned at once.
    const auto loaded = [&](const char* name) {
        void* dl = dlopen((folder + "/" + name).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (dl)
            dlclose(dl);
        return dl != nullptr;
    };
    // Each loaded copy contributes one device of this name, so the result is the number of script
    // modules in use.
    const auto scriptDevices = [] {
        UINT n = 0;
        for (UINT i = 0, count = midiOutGetNumDevs(); i < count; ++i) {
            MIDIOUTCAPS caps{};
            if (midiOutGetDevCaps(i, &caps, sizeof caps) == MMSYSERR_NOERROR && std::string(caps.szPname) == kScriptName0)
                ++n;
        }
        return n;
    };

    EXPECT_EQ(MidiDriverNames(), std::vector<std::string>{"orbimidi"}) << "no key: the default";
    const std::string key = kMidiDriverListKey;
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_LOCAL_MACHINE, key, "wave", "other.dll"));
    EXPECT_TRUE(MidiDriverNames().empty()) << "the key without midi values names no driver";
    // Written out of order on purpose: the result follows the number in the value name, not the
    // order of writing. The case of "MIDI3" does not matter, and the extension of "second.DLL" is
    // dropped. The entries left out are midi2, whose data is a path, midix, which has no number,
    // and midi4, which is not a string.
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_LOCAL_MACHINE, key, "MIDI3", "second.DLL"));
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_LOCAL_MACHINE, key, "midi1", "third"));
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_LOCAL_MACHINE, key, "midi2", "/elsewhere/orbimidi.so"));
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_LOCAL_MACHINE, key, "midix", "orbimidi.dll"));
    ASSERT_TRUE(orbi::reg::WriteDword(HKEY_LOCAL_MACHINE, key, "midi4", 7));
    EXPECT_EQ(MidiDriverNames(), (std::vector<std::string>{"third", "second"}));

    SetMidiDriverFolder(folder);
    EXPECT_EQ(scriptDevices(), 1u) << "only second.so is there to load";
    EXPECT_TRUE(loaded("second.so"));
    EXPECT_FALSE(loaded("orbimidi.so"));

    // The value without a number comes ahead of midi1. Its .dll name leads to orbimidi.so in the
    // driver folder.
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_LOCAL_MACHINE, key, "midi", "orbimidi.dll"));
    EXPECT_EQ(MidiDriverNames(), (std::vector<std::string>{"orbimidi", "third", "second"}));
    EXPECT_EQ(scriptDevices(), 2u) << "read again at each listing";
    EXPECT_TRUE(loaded("orbimidi.so"));

    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", 0, KEY_ALL_ACCESS, &software), ERROR_SUCCESS);
    // Removes the driver list along with everything else under this branch, which brings back the
    // default name; the second copy then drops out of the listing.
    ASSERT_EQ(RegDeleteTree(software, "Microsoft"), ERROR_SUCCESS);
    RegCloseKey(software);
    EXPECT_EQ(MidiDriverNames(), std::vector<std::string>{"orbimidi"});
    EXPECT_EQ(scriptDevices(), 1u);
    SetMidiDriverFolder(orbi::ModuleDirectory());  // as at the start: no module there
}

}  // namespace
