// The bridge's own logic against the virtual sequencer and virtual output devices that stand
// for the driver's four (no driver module is loaded here).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

#include "midiout/bridge.h"
#include "platform/process/process.h"
#include "testing/build_paths.h"

namespace {

using namespace orbi;
using namespace orbi::midiout;
using namespace std::chrono_literals;

// The fixture builds four virtual devices under the driver's names and a bridge on a virtual
// sequencer. The device at index 2, the one behind "Port 3", answers an open with the refusal
// code; the others get default options. Apart from the test that uses Run, events wait in the
// sequencer until Pump handles them on the test's own thread, so the results do not depend on
// timing.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        midi::SetMidiDriverModules("/nonexistent", {});
        for (unsigned p = 0; p < kBridgePorts; ++p) {
            midi::VirtualMidiOutOptions options;
            if (p == 2)
                options.openResult = refusal;
            devices.push_back(midi::AddVirtualMidiOut(DriverDeviceName(p), options));
        }
        sequencer = midi::UseVirtualSequencer();
        std::vector<std::string> names;
        for (unsigned p = 0; p < kBridgePorts; ++p)
            names.push_back(BridgePortName(p));
        std::unique_ptr<midi::SequencerPorts> ports;
        std::string error;
        ASSERT_EQ(midi::OpenSequencerPorts(kBridgeClient, names, ports, error), MMSYSERR_NOERROR);
        // The local variable hides the member, hence this. The pointer is taken before the move,
        // because the local is null afterwards.
        this->ports = ports.get();
        bridge = std::make_unique<MidiOutBridge>(std::move(ports));
    }
    void TearDown() override
    {
        // The bridge goes first: its destructor closes open devices, which must still be
        // registered then.
        bridge.reset();
        midi::RemoveVirtualMidiDevices();
    }
    // Hands the bridge what has arrived.
    void Pump()
    {
        midi::SequencerEvent e;
        // The loop ends at the first wait of 20 ms that brings no event.
        while (ports->Next(e, 20ms))
            bridge->Handle(e);
    }

    // SetUp reads this before a test body runs, so assigning it there changes nothing.
    MMRESULT refusal = MMSYSERR_ALLOCATED;
    std::vector<std::shared_ptr<midi::VirtualMidiOut>> devices;
    std::shared_ptr<midi::VirtualSequencer> sequencer;
    // Not owned: the bridge holds the object, so this pointer dangles once the bridge is reset.
    midi::SequencerPorts* ports = nullptr;
    std::unique_ptr<MidiOutBridge> bridge;
};

TEST_F(Bridge, TheClientAndItsPortsAreNamedForTheDriversDevices)
{
    EXPECT_EQ(sequencer->client(), "Corvane MidiOut");
    EXPECT_EQ(sequencer->ports(), (std::vector<std::string>{"Port 1", "Port 2", "Port 3", "Port 4"}));
    EXPECT_EQ(DriverDeviceName(3), "Corvane MidiOut: Port 4");
}

