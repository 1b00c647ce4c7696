// The port objects and the settings between real processes, the link library's server
// running the engine in a child: controller snapshots and program changes as they reach the
// link library's MIDI entry point, channel routing, bank and patch answers, the synthesizer
// settings with their clamps, the memory check and the machine values, the port
// configuration with its defaults, its checks and its saving (registry in the test's own
// folder); and the two records byte by byte.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/driver/tests/driver_fixture.h"
#include "enginectl/kx_connection.h"
#include "enginectl/kx_settings.h"
#include "enginectl/mport.h"
#include "enginectl/tests/kxctl_server.h"
#include "enginectl/tests/midi_record.h"
#include "enginelink/rivlink32.h"
#include "platform/midi/midi.h"
#include "platform/registry/registry.h"
#include "shared/kx_requests.h"
#include "testing/child.h"

namespace orbi::testing::kxctl {
// Declared in MidiCall's own namespace so that argument-dependent lookup finds it when a
// comparison fails and GoogleTest prints the records. Status and data bytes are written in hex;
// the stream is set back to decimal at the end, since the flag would otherwise stick to whatever
// is printed next.
std::ostream& operator<<(std::ostream& os, const MidiCall& c)
{
    return os << "{port " << c.port << std::hex << " " << c.status << " " << c.data1 << " " << c.data2 << std::dec << "}";
}
}  // namespace orbi::testing::kxctl

