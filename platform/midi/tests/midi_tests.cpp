// MIDI devices: the midiIn*/midiOut* layer on virtual devices, and the ALSA sequencer
// backend (with and without a sequencer device).
#include "platform/midi/midi.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <cstring>
#include <poll.h>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/midi/tests/midi_test_util.h"
#include "testing/child.h"

namespace {

using namespace std::chrono_literals;
using orbi::midi::AddVirtualMidiIn;
using orbi::midi::AddVirtualMidiOut;

// Drives the midiIn and midiOut calls against devices the tests control. For inputs, a virtual
// device sends a message and a recorder collects what the client's callback receives; for outputs,
// the client sends and the device's own list is read back. Delivery to an input may run beside the
// test, so the tests wait for it before they change the handle's state or count the calls. Of the
// two sequencer tests at the end, one needs a machine with a sequencer and the other a machine
// without, and each skips itself where it does not apply.
constexpr auto kWait = 10s;

// Looks only for the device node, not whether it can be opened.
bool HaveSequencer() { return access("/dev/snd/seq", F_OK) == 0; }

// Gives the first input whose listed name matches exactly, or 0xFFFF, which midiInOpen refuses as
// a bad device id. A name the layer had to shorten is not found by its full form.
UINT InputId(const std::string& name)
{
    const UINT n = midiInGetNumDevs();
    for (UINT i = 0; i < n; ++i) {
        MIDIINCAPS caps{};
        if (midiInGetDevCaps(i, &caps, sizeof caps) == MMSYSERR_NOERROR && name == caps.szPname)
            return i;
    }
    return 0xFFFF;
}

using orbi::midi::testing::OutputId;

struct Recorded {
    HMIDIIN handle;
    UINT message;
    DWORD_PTR p1;
    DWORD_PTR p2;
};

// Client side of an input handle: the address of the object is passed as the instance value at
// open, so it has to live until the handle is closed. The lock lets a test read the calls while
// messages are still coming in.
struct Recorder {
    std::mutex lock;
    std::vector<Recorded> calls;
    std::thread::id callerThread;

