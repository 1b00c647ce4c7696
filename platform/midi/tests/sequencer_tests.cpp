// Ports of this process in the sequencer: what other programs play arrives decoded by the
// sequencer's event coder, subscriptions are announced per port. The virtual sequencer makes
// the events with the same coder a sequencer program uses; the ALSA one needs /dev/snd/seq.
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/midi/midi.h"

namespace {

using namespace orbi::midi;
using namespace std::chrono_literals;
using Kind = SequencerEvent::Kind;

// Opens client "Synth" with port 0 named "A" and port 1 named "B". The parameter is not read. A
// failure is only an EXPECT here, since ASSERT needs a function returning void, so each caller
// asserts the pointer itself.
std::unique_ptr<SequencerPorts> OpenVirtual(const std::shared_ptr<VirtualSequencer>&)
{
    std::unique_ptr<SequencerPorts> ports;
    std::string error;
    EXPECT_EQ(OpenSequencerPorts("Synth", {"A", "B"}, ports, error), MMSYSERR_NOERROR) << error;
    return ports;
}

// Collects events until Next returns false, so the 50 ms is the longest gap allowed between two
// events and not a limit on the whole drain.
std::vector<SequencerEvent> Drain(SequencerPorts& ports)
{
    std::vector<SequencerEvent> out;
    SequencerEvent e;
    while (ports.Next(e, 50ms))
        out.push_back(e);
    return out;
}

TEST(SequencerPorts, SubscriptionsAreAnnouncedForTheirPort)
{
    auto seq = UseVirtualSequencer();
    auto ports = OpenVirtual(seq);
    ASSERT_TRUE(ports);
    EXPECT_EQ(seq->client(), "Synth");
    EXPECT_EQ(seq->ports(), (std::vector<std::string>{"A", "B"}));
    // Port 1 goes before port 0, so the checks below would notice events sorted by port instead of
    // kept in order of arrival.
    seq->Subscribe(1);
    seq->Subscribe(0);
    seq->Unsubscribe(1);
    const auto events = Drain(*ports);
    // An ASSERT, because the lines below index the vector and must not run when it is shorter.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, Kind::Subscribed);
    EXPECT_EQ(events[0].port, 1u);
    EXPECT_EQ(events[1].kind, Kind::Subscribed);
    EXPECT_EQ(events[1].port, 0u);
    EXPECT_EQ(events[2].kind, Kind::Unsubscribed);
    EXPECT_EQ(events[2].port, 1u);
}

// Bytes a program plays, through the coder to an event and back: each message whole, with
// its status, in order.
TEST(SequencerPorts, PlayedBytesComeBackAsShortMessages)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<DWORD> messages;
    };
    // The status is the lowest byte of a packed message: 90 3C 64 becomes 0x643C90. Under running
    // status, 41 51 takes over the earlier 91 and becomes 0x514191. In the last case F8 arrives
    // inside a note on, so it comes out before the note it interrupted.
    const Case cases[] = {
        {"note on", {0x90, 0x3C, 0x64}, {0x643C90}},
        {"note on, velocity 0", {0x95, 0x3C, 0x00}, {0x003C95}},
        {"running status", {0x91, 0x40, 0x50, 0x41, 0x51}, {0x504091, 0x514191}},
        {"note off", {0x82, 0x3C, 0x40}, {0x403C82}},
        {"key pressure", {0xA3, 0x3C, 0x22}, {0x223CA3}},
        {"controller", {0xB4, 0x07, 0x70}, {0x7007B4}},
        {"program change", {0xC9, 0x05}, {0x05C9}},
        {"channel pressure", {0xDA, 0x33}, {0x33DA}},
        {"pitch bend lowest, centre, highest", {0xEB, 0x00, 0x00, 0xEB, 0x00, 0x40, 0xEB, 0x7F, 0x7F},
         {0x0000EB, 0x4000EB, 0x7F7FEB}},
        {"song position", {0xF2, 0x10, 0x20}, {0x2010F2}},
        {"clock and stop between data", {0x90, 0x3C, 0xF8, 0x40, 0xFC}, {0xF8, 0x403C90, 0xFC}},
    };
    auto seq = UseVirtualSequencer();
    auto ports = OpenVirtual(seq);
    ASSERT_TRUE(ports);
    for (const Case& c : cases) {
        // Each case begins with its own status byte and is drained before the next one plays, so
        // no case depends on what another left behind.
        seq->Play(1, c.bytes);
        const auto events = Drain(*ports);
        std::vector<DWORD> got;
        for (const SequencerEvent& e : events) {
            EXPECT_EQ(e.kind, Kind::Short) << c.what;
            EXPECT_EQ(e.port, 1u) << c.what;
            got.push_back(e.message);
        }
        EXPECT_EQ(got, c.messages) << c.what;
    }
}

TEST(SequencerPorts, SystemExclusiveComesWholeAndForeignPortsAreLeftOut)
{
    auto seq = UseVirtualSequencer();
    auto ports = OpenVirtual(seq);
    ASSERT_TRUE(ports);
    const std::vector<std::uint8_t> sysex = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    EXPECT_EQ(seq->Play(0, sysex), 1u);
    // The return value counts events made, not events received: this one counts as 1, yet only the
    // two for port 0 come out of the drain.
    EXPECT_EQ(seq->Play(5, {0x90, 0x3C, 0x40}), 1u) << "made, but for a port the client does not have";
    seq->Play(0, {0x80, 0x3C, 0x00});
    const auto events = Drain(*ports);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::Long);
    EXPECT_EQ(events[0].port, 0u);
    // The bytes include the framing F0 and F7.
    EXPECT_EQ(events[0].bytes, sysex);
    EXPECT_EQ(events[1].message, 0x003C80u);
}

TEST(SequencerPorts, InterruptEndsAWaitingReadAndEveryLaterOne)
{
    auto seq = UseVirtualSequencer();
    auto ports = OpenVirtual(seq);
    ASSERT_TRUE(ports);
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        SequencerEvent e;
        // The timeout is far longer than the test should take, so a prompt end comes from
        // Interrupt.
        EXPECT_FALSE(ports->Next(e, 60s));
        returned = true;
    });
    // This may run before the reader has reached Next, so the interrupt must persist to end a read
    // that starts after it.
    ports->Interrupt();
    reader.join();
    EXPECT_TRUE(returned);
    seq->Play(0, {0x90, 0x3C, 0x40});
    SequencerEvent e;
    // A message has just been played, so the interrupt must also win over an event that is there
    // to be read.
    EXPECT_FALSE(ports->Next(e, 1s));
}

TEST(SequencerPorts, WithoutASequencerDeviceTheOpenSaysSo)
{
    // With a real device the open could succeed, which would leave nothing to check.
    if (access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    std::unique_ptr<SequencerPorts> ports;
    std::string error;
    EXPECT_EQ(OpenSequencerPorts("Synth", {"A"}, ports, error), MIDIERR_NODEVICE);
    EXPECT_FALSE(ports);
    EXPECT_NE(error.find("/dev/snd/seq is missing"), std::string::npos) << error;
}

}  // namespace