namespace {

using namespace orbi;
using namespace orbi::kxctl;
using namespace orbi::testing::kxctl;
namespace rt = orbi::testing;

// The name the settings object is built with, and the one a valid configuration must have in its
// first output slot. The default names of the other outputs are the same text ending in 2, 3 and
// 4.
constexpr const char* kBaseName = "Corvane MidiOut: Port 1";

// --- Records --------------------------------------------------------------------------------------

template <typename T>
std::vector<std::uint8_t> Bytes(const T& record)
{
    // Takes the whole object as it lies in memory, so a changed field width or inserted padding
    // alters the length or the contents of the result. T must be trivially copyable for this to be
    // meaningful.
    std::vector<std::uint8_t> out(sizeof record);
    std::memcpy(out.data(), &record, sizeof record);
    return out;
}

// Low byte first whatever the host's order: 0x0102 gives 02 01 00 00.
std::vector<std::uint8_t> Le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

TEST(PortRecords, SynthesizerSettingsAndPortConfigurationByteByByte)
{
    tagKXSettings s;
    // The bytes count up through the record, so a swapped, widened or moved field shows at once.
    // ditherEnable and ditherType take two bytes each, the other five fields four: 24 in all. The
    // -2 ends it as FE FF FF FF, which pins the sign and the width of the last field.
    s.polyphony = 0x01020304;
    s.transitionVoices = 0x05060708;
    s.memory = 0x090A0B0C;
    s.ditherEnable = 0x0D;
    s.ditherType = 0x0F0E;
    s.masterAttenuation = 0x13121110;
    s.sequencerPriority = -2;
    EXPECT_EQ(Bytes(s), (std::vector<std::uint8_t>{4, 3, 2, 1, 8, 7, 6, 5, 0x0C, 0x0B, 0x0A, 9, 0x0D, 0, 0x0E, 0x0F, 0x10,
                                                   0x11, 0x12, 0x13, 0xFE, 0xFF, 0xFF, 0xFF}));
    // A record nobody filled holds 64 voices, 10 transition voices, attenuation 1 and zeros
    // elsewhere. The tests below that set only some fields depend on these values.
    const tagKXSettings defaults;
    EXPECT_EQ(Bytes(defaults), (std::vector<std::uint8_t>{64, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));

    tagMIDIPortConfig c;
    c.outputDrivers = 3;
    c.inputDrivers = 0x0102;
    c.outputNames[0] = kBaseName;
    c.outputNames[2] = "Corvane MidiOut: Port 3";
    c.inputNames[1] = "keys";
    c.routeMap[0] = 0;
    c.routeMap[3] = 1;
    std::vector<std::uint8_t> want;
    // Ten 32-bit words: the two counts, the tokens of four output names, then those of four input
    // names, an unset name being 0. The four route bytes follow, which makes 44 bytes.
    for (std::uint32_t w : {3u, 0x0102u, KxText(kBaseName).token(), 0u, KxText("Corvane MidiOut: Port 3").token(), 0u, 0u,
                            KxText("keys").token(), 0u, 0u})
        for (std::uint8_t b : Le32(w))
            want.push_back(b);
    // Slots 1 and 2 were not assigned: a route nobody set is 0xFF, which keeps it apart from a
    // route to input 0.
    for (std::uint8_t b : {0, 0xFF, 0xFF, 1})
        want.push_back(b);
    EXPECT_EQ(Bytes(c), want);
    // A text is one number per distinct text, and the record copies as bytes.
    EXPECT_NE(KxText("keys").token(), KxText(kBaseName).token());
    // Equal texts give equal tokens wherever their characters are stored, so names can be compared
    // without looking at the characters.
    EXPECT_EQ(KxText(std::string("keys")), KxText("keys"));
    EXPECT_EQ(KxText("").token(), 0u);
    tagMIDIPortConfig copy;
    std::memcpy(&copy, &c, sizeof c);
    EXPECT_EQ(copy.outputNames[2].str(), "Corvane MidiOut: Port 3");
    EXPECT_TRUE(copy.inputNames[1] == "keys");
    EXPECT_TRUE(copy.inputNames[0].empty());
}

// --- With the server ------------------------------------------------------------------------------

class PortsAndSettings : public ::testing::Test {
protected:
    // The block is asked for only once the server is up. Taking the MIDI calls empties the record,
    // so each test compares against its own calls alone.
    void SetUp() override
    {
        server = StartServer();
        ASSERT_GT(server, 0);
        block = ClientBlock();
        ASSERT_NE(block, nullptr);
        TakeMidiCalls();
    }
    // Runs after a failed ASSERT too, so a test that stopped while the machine settings were
    // locked does not leave them locked for the next one. The child is killed and then waited for,
    // so that no server outlives its test.
    void TearDown() override
    {
        reg::SetMachineRootWritable(true);
        if (server > 0) {
            kill(server, SIGKILL);
            rt::WaitChild(server);
        }
    }
    // The last argument is the answer for a missing value. No expectation in these tests equals
    // 0xDEAD, so a value that was never written cannot pass for a right one.
    DWORD Machine(const char* value) { return reg::ReadDword(HKEY_LOCAL_MACHINE, kKxSettingsKey, value, 0xDEAD); }
    DWORD User(const char* value) { return reg::ReadDword(HKEY_CURRENT_USER, kKxSettingsKey, value, 0xDEAD); }
    std::string UserText(const std::string& value) { return reg::ReadString(HKEY_CURRENT_USER, kKxSettingsKey, value, "<none>"); }
    // The read's own result is dropped: a value that is not there leaves the vector empty, which
    // matches none of the expected lists.
    std::vector<BYTE> UserBytes(const char* value)
    {
        std::vector<BYTE> data;
        reg::ReadBinary(HKEY_CURRENT_USER, kKxSettingsKey, value, data);
        return data;
    }
    // Writes the engine's sample memory figures straight into the shared block. What further
    // voices may use is the budget less the part in use, so a test can set the free amount to the
    // byte.
    void Memory(std::uint32_t budget, std::uint32_t reserved)
    {
        block->waveManager.sampleBudget = budget;
        block->waveManager.sampleInUse = reserved;
    }

    // Stays at or below zero when no server was started, and TearDown then skips the kill. That
    // check matters: kill with -1 would signal every process the user may signal.
    pid_t server = -1;
    kx::tagKXGlobal_Objs* block = nullptr;
};

TEST_F(PortsAndSettings, ControllerSnapshotsAndProgramChangesReachThePortAsMidi)
{
    CKx kx;
    ASSERT_TRUE(kx.IsBound());
    CMPort* port = kx.GetPort(2);
    ASSERT_NE(port, nullptr);
    kx::tagCCData* now = port->GetControllerTable();
    // The table handed out is the one in the shared block, not a copy. The snapshot below
    // therefore has to be copied before it is edited, or there would be no difference left to
    // find.
    ASSERT_EQ(now, &block->ports[2].ccData);

    kx::tagCCData snapshot;
    std::memcpy(&snapshot, now, sizeof snapshot);
    // Rows are controller numbers and columns are channels, so this is controller 7 on channel 9.
    snapshot.rows[7][9] = 99;               // volume, channel 9
    snapshot.rows[3][2] = 55;               // below the first channel: not compared, not sent
    snapshot.rows[kx::kCcRowProgram][12] = 17;
    snapshot.rows[kx::kCcRowFineTune][5] = 70;
    port->SetControllerTable(&snapshot, 5);
    // One difference at or above the first channel sends that whole row from the first channel up.
    // Only channel 9 has a new volume, yet channels 5 to 15 all get one: 11 volume messages, then
    // 11 program changes. Rows without a difference send nothing.
    std::vector<MidiCall> want;
    for (std::uint32_t k = 5; k < 16; ++k)
        want.push_back({2, 0xB0 | k, 7, snapshot.rows[7][k]});
    for (std::uint32_t k = 5; k < 16; ++k)
        want.push_back({2, 0xC0 | k, snapshot.rows[kx::kCcRowProgram][k], 0});
    // Fine tuning has no controller of its own: it is registered parameter 1, selected by
    // controllers 100 = 1 and 101 = 0, and controller 6 then carries the value. The three must
    // stay together and in this order for each channel, which makes 33 messages here.
    for (std::uint32_t k = 5; k < 16; ++k)
        for (MidiCall c : {MidiCall{2, 0xB0 | k, 100, 1}, MidiCall{2, 0xB0 | k, 101, 0},
                           MidiCall{2, 0xB0 | k, 6, snapshot.rows[kx::kCcRowFineTune][k]}})
            want.push_back(c);
    EXPECT_EQ(TakeMidiCalls(), want);

    // The port's own table, a null one, or a first channel outside 0-15 send nothing.
    port->SetControllerTable(now, 0);
    port->SetControllerTable(nullptr, 0);
    port->SetControllerTable(&snapshot, 16);
    port->SetControllerTable(&snapshot, -1);
    EXPECT_TRUE(TakeMidiCalls().empty());

    // The library's program change goes to this engine port itself; channels above 15 are refused.
    EXPECT_TRUE(port->ProgramChange(4, 21));
    EXPECT_FALSE(port->ProgramChange(16, 21));
    EXPECT_TRUE(port->SetMidiVolume(3, 90));
    EXPECT_EQ(TakeMidiCalls(), (std::vector<MidiCall>{{2, 0x1C4, 21, 0}, {2, 0xB3, 7, 90}}));
    EXPECT_EQ(port->GetLastError(), 0);
}

TEST_F(PortsAndSettings, ChannelRoutingBanksAndEmptyChannels)
{
    CKx kx;
    ASSERT_TRUE(kx.IsBound());
    CMPort* port = kx.GetPort(1);
    ASSERT_NE(port, nullptr);
    // The routing check depends on this count: entries are pair numbers, and 8 channels allow 0 to
    // 3.
    block->inputChannelCount = 8;

    BYTE routing[16] = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 3};
    ASSERT_TRUE(port->SetMidiChannelRouting(routing));
    BYTE back[16] = {};
    EXPECT_TRUE(port->GetMidiChannelRouting(back));
    EXPECT_EQ(std::memcmp(back, routing, 16), 0);
    // The other entries are valid zeros and the bad one sits at index 11. Had the entries been
    // stored while they were being checked, the first eleven would have overwritten the routing
    // set above and the comparison would show it.
    BYTE refused[16] = {};
    refused[11] = 4;  // 8 input channels make 4 pairs: 0-3
    EXPECT_FALSE(port->SetMidiChannelRouting(refused));
    EXPECT_EQ(std::memcmp(block->ports[1].channelRouting, routing, 16), 0) << "a refused routing stores nothing";
    EXPECT_FALSE(port->SetMidiChannelRouting(nullptr));

    // The return value alone does not say that a bank and patch were found. An empty channel gives
    // false, 0xFFFF and an error code, while a channel outside 0-15 gives true, leaves the output
    // as it was and has error 0.
    struct Case {
        int channel;
        bool answer;
        WORD out, error;
    };
    for (const Case& c : {Case{3, false, 0xFFFF, kKxNoInstrument}, Case{16, true, 0x1234, 0}, Case{-1, true, 0x1234, 0}}) {
        // A marker value, set again for each case, to tell an untouched output from a written one.
        WORD out = 0x1234;
        EXPECT_EQ(port->GetInstrumentBankPatch(&out, c.channel), c.answer) << c.channel;
        EXPECT_EQ(out, c.out) << c.channel;
        EXPECT_EQ(port->GetLastError(), c.error) << c.channel;
    }
    std::string name = "before";
    // The same convention as for the bank and patch: channel 16 succeeds without touching the
    // string, and only a real channel without an instrument is named "empty".
    EXPECT_TRUE(port->GetInstrumentName(name, 16));
    EXPECT_EQ(name, "before");
    EXPECT_TRUE(port->GetInstrumentName(name, 3));
    EXPECT_EQ(name, "empty");
    EXPECT_TRUE(port->IsChannelFree(3));
    EXPECT_FALSE(port->IsChannelFree(16));

    // Channels outside 0-15 are refused and touch nothing of the port block.
    const kx::tagKXPortBlock before = block->ports[1];
    EXPECT_FALSE(port->SetChannelControl(16, 4, true));
    EXPECT_FALSE(port->SetChannelBank(-1, 3));
    EXPECT_EQ(port->GetChannelBank(16), -1);
    EXPECT_EQ(std::memcmp(&before, &block->ports[1], sizeof before), 0);

    // Downloads with arguments the request cannot carry are refused before anything is sent.
    const std::size_t served = ServedCommands().size();
    // Each tuple breaks one argument and keeps the others acceptable. -1 is allowed for all three,
    // as the download further down shows, while 256 and -2 are not: as single bytes they would
    // turn into 0 and 0xFE and pass for other numbers.
    for (auto [channel, instrument, program] : {std::tuple{16, 0, -1}, std::tuple{-2, 0, -1}, std::tuple{0, 256, -1},
                                                std::tuple{0, -2, -1}, std::tuple{0, 0, 256}}) {
        EXPECT_FALSE(port->DownloadInstrument("/x.orb", channel, instrument, program));
        EXPECT_EQ(port->GetLastError(), kKxBadArgument);
    }
    EXPECT_EQ(ServedCommands().size(), served);
    // One the server runs writes this port, the channel and program bytes (-1: 0xFF).
    EXPECT_FALSE(port->DownloadInstrument("/no/such.orb", -1, -1, -1));
    EXPECT_NE(port->GetLastError(), 0);
    EXPECT_EQ(rt::Val(block->download.port), 1u);
    EXPECT_EQ(block->download.channel, 0xFF);
    EXPECT_EQ(block->download.programOverride, 0xFF);
    EXPECT_EQ(rt::Val(block->download.flags), 1u);
    EXPECT_EQ(ServedCount(kx::KXCMD_DOWNLOAD_INSTRUMENT), 1u);
}

TEST_F(PortsAndSettings, SynthesizerSettingsAreClampedAppliedAndSavedForTheMachine)
{
    CKXSettings settings(kBaseName);
    ASSERT_TRUE(settings.ValidateSystem());
    // Ample memory, so that the clamps alone decide the voice count. The same number comes back as
    // the memory field when the settings are read.
    Memory(0x7FFFFFFF, 0);
    struct Case {
        int polyphony, transition, attenuation;
        int wantPolyphony, wantTransition, wantAttenuation;
    };
    // Above 160 voices becomes 160, a negative count becomes 80 and 0 is kept. Transition voices
    // are held between 0 and half the clamped voice count: 50 with 64 voices gives 32, 5 with 0
    // voices gives 0. Attenuation is accepted from 0 to 16; 17 and -1 are replaced by 1 and not by
    // the nearest limit.
    const Case cases[] = {
        {200, 10, 1, 160, 10, 1},  {-1, 10, 1, 80, 10, 1},   {64, 50, 1, 64, 32, 1},  {64, -3, 16, 64, 0, 16},
        {64, 10, 17, 64, 10, 1},   {64, 10, -1, 64, 10, 1},  {0, 5, 0, 0, 0, 0},      {160, 80, 2, 160, 80, 2},
    };
    for (const Case& c : cases) {
        tagKXSettings s;
        s.polyphony = c.polyphony;
        s.transitionVoices = c.transition;
        s.masterAttenuation = c.attenuation;
        s.ditherEnable = 1;
        // Binary 11, so reducing it to bit 0 gives 1 and the change is visible in the record.
        s.ditherType = 3;
        s.sequencerPriority = 2;
        ASSERT_TRUE(settings.SetSynthConfig(&s)) << c.polyphony << " " << settings.GetLastError();
        // SetSynthConfig writes the values it settled on back into the caller's record, so block,
        // registry and record must agree. The unary plus passes the macro a plain value instead of
        // a reference to the field.
        EXPECT_EQ(+s.polyphony, c.wantPolyphony);
        EXPECT_EQ(+s.transitionVoices, c.wantTransition);
        EXPECT_EQ(+s.masterAttenuation, c.wantAttenuation);
        EXPECT_EQ(+s.ditherType, 1) << "reduced to its bit 0 in the caller's record";
        EXPECT_EQ(rt::Val(block->polyphony), c.wantPolyphony);
        EXPECT_EQ(rt::Val(block->transitionVoices), c.wantTransition);
        EXPECT_EQ(rt::Val(block->masterAttenuation), c.wantAttenuation);
        // Applying the settings must leave neither the hold count nor the suspend bit behind.
        EXPECT_EQ(rt::Val(block->hold), 0) << "the engine is let go";
        EXPECT_EQ(rt::Val(block->waveManager.dwStatus) & kx::kWmSuspended, 0u);
        EXPECT_EQ(Machine("Polyphony"), DWORD(c.wantPolyphony));
        EXPECT_EQ(Machine("TransitionVoices"), DWORD(c.wantTransition));
        EXPECT_EQ(Machine("MasterAttn"), DWORD(c.wantAttenuation));
        EXPECT_EQ(Machine("DitherEnable"), 1u);
        EXPECT_EQ(Machine("DitherType"), 1u);
        EXPECT_EQ(Machine("SequencerPriority"), 2u);
        // A fresh record, so a field that GetSynthConfig failed to fill would still show its
        // default.
        tagKXSettings read;
        ASSERT_TRUE(settings.GetSynthConfig(&read));
        EXPECT_EQ(+read.polyphony, c.wantPolyphony);
        EXPECT_EQ(+read.transitionVoices, c.wantTransition);
        EXPECT_EQ(+read.masterAttenuation, c.wantAttenuation);
        EXPECT_EQ(+read.ditherEnable, 1);
        EXPECT_EQ(+read.ditherType, 1);
        EXPECT_EQ(+read.sequencerPriority, 2);
        EXPECT_EQ(+read.memory, 0x7FFFFFFFu);
    }
    tagKXSettings d;
    // An odd value, to show that the call overwrites the caller's record. The last case left 160
    // voices and dither on, so both engine checks below see a real change.
    d.polyphony = 7;
    ASSERT_TRUE(settings.SetDefaultSynthConfig(&d));
    EXPECT_EQ(Bytes(d), Bytes(tagKXSettings{}));
    EXPECT_EQ(rt::Val(block->polyphony), 64);
    EXPECT_EQ(rt::Val(block->engineFlags) & kx::kEngineDitherOff, kx::kEngineDitherOff) << "dither off";
    EXPECT_FALSE(settings.SetSynthConfig(nullptr));
}

TEST_F(PortsAndSettings, MoreVoicesMustFitTheSampleMemoryFewerAlwaysDo)
{
    CKXSettings settings(kBaseName);
    ASSERT_TRUE(settings.ValidateSystem());
    Memory(0x7FFFFFFF, 0);
    tagKXSettings s;
    // Sets the known starting point. The cases below build on one another: each starts from the
    // voice count the one before it left.
    ASSERT_TRUE(settings.SetSynthConfig(&s));  // 64 voices
    // What one additional voice takes from the sample memory. It is read from the running engine,
    // so the limits below follow its stream buffer size.
    const std::uint32_t perVoice = rt::Val(block->waveManager.streamBufferSize) + 4112;

    struct Case {
        const char* what;
        std::uint32_t budget, reserved;
        int polyphony;
        bool ok;
        int after;
    };
    // Only an increase is charged. From 64 to 65 needs one perVoice, and perVoice + 100 less 100
    // is just that; a budget of perVoice + 99 is one byte short. For 100 less 101 a plain unsigned
    // subtraction would wrap to about four billion and let everything through, so that state has
    // to count as no memory.
    const Case cases[] = {
        {"one voice more fits exactly", perVoice + 100, 100, 65, true, 65},
        {"one voice more misses by a byte", perVoice + 99, 100, 66, false, 65},
        {"more reserved than budgeted is no memory", 100, 101, 66, false, 65},
        {"fewer voices with no memory", 0, 0, 32, true, 32},
        {"fewer voices with more reserved than budgeted", 5, 9, 8, true, 8},
        {"the same count needs nothing", 0, 0, 8, true, 8},
    };
    for (const Case& c : cases) {
        Memory(c.budget, c.reserved);
        // Both are taken before the call, as the checks compare with them afterwards. The saved
        // count is also the engine's current one, because a refused change alters neither.
        const std::size_t sent = ServedCount(kx::KXCMD_SET_POLYPHONY);
        const DWORD saved = Machine("Polyphony");
        tagKXSettings t;
        t.polyphony = c.polyphony;
        // Stays within half of the smallest count used, 8, so the transition clamp does not come
        // into play.
        t.transitionVoices = 3;
        t.masterAttenuation = 9;
        EXPECT_EQ(settings.SetSynthConfig(&t), c.ok) << c.what;
        EXPECT_EQ(rt::Val(block->polyphony), c.after) << c.what;
        EXPECT_EQ(rt::Val(block->masterAttenuation), 9) << c.what << ": the other settings apply";
        EXPECT_EQ(rt::Val(block->hold), 0) << c.what;
        if (c.ok) {
            EXPECT_EQ(settings.GetLastError(), 0) << c.what;
            EXPECT_EQ(Machine("Polyphony"), DWORD(c.after)) << c.what;
            // A command goes out only when the count changes: 8 after 8 is a success that sends
            // nothing.
            EXPECT_EQ(ServedCount(kx::KXCMD_SET_POLYPHONY), sent + (c.polyphony == int(saved) ? 0 : 1)) << c.what;
        } else {
            EXPECT_EQ(settings.GetLastError(), kKxNoVoiceMemory) << c.what;
            EXPECT_EQ(Machine("Polyphony"), saved) << c.what << ": nothing saved";
            EXPECT_EQ(ServedCount(kx::KXCMD_SET_POLYPHONY), sent) << c.what << ": nothing sent";
        }
    }
    const auto commands = ServedCommands();
    ASSERT_FALSE(commands.empty());
    // The last case sent nothing, so the newest command is still the step from 32 to 8 voices.
    EXPECT_EQ(commands.back(), (std::vector<std::uint32_t>{kx::KXCMD_SET_POLYPHONY, 8, 0})) << "the count as the argument";
}

TEST_F(PortsAndSettings, AUserWhoMayNotWriteMachineSettingsGetsFalseAndNothingHalfWritten)
{
    CKXSettings settings(kBaseName);
    ASSERT_TRUE(settings.ValidateSystem());
    Memory(0x7FFFFFFF, 0);
    tagKXSettings s;
    // Saves the defaults while writing is allowed, which gives the registry known values to be
    // compared with after the refused attempt.
    ASSERT_TRUE(settings.SetSynthConfig(&s));
    // From here on writes to the machine settings fail, as they do for a user without the rights.
    reg::SetMachineRootWritable(false);
    tagKXSettings t;
    t.polyphony = 100;
    t.transitionVoices = 20;
    t.ditherEnable = 1;
    t.ditherType = 1;
    t.masterAttenuation = 4;
    t.sequencerPriority = 3;
    EXPECT_FALSE(settings.SetSynthConfig(&t));
    // The engine is changed whether or not the save succeeds, so false here means that the
    // settings will not be kept, not that they have no effect.
    EXPECT_EQ(rt::Val(block->polyphony), 100) << "applied to the engine all the same";
    // Every value differs from its counterpart in the refused record, so even a single one that
    // was written would be noticed.
    const std::pair<const char*, DWORD> machine[] = {{"Polyphony", 64}, {"TransitionVoices", 10}, {"DitherEnable", 0},
                                                     {"DitherType", 0},  {"MasterAttn", 1},         {"SequencerPriority", 0}};
    for (const auto& [value, was] : machine)
        EXPECT_EQ(Machine(value), was) << value;
    reg::SetMachineRootWritable(true);
    // The same record succeeds once writing is allowed, so the missing right was the only
    // obstacle.
    EXPECT_TRUE(settings.SetSynthConfig(&t));
    EXPECT_EQ(Machine("SequencerPriority"), 3u);
}

TEST_F(PortsAndSettings, ThePortConfigurationIsCheckedDefaultedAndSavedOnlyWhenItDiffers)
{
    // The default input depends on the machine the test runs on: with a MIDI input there is one,
    // routed from slot 0, otherwise none and the route is 0xFF. The expectations follow whichever
    // it is.
    const bool anyInput = midiInGetNumDevs() > 0;
    // A configuration the registry holds whose first name is wrong: the defaults replace it.
    reg::WriteString(HKEY_CURRENT_USER, kKxSettingsKey, "MidiOutDrv0", "Somebody else's MIDI");
    CKXSettings settings(kBaseName);
    ASSERT_TRUE(settings.ValidateSystem());
    EXPECT_EQ(User("NumMidiOutDrv"), 4u);
    EXPECT_EQ(User("NumMidiInDrv"), anyInput ? 1u : 0u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(UserText("MidiOutDrv" + std::to_string(i)), "Corvane MidiOut: Port " + std::to_string(i + 1));
    // One byte for each output slot, holding the engine port its name stands for. Names count from
    // 1 and ports from 0, so "Port 1" is stored as 0 and "Port 4" as 3.
    EXPECT_EQ(UserBytes("PortsEnabled"), (std::vector<BYTE>{0, 1, 2, 3}));
    EXPECT_EQ(UserBytes("RouteMap"), (std::vector<BYTE>{BYTE(anyInput ? 0 : 0xFF), 0xFF, 0xFF, 0xFF}));

    tagMIDIPortConfig c;
    ASSERT_TRUE(settings.GetMidiPorts(&c));
    EXPECT_EQ(+c.outputDrivers, 4);
    EXPECT_EQ(c.outputNames[3].str(), "Corvane MidiOut: Port 4");
    // Saving what the registry holds changes nothing; a real difference does, once.
    EXPECT_FALSE(settings.SavePortSettingsToRegistry(&c));
    c.routeMap[2] = 0;
    EXPECT_TRUE(settings.SavePortSettingsToRegistry(&c));
    EXPECT_FALSE(settings.SavePortSettingsToRegistry(&c));
    c.outputDrivers = 2;
    EXPECT_TRUE(settings.SavePortSettingsToRegistry(&c));
    // Slots 2 and 3 still have their names in the record, but the count of 2 puts them out of use.
    // A 0 there also reads as engine port 0, so the bytes mean something only together with the
    // output count.
    EXPECT_EQ(UserBytes("PortsEnabled"), (std::vector<BYTE>{0, 1, 0, 0})) << "unused slots 0";
    // The slot lies beyond the input count, yet its name still counts as a difference.
    c.inputNames[3] = "keys";
    EXPECT_TRUE(settings.SavePortSettingsToRegistry(&c));
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "SOFTWARE\\Halden\\Kestrel\\Settings"), ERROR_SUCCESS);
    EXPECT_TRUE(settings.SavePortSettingsToRegistry(&c)) << "values the registry lacked";
    EXPECT_FALSE(settings.SavePortSettingsToRegistry(&c));