    static void Callback(HMIDIIN h, UINT message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2)
    {
        auto* self = reinterpret_cast<Recorder*>(instance);
        std::lock_guard g(self->lock);
        self->calls.push_back({h, message, p1, p2});
    }
    std::vector<Recorded> Snapshot()
    {
        std::lock_guard g(lock);
        return calls;
    }
    // Goes through Snapshot() instead of taking the lock itself: std::mutex cannot be locked twice
    // by one thread, and the copy lets callbacks go on during the filtering.
    std::vector<DWORD> Data()
    {
        std::vector<DWORD> out;
        for (const Recorded& r : Snapshot())
            if (r.message == MIM_DATA)
                out.push_back(static_cast<DWORD>(r.p1));
        return out;
    }
};

// Removes the virtual devices after each test, even a failed one, so that they do not shift the
// ids or counts of the next.
class MidiDevices : public ::testing::Test {
protected:
    void TearDown() override { orbi::midi::RemoveVirtualMidiDevices(); }
};

// Messages are sent before start, between start and stop, and after stop; only the middle hundred
// may reach the callback, framed by MIM_OPEN and MIM_CLOSE.
TEST_F(MidiDevices, AnInputDeliversOnlyWhileStartedInOrderAndEndsWithClose)
{
    auto device = AddVirtualMidiIn("Keys:Port A");
    const UINT id = InputId("Keys:Port A");
    ASSERT_NE(id, 0xFFFFu);
    Recorder rec;
    HMIDIIN h = nullptr;
    ASSERT_EQ(midiInOpen(&h, id, reinterpret_cast<DWORD_PTR>(&Recorder::Callback), reinterpret_cast<DWORD_PTR>(&rec),
                         CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(device->isOpen());

    // Send() answers true although the client gets nothing, because the device is open; after the
    // close below it answers false.
    EXPECT_TRUE(device->Send(0x7F3C90));  // not started yet: dropped
    // Without this wait the early message could still be on its way when the input starts, and
    // would then be delivered.
    ASSERT_TRUE(device->WaitDelivered(kWait));
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    for (DWORD key = 0; key < 100; ++key)
        EXPECT_TRUE(device->Send(0x400090 | key << 8));
    // Stopping sooner could drop the last keys. The wait after the stop serves the same end for
    // the message that must be lost.
    ASSERT_TRUE(device->WaitDelivered(kWait));
    ASSERT_EQ(midiInStop(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(device->Send(0x003C80));  // stopped: dropped
    ASSERT_TRUE(device->WaitDelivered(kWait));
    ASSERT_EQ(midiInClose(h), MMSYSERR_NOERROR);
    EXPECT_FALSE(device->isOpen());
    EXPECT_FALSE(device->Send(0x7F3C90));

    const std::vector<Recorded> calls = rec.Snapshot();
    // One open, 100 data messages and one close; the data therefore start at index 1.
    ASSERT_EQ(calls.size(), 102u);
    EXPECT_EQ(calls.front().message, MIM_OPEN);
    EXPECT_EQ(calls.back().message, MIM_CLOSE);
    DWORD lastTime = 0;
    for (DWORD key = 0; key < 100; ++key) {
        const Recorded& r = calls[1 + key];
        EXPECT_EQ(r.handle, h);
        EXPECT_EQ(r.message, MIM_DATA);
        EXPECT_EQ(r.p1, 0x400090u | key << 8);
        EXPECT_GE(r.p2, lastTime);  // milliseconds since start, never going back
        lastTime = static_cast<DWORD>(r.p2);
    }
    EXPECT_EQ(midiInStart(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiInClose(h), MMSYSERR_INVALHANDLE);
}

// Closes an input while another thread keeps sending, and checks that MIM_CLOSE is the last call
// the client ever sees.
TEST_F(MidiDevices, CloseWhileMessagesStreamLeavesNoCallbackAfterIt)
{
    auto device = AddVirtualMidiIn("Stream:0");
    Recorder rec;
    HMIDIIN h = nullptr;
    ASSERT_EQ(midiInOpen(&h, InputId("Stream:0"), reinterpret_cast<DWORD_PTR>(&Recorder::Callback),
                         reinterpret_cast<DWORD_PTR>(&rec), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        // Ends by itself once the device is closed, since Send() then answers false; the flag is a
        // second way out.
        while (!stop && device->Send(0x7F4090)) {
        }
    });
    // Makes sure the stream is really flowing, so that the close falls among messages and not
    // ahead of them.
    while (rec.Data().size() < 50)
        std::this_thread::yield();
    ASSERT_EQ(midiInClose(h), MMSYSERR_NOERROR);
    const std::size_t atClose = rec.Snapshot().size();
    stop = true;
    // The second snapshot has to wait for the sender to finish, or a late callback could slip in
    // after the comparison.
    sender.join();
    const std::vector<Recorded> calls = rec.Snapshot();
    EXPECT_EQ(calls.size(), atClose);
    EXPECT_EQ(calls.back().message, MIM_CLOSE);
}

TEST_F(MidiDevices, OpenRefusals)
{
    auto busy = AddVirtualMidiIn("Busy In", {.openResult = MMSYSERR_ALLOCATED});
    auto once = AddVirtualMidiIn("Once In");
    // Ids run from 0 to count - 1, so count itself is the first invalid one.
    const UINT count = midiInGetNumDevs();
    HMIDIIN h = nullptr;
    EXPECT_EQ(midiInOpen(&h, InputId("Busy In"), 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(midiInOpen(&h, count, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiInOpen(&h, 0xFFFF, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiInOpen(&h, InputId("Once In"), 0, 0, 0x00010000 /* window */), MMSYSERR_INVALFLAG);
    // A function callback is asked for, but its address is null.
    EXPECT_EQ(midiInOpen(&h, InputId("Once In"), 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    EXPECT_EQ(midiInOpen(nullptr, InputId("Once In"), 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    ASSERT_EQ(midiInOpen(&h, InputId("Once In"), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    HMIDIIN second = nullptr;
    // An input takes one client at a time; once the first has closed it, it can be opened again.
    EXPECT_EQ(midiInOpen(&second, InputId("Once In"), 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(midiInClose(h), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInOpen(&second, InputId("Once In"), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_NE(second, h);  // handles are never reused
    EXPECT_EQ(midiInClose(second), MMSYSERR_NOERROR);
    // Counts successful opens only: the refused attempts on this device, for flags, arguments or
    // being in use, leave no trace.
    EXPECT_EQ(once->opens(), 2u);
    EXPECT_EQ(busy->opens(), 0u);

    MIDIINCAPS caps{};
    EXPECT_EQ(midiInGetDevCaps(count, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiInGetDevCaps(0, nullptr, sizeof caps), MMSYSERR_INVALPARAM);
    auto outFail = AddVirtualMidiOut("Busy Out", {.openResult = MMSYSERR_ALLOCATED});
    HMIDIOUT o = nullptr;
    EXPECT_EQ(midiOutOpen(&o, OutputId("Busy Out"), 0, 0, CALLBACK_NULL), MMSYSERR_ALLOCATED);
    EXPECT_EQ(midiOutOpen(&o, midiOutGetNumDevs(), 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiOutShortMsg(reinterpret_cast<HMIDIOUT>(h), 0x90), MMSYSERR_INVALHANDLE);
}

TEST_F(MidiDevices, AnOutputsOpenAndCloseHooksRunOncePerHandleAndARefusingHookFailsTheOpen)
{
    int opened = 0, closed = 0;
    MMRESULT answer = MIDIERR_NOTREADY;
    orbi::midi::VirtualMidiOutOptions o;
    // Captures answer by reference, so changing the variable later changes what the next open is
    // told.
    o.onOpen = [&] { ++opened; return answer; };
    o.onClose = [&] { ++closed; };
    auto out = AddVirtualMidiOut("Hooked Out", o);
    HMIDIOUT h = nullptr;
    EXPECT_EQ(midiOutOpen(&h, OutputId("Hooked Out"), 0, 0, CALLBACK_NULL), MIDIERR_NOTREADY);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(out->opens(), 0u);
    EXPECT_EQ(closed, 0) << "a refused open closes nothing";
    answer = MMSYSERR_NOERROR;
    ASSERT_EQ(midiOutOpen(&h, OutputId("Hooked Out"), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    // The hook ran for the refused open too, while the device's own count of opens stayed at zero
    // then.
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(out->isOpen());
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(closed, 1);
    // The handle is already gone, so the second close fails before it reaches the hook.
    EXPECT_EQ(midiOutClose(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(closed, 1);
}

TEST_F(MidiDevices, DeviceListsFollowAdditionsAndCapsCarryNameAndIds)
{
    // The machine may have devices of its own, so everything below is measured against these
    // counts. New virtual devices go to the end of the list in the order they are added.
    const UINT inBefore = midiInGetNumDevs();
    const UINT outBefore = midiOutGetNumDevs();
    AddVirtualMidiIn("First", {.mid = 7, .pid = 9});
    AddVirtualMidiOut("Synth", {.mid = 1, .pid = 10, .technology = MOD_SWSYNTH});
    AddVirtualMidiIn("Second");
    ASSERT_EQ(midiInGetNumDevs(), inBefore + 2);
    ASSERT_EQ(midiOutGetNumDevs(), outBefore + 1);
    EXPECT_EQ(InputId("First"), inBefore);
    EXPECT_EQ(InputId("Second"), inBefore + 1);
    MIDIINCAPS in{};
    ASSERT_EQ(midiInGetDevCaps(inBefore, &in, sizeof in), MMSYSERR_NOERROR);
    EXPECT_EQ(in.wMid, 7);
    EXPECT_EQ(in.wPid, 9);
    MIDIOUTCAPS out{};
    ASSERT_EQ(midiOutGetDevCaps(outBefore, &out, sizeof out), MMSYSERR_NOERROR);
    EXPECT_STREQ(out.szPname, "Synth");
    EXPECT_EQ(out.wTechnology, MOD_SWSYNTH);
    EXPECT_EQ(out.wChannelMask, 0xFFFF);

    // A short caps buffer gets only what fits.
    MIDIINCAPS partial;
    // The fill pattern marks the bytes the call leaves alone. Four bytes cover the two 16-bit ids,
    // so the version that follows them must still read 0xABABABAB.
    std::memset(&partial, 0xAB, sizeof partial);
    ASSERT_EQ(midiInGetDevCaps(inBefore, &partial, 4), MMSYSERR_NOERROR);
    EXPECT_EQ(partial.wMid, 7);
    EXPECT_EQ(partial.vDriverVersion, 0xABABABABu);

    orbi::midi::RemoveVirtualMidiDevices();
    EXPECT_EQ(midiInGetNumDevs(), inBefore);
    EXPECT_EQ(midiOutGetNumDevs(), outBefore);
}

TEST_F(MidiDevices, LongNamesAreCutAtACharacterBoundary)
{
    // 63 ASCII bytes then a two-byte character: the character does not fit and goes whole.
    const std::string name = std::string(63, 'x') + "\xC3\xA9" + "tail";
    AddVirtualMidiIn(name);
    // Taken from the end of the list, because a search for the full name would not match the
    // shortened one.
    const UINT id = midiInGetNumDevs() - 1;
    MIDIINCAPS caps{};
    ASSERT_EQ(midiInGetDevCaps(id, &caps, sizeof caps), MMSYSERR_NOERROR);
    EXPECT_EQ(std::string(caps.szPname), std::string(63, 'x'));
}

// Sends a sequence in which each message depends on the status left by those before it, then
// compares what reached the device. Refused messages must not appear there.
TEST_F(MidiDevices, OutputsResolveRunningStatusAndRefuseDataWithoutStatus)
{
    auto device = AddVirtualMidiOut("Out A");
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, OutputId("Out A"), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_TRUE(device->isOpen());
    EXPECT_EQ(midiOutShortMsg(h, 0x403C), MMSYSERR_INVALPARAM);    // data before any status
    EXPECT_EQ(midiOutShortMsg(h, 0x643C90), MMSYSERR_NOERROR);     // note on
    EXPECT_EQ(midiOutShortMsg(h, 0x0040), MMSYSERR_NOERROR);       // running status: 0x40 off
    EXPECT_EQ(midiOutShortMsg(h, 0xF8), MMSYSERR_NOERROR);         // clock: status stays
    // The clock before it left 0x90 in force, so this becomes 0x7F3E90.
    EXPECT_EQ(midiOutShortMsg(h, 0x7F3E), MMSYSERR_NOERROR);
    // A program change has two bytes in all, so the upper two are cut off and 0x05C3 arrives. The
    // 0x06 that follows takes over the status as 0x06C3.
    EXPECT_EQ(midiOutShortMsg(h, 0xFFFF05C3), MMSYSERR_NOERROR);   // program change: one data byte
    EXPECT_EQ(midiOutShortMsg(h, 0x06), MMSYSERR_NOERROR);         // running program change
    EXPECT_EQ(midiOutShortMsg(h, 0xF6), MMSYSERR_NOERROR);         // tune request clears it
    EXPECT_EQ(midiOutShortMsg(h, 0x07), MMSYSERR_INVALPARAM);
    EXPECT_EQ(midiOutShortMsg(h, 0x0000F0), MMSYSERR_INVALPARAM);  // system exclusive is not short
    EXPECT_EQ(device->messages(),
              (std::vector<DWORD>{0x643C90, 0x004090, 0xF8, 0x7F3E90, 0x05C3, 0x06C3, 0xF6}));
    // For this device the layer itself carries out the reset, with two controller messages on each
    // of the 16 channels: 64 with value 0 releases the sustain pedal, and 123 turns all notes off.
    ASSERT_EQ(midiOutReset(h), MMSYSERR_NOERROR);
    const std::vector<DWORD> all = device->messages();
    ASSERT_EQ(all.size(), 7u + 32u);
    // The pairs follow the seven messages sent before. For channel 2 they are items 11 and 12,
    // 0x40B2 and 0x7BB2.
    for (DWORD ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(all[7 + 2 * ch], 0xB0 | ch | 64u << 8);
        EXPECT_EQ(all[8 + 2 * ch], 0xB0 | ch | 123u << 8);
    }
    // Begins as a valid handle, so the null below shows that a refused open overwrites it. The
    // device is still open through h at this point, yet the answer is about the bad argument.
    HMIDIOUT refused = h;
    EXPECT_EQ(midiOutOpen(&refused, OutputId("Out A"), 1, 0, 0x00010000 /* window */), MMSYSERR_INVALFLAG);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(midiOutOpen(&refused, OutputId("Out A"), 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM);
    ASSERT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    EXPECT_FALSE(device->isOpen());
    EXPECT_EQ(midiOutShortMsg(h, 0x643C90), MMSYSERR_INVALHANDLE);
}

// The length includes the status byte. Zero marks bytes that cannot begin a short message: data
// bytes and the two ends of a system exclusive message, 0xF0 and 0xF7.
TEST(MidiMessages, ShortMessageLengthsByStatus)
{
    struct Case {
        std::uint8_t first, last;
        unsigned bytes;
    };
    const Case cases[] = {
        {0x00, 0x7F, 0}, {0x80, 0xBF, 3}, {0xC0, 0xDF, 2}, {0xE0, 0xEF, 3}, {0xF0, 0xF0, 0}, {0xF1, 0xF1, 2},
        {0xF2, 0xF2, 3}, {0xF3, 0xF3, 2}, {0xF4, 0xF6, 1}, {0xF7, 0xF7, 0}, {0xF8, 0xFF, 1},
    };
    unsigned covered = 0;
    // The counter is wider than a byte on purpose: a std::uint8_t would wrap from 0xFF to 0 and
    // the last range would never end.
    for (const Case& c : cases)
        for (unsigned s = c.first; s <= c.last; ++s, ++covered)
            EXPECT_EQ(orbi::midi::ShortMessageBytes(static_cast<std::uint8_t>(s)), c.bytes) << std::hex << s;
    EXPECT_EQ(covered, 256u);
}

// --- ALSA sequencer --------------------------------------------------------------------------

ORBI_TEST_CHILD(midi_list_without_sequencer)
{
    // The child sends its standard error to the file named by its argument, where the parent looks
    // for the log line. Truncating the file keeps lines of an earlier run out of the count.
    const int fd = open(args.at(0).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit code 2 means the redirection failed, as distinct from 1 for devices found.
    if (fd < 0 || dup2(fd, 2) < 0)
        return 2;
    unsigned devices = 0;
    // Six listings in all, inputs and outputs three times over, which the parent expects to leave
    // one line in the log.
    for (int i = 0; i < 3; ++i)
        devices += midiInGetNumDevs() + midiOutGetNumDevs();
    std::fflush(stderr);
    return devices == 0 ? 0 : 1;
}

TEST(AlsaSequencer, WithoutASequencerDeviceNoDevicesAreListedAndTheLogSaysSoOnce)
{
    if (HaveSequencer())
        GTEST_SKIP() << "/dev/snd/seq exists on this machine";
    const std::string log = ::testing::TempDir() + "midi-no-seq.log";
    // A child process is used because the line is expected once per process, and earlier tests in
    // this one have already listed devices.
    ASSERT_EQ(orbi::testing::RunChild("midi_list_without_sequencer", {log}), 0);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    std::size_t lines = 0;
    for (std::size_t at = s.find("no ALSA sequencer"); at != std::string::npos; at = s.find("no ALSA sequencer", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << s;
    EXPECT_NE(s.find("/dev/snd/seq"), std::string::npos) << s;
}

// Where a sequencer exists: a port of this test's own client plays into an input device,
// and an output device plays into another port of it.
TEST(AlsaSequencer, APortOfAnotherClientIsAnInputAndAnOutputNamedClientColonPort)
{
    if (!HaveSequencer())
        GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq is missing)";
    snd_seq_t* seq = nullptr;
    ASSERT_GE(snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
    snd_seq_set_client_name(seq, "OrbiTest");
    // The read capabilities let others subscribe to what this port sends, which makes it an input
    // for the layer. The port below is the reverse, an output, and must not be listed among the
    // inputs.
    const int source = snd_seq_create_simple_port(seq, "Source", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                  SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    const int sink = snd_seq_create_simple_port(seq, "Sink", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(source, 0);
    ASSERT_GE(sink, 0);

    const UINT in = InputId("OrbiTest:Source");
    const UINT out = OutputId("OrbiTest:Sink");
    ASSERT_NE(in, 0xFFFFu);
    ASSERT_NE(out, 0xFFFFu);
    EXPECT_EQ(InputId("OrbiTest:Sink"), 0xFFFFu);

    Recorder rec;
    HMIDIIN h = nullptr;
    ASSERT_EQ(midiInOpen(&h, in, reinterpret_cast<DWORD_PTR>(&Recorder::Callback), reinterpret_cast<DWORD_PTR>(&rec),
                         CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, source);
    // Addresses the event to whoever has subscribed to the port, so it arrives only because
    // midiInOpen connected to it. The direct setting below bypasses the queues.
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_noteon(&ev, 2, 60, 100);
    ASSERT_GE(snd_seq_event_output_direct(seq, &ev), 0);
    snd_seq_ev_set_controller(&ev, 2, 7, 90);
    ASSERT_GE(snd_seq_event_output_direct(seq, &ev), 0);
    // Delivery passes through the sequencer and takes an unknown time, hence polling with a
    // deadline. Channel 2, note 60, velocity 100 has to come out as 0x643C92, and controller 7
    // with value 90 as 0x5A07B2.
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (rec.Data().size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(rec.Data(), (std::vector<DWORD>{0x643C92, 0x5A07B2}));
    ASSERT_EQ(midiInClose(h), MMSYSERR_NOERROR);

    HMIDIOUT o = nullptr;
    ASSERT_EQ(midiOutOpen(&o, out, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(o, 0x403E95), MMSYSERR_NOERROR);
    snd_seq_event_t* got = nullptr;
    pollfd pfd{};
    snd_seq_poll_descriptors(seq, &pfd, 1, POLLIN);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!got && std::chrono::steady_clock::now() < deadline) {
        // Waits in slices of 100 milliseconds so that the deadline is checked again even if
        // nothing arrives.
        poll(&pfd, 1, 100);
        snd_seq_event_t* e = nullptr;
        // The client was opened in blocking mode, so input is read only while something is
        // pending; otherwise the read could hang past the deadline. Events other than a note on
        // are skipped.
        while (snd_seq_event_input_pending(seq, 1) > 0 && snd_seq_event_input(seq, &e) >= 0)
            if (e && e->type == SND_SEQ_EVENT_NOTEON)
                got = e;
    }
    ASSERT_NE(got, nullptr);
    // The sent value 0x403E95 taken apart: status 0x95 is a note on for channel 5, then note 0x3E
    // and velocity 0x40.
    EXPECT_EQ(got->data.note.channel, 5);
    EXPECT_EQ(got->data.note.note, 0x3E);
    EXPECT_EQ(got->data.note.velocity, 0x40);
    ASSERT_EQ(midiOutClose(o), MMSYSERR_NOERROR);
    snd_seq_close(seq);
}

}  // namespace