TEST_F(Bridge, APortPlaysItsDeviceFromTheFirstSubscriptionToTheLast)
{
    sequencer->Play(1, {0x90, 0x3C, 0x40});  // nobody subscribed: nothing open to play
    sequencer->Subscribe(1);
    sequencer->Subscribe(1);
    // Running status: 0x3E 0x41 has no status byte of its own and repeats 0x90, which makes two
    // note-ons.
    sequencer->Play(1, {0x90, 0x3C, 0x40, 0x3E, 0x41});
    // One of two subscriptions ends, so the device must stay open for the bytes that follow.
    sequencer->Unsubscribe(1);
    sequencer->Play(1, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0xB0, 0x07, 0x64});
    Pump();
    EXPECT_TRUE(bridge->isOpen(1));
    EXPECT_FALSE(bridge->isOpen(0));
    EXPECT_EQ(devices[1]->opens(), 1u);
    // A short message is packed with the status in the low byte: 0x90, 0x3C, 0x40 becomes
    // 0x403C90.
    EXPECT_EQ(devices[1]->messages(), (std::vector<DWORD>{0x403C90, 0x413E90, 0x6407B0}));
    EXPECT_EQ(devices[1]->longMessages(), (std::vector<std::vector<std::uint8_t>>{{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}));
    sequencer->Unsubscribe(1);
    sequencer->Unsubscribe(1);  // one too many: nothing to end
    sequencer->Play(1, {0x80, 0x3C, 0x40});
    Pump();
    EXPECT_FALSE(bridge->isOpen(1));
    EXPECT_FALSE(devices[1]->isOpen());
    EXPECT_EQ(devices[1]->messages().size(), 3u);
    const MidiOutBridge::Counts c = bridge->counts();
    EXPECT_EQ(c.opens, 1u);
    EXPECT_EQ(c.closes, 1u);
    // Three short messages and one system exclusive.
    EXPECT_EQ(c.played, 4u);
    EXPECT_EQ(c.dropped, 2u) << "before the first subscription and after the last";
    EXPECT_TRUE(devices[0]->messages().empty());
}

TEST_F(Bridge, ARefusedOpenDropsWhatComesAndTheNextSubscriptionTriesAgain)
{
    sequencer->Subscribe(2);
    sequencer->Play(2, {0x90, 0x3C, 0x40});
    Pump();
    EXPECT_FALSE(bridge->isOpen(2));
    EXPECT_EQ(bridge->counts().refusals, 1u);
    EXPECT_EQ(bridge->counts().dropped, 1u);
    midi::RemoveVirtualMidiDevices();
    auto accepting = midi::AddVirtualMidiOut(DriverDeviceName(2));
    // The first subscription has not ended, so the port already has a subscriber here. The bridge
    // must retry because no device is open, not because the count was zero.
    sequencer->Subscribe(2);
    sequencer->Play(2, {0x90, 0x3D, 0x40});
    Pump();
    EXPECT_TRUE(bridge->isOpen(2));
    // The note dropped during the refusal is not played later.
    EXPECT_EQ(accepting->messages(), std::vector<DWORD>{0x403D90});
}

TEST_F(Bridge, RunPlaysUntilStopAndClosesWhatIsOpen)
{
    std::thread reader([this] { bridge->Run(); });
    sequencer->Subscribe(0);
    sequencer->Play(0, {0xC0, 0x05, 0x90, 0x40, 0x50});
    // Both messages must arrive before Stop, or the reader could end with events unplayed. The
    // program change has a single data byte and packs to 0x05C0.
    EXPECT_TRUE(devices[0]->WaitForMessages(2, 10s));
    bridge->Stop();
    reader.join();
    EXPECT_EQ(devices[0]->messages(), (std::vector<DWORD>{0x05C0, 0x504090}));
    bridge.reset();
    EXPECT_FALSE(devices[0]->isOpen()) << "the bridge closes what it opened when it goes";
}

// The program on a machine without a sequencer: it says so and ends without failing.
TEST(BridgeProgram, WithoutASequencerDeviceItSaysSoAndEnds)
{
    if (access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    const std::string out = PathJoin(HomeDirectory(), "bridge.err");
    // The child writes to this process's standard error: a file for the run.
    const int saved = dup(2);
    // O_CLOEXEC keeps this descriptor out of the child; the copy that dup2 puts on 2 does not
    // carry the flag and is inherited.
    const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    const ProcessExit exit = RunProcess(std::string(ORBI_DRIVER_DIR) + "/orbimidi-seq", {}, 30000);
    dup2(saved, 2);
    close(saved);
    close(file);
    EXPECT_TRUE(exit.Succeeded()) << exit.kind << " " << exit.code;
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program's own prefix, followed by the error text from OpenSequencerPorts.
    EXPECT_NE(text.find("orbimidi-seq: this machine has no ALSA sequencer (/dev/snd/seq is missing)"), std::string::npos)
        << text;
}

}  // namespace