    // The checks: counts within the ports supported, the base name first, every used output
    // naming an engine port 0-3 (the loop writes the block at that port).
    struct Case {
        const char* what;
        int outputs, inputs;
        const char* first;
        const char* second;
        bool valid;
    };
    // Each invalid row breaks a single rule. "Port 2" is a good name but not the base name, so it
    // fails in first place. The final digit less 1 is the engine port: 9 would be port 8 and 0
    // would be port -1, both outside 0-3. The last row passes because a count of 1 leaves its
    // second name unused.
    const Case cases[] = {
        {"as it is", 2, 0, kBaseName, "Corvane MidiOut: Port 2", true},
        {"wrong first name", 2, 0, "Corvane MidiOut: Port 2", "Corvane MidiOut: Port 2", false},
        {"five outputs", 5, 0, kBaseName, "Corvane MidiOut: Port 2", false},
        {"five inputs", 2, 5, kBaseName, "Corvane MidiOut: Port 2", false},
        {"a negative count", -1, 0, kBaseName, "Corvane MidiOut: Port 2", false},
        {"a name ending in 9", 2, 0, kBaseName, "Corvane MidiOut: Port 9", false},
        {"a name ending in 0", 2, 0, kBaseName, "Corvane MidiOut: Port 0", false},
        {"an empty name in use", 2, 0, kBaseName, "", false},
        {"a bad name in an unused slot", 1, 0, kBaseName, "Corvane MidiOut: Port 9", true},
    };
    for (const Case& k : cases) {
        // Built anew for each case, because a failed check rewrites the record it was given.
        tagMIDIPortConfig v;
        v.outputDrivers = k.outputs;
        v.inputDrivers = k.inputs;
        v.outputNames[0] = k.first;
        v.outputNames[1] = k.second;
        EXPECT_EQ(settings.VerifyPortSettings(&v), k.valid) << k.what;
        if (!k.valid) {
            EXPECT_EQ(+v.outputDrivers, 4) << k.what << ": the defaults";
            EXPECT_EQ(v.outputNames[1].str(), "Corvane MidiOut: Port 2") << k.what;
            EXPECT_EQ(UserBytes("PortsEnabled"), (std::vector<BYTE>{0, 1, 2, 3})) << k.what << ": and saved";
        }
    }
    // A slot naming no port is never stored as one.
    tagMIDIPortConfig bad;
    // Saved directly, without the check, so the save has to guard itself. The 7 would be engine
    // port 6; the slot gets 0 instead, which here equals the entry of the base name before it.
    bad.outputDrivers = 2;
    bad.outputNames[0] = kBaseName;
    bad.outputNames[1] = "Corvane MidiOut: Port 7";
    settings.SavePortSettingsToRegistry(&bad);
    EXPECT_EQ(UserBytes("PortsEnabled"), (std::vector<BYTE>{0, 0, 0, 0}));

    // Ports supported: 1 up to the engine's 4; 5 (or 0) changes nothing.
    struct Ports {
        int asked, supported;
    };
    // The rows depend on their order. 5 leaves the initial 4 in place, while 0 and -1 leave the 2
    // set just before them. The default configuration uses as many outputs as are supported; the
    // number of engine ports stays 4 throughout.
    for (const Ports& p : {Ports{5, 4}, Ports{2, 2}, Ports{0, 2}, Ports{-1, 2}, Ports{4, 4}, Ports{1, 1}}) {
        settings.SetMaxPortsSupportted(p.asked);
        tagMIDIPortConfig d;
        EXPECT_TRUE(settings.SetDefaultPortConfig(&d));
        EXPECT_EQ(+d.outputDrivers, p.supported) << p.asked;
        EXPECT_EQ(settings.GetNumKestrelPorts(), 4);
    }
}

TEST_F(PortsAndSettings, AConfigurationReplacedByTheDefaultsRestartsARunningLoop)
{
    // The loop runs on the second output alone: engine port 1.
    reg::WriteDword(HKEY_CURRENT_USER, kKxSettingsKey, "NumMidiOutDrv", 1);
    // The loop accepts this configuration although its first name is not the base name. The
    // settings object does not, and the test relies on that difference.
    reg::WriteDword(HKEY_CURRENT_USER, kKxSettingsKey, "NumMidiInDrv", 0);
    reg::WriteString(HKEY_CURRENT_USER, kKxSettingsKey, "MidiOutDrv0", "Corvane MidiOut: Port 2");
    CKx kx;
    ASSERT_TRUE(kx.IsBound());
    ASSERT_TRUE(kx.MidiLoop(1)) << kx.GetResult();
    ASSERT_NE(rt::Val(block->ports[1].openCount), 0u);
    // Port 0 must be closed at this point, since its opening is the later sign that the loop was
    // restarted.
    ASSERT_EQ(rt::Val(block->ports[0].openCount), 0u);

    CKXSettings settings(kBaseName);
    ASSERT_TRUE(settings.ValidateSystem());
    // The settings object saved the defaults in place of the loop's configuration, but
    // restarts nothing itself: the loop still runs on port 1 alone.
    EXPECT_EQ(rt::Val(block->ports[0].openCount), 0u);

    // Wrong only in its first name. SetMidiPorts still returns true: it puts the defaults into the
    // caller's record and uses those, so a caller has to read the record to learn what is in
    // force.
    tagMIDIPortConfig wrong;
    wrong.outputDrivers = 1;
    wrong.outputNames[0] = "Corvane MidiOut: Port 2";
    EXPECT_TRUE(settings.SetMidiPorts(&wrong));
    EXPECT_EQ(+wrong.outputDrivers, 4);
    EXPECT_EQ(wrong.outputNames[0].str(), kBaseName);
    // The loop is restarted apart from the call's return, so the port is polled instead of being
    // read once.
    EXPECT_TRUE(rt::WaitUntil([&] { return rt::Val(block->ports[0].openCount) != 0; }))
        << "the loop was restarted with the defaults: every output open";
    for (unsigned p = 0; p < 4; ++p)
        EXPECT_NE(rt::Val(block->ports[p].openCount), 0u) << p;
    // Stops the loop through the object that started it, which still controls it after the
    // restart.
    EXPECT_TRUE(kx.MidiLoop(0));
}

}  // namespace
