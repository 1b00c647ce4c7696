// The engine end to end through its deliverable module: the kernel host with kx.so and the
// DSP station double, the engine started and its block mapped as the engine link library
// does, output started by a station-mode port open, an instrument built in engine memory and
// linked into the instrument list under the download hold, notes written into the MIDI ring,
// and the card ring read after render calls the station makes on demand. The renderer runs
// in the 16-bit form of the high-quality kernels (renderer flag 0x20, which the link library
// sets at start) and in the floating-point form.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/driver/kx_engine.h"
#include "engine/driver/tests/driver_fixture.h"
#include "engine/midi/midi_ring.h"
#include "testing/kx_render_rig.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
using orbi::testing::KxDriverTest;
using orbi::testing::MeasuredFrequency;
using orbi::testing::RigInstrument;
using orbi::testing::Val;

constexpr unsigned kHighQualityModel = 0;    // engine model 0: voice set-up maps it to family 10
constexpr unsigned kPeriod = 100;            // samples: 441 Hz at 44,100 Hz and unity pitch
constexpr unsigned kPeriods = 20;            // looped in memory
constexpr double kPi = 3.14159265358979323846;
constexpr double kPitchTolerance = 0.002;    // relative
constexpr std::int32_t kDitherLimit = 1;     // dither alone never moves a 16-bit card sample further
constexpr double kSoundingRms = 300;         // a held note is far above that at the card
constexpr double kTailRms = 8;               // a reverb tail at the card; dither alone stays below 1
constexpr std::int32_t kReleaseTimeCents = -3986;  // 0.1 s
constexpr unsigned kCallFrames = 128;
constexpr unsigned kFrameBytes = 4;          // stereo 16-bit, one ring

std::uint32_t Bits(std::int32_t v) { return static_cast<std::uint32_t>(v); }

double Rms(const std::vector<std::int16_t>& frames)
{
    double sum = 0;
    for (std::int16_t s : frames)
        sum += double(s) * s;
    return frames.empty() ? 0 : std::sqrt(sum / frames.size());
}

bool Silent(const std::vector<std::int16_t>& frames)
{
    return std::all_of(frames.begin(), frames.end(), [](std::int16_t s) { return std::abs(s) <= kDitherLimit; });
}

class KxEndToEnd : public KxDriverTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override { StartDriver(true, orbi::testing::kKxImage); }

    // One render call of the station; the frames it put into the card ring.
    std::vector<std::int16_t> Call()
    {
        EXPECT_EQ(StationRender(1), 1u);
        std::vector<std::int16_t> frames(2 * kCallFrames);
        std::memcpy(frames.data(), ring + cursor, kCallFrames * kFrameBytes);
        cursor = (cursor + kCallFrames * kFrameBytes) % ringBytes;
        return frames;
    }
    std::vector<std::int16_t> Calls(unsigned n)
    {
        std::vector<std::int16_t> all;
        for (unsigned c = 0; c < n; ++c) {
            const auto f = Call();
            all.insert(all.end(), f.begin(), f.end());
        }
        return all;
    }

    bool Note(std::uint8_t status, std::uint8_t key, std::uint8_t velocity)
    {
        KxMidiRingWriter writer(*block);
        return writer.WriteShort(status, key, velocity, 0);
    }
    bool Sounding()
    {
        const auto* voices = orbi::testing::KxAt<std::array<tagKXVoice, kVoices>>(block->voiceTable.offset);
        return voices && std::any_of(voices->begin(), voices->end(), [](const tagKXVoice& v) {
                   return Val(v.state) != kStateFree;
               });
    }
    // Releases the key and renders until its voice is freed; the RMS of each call.
    std::vector<double> ReleaseUntilFreed(std::uint8_t key)
    {
        EXPECT_TRUE(Note(0x80, key, 0));
        std::vector<double> rms;
        for (int c = 0; c < 400 && Sounding(); ++c)
            rms.push_back(Rms(Call()));
        EXPECT_FALSE(Sounding()) << "freed when the release has faded";
        return rms;
    }

    std::uint8_t* ring = nullptr;
    std::uint32_t ringBytes = 0;
    std::uint32_t cursor = 0;
};

TEST_P(KxEndToEnd, ANoteSoundsOnTheMixerPathAndAReverbOnABusChangesTheOutput)
{
    const bool sixteenBitForm = GetParam();
    // Engine memory the instrument is built in, taken before the engine starts so that the
    // arena's count afterwards shows what the engine gave back.
    orbi::testing::KxTestArena memory = orbi::testing::KxFixtureMemory(device, 1u << 20);
    const auto arenaBlocks = kh::HostArena().Stats().blockCount;

    StartEngine();
    if (sixteenBitForm)
        std::atomic_ref<std::uint16_t>(block->engineFlags).fetch_or(kEngineMmx);
    ASSERT_EQ(Val(block->effectCount), 4u) << "the mixer registered the built-in effects";
    ASSERT_EQ(OpenPort(0, kOpenStationMode), 0u);
    ASSERT_EQ(StationLog().outputRunning, 1u);
    const auto* hw = orbi::testing::KxAt<tagKXHwOutput>(block->hwOutput.offset);
    ASSERT_NE(hw, nullptr);
    ASSERT_EQ(hw->channelsPerRing, 2u);
    ASSERT_EQ(hw->bitWidth, 16u);
    ringBytes = hw->ringMask + 1;
    ring = orbi::testing::KxBytes(hw->rings[0].offset, ringBytes);
    ASSERT_NE(ring, nullptr);

    // The download: voices stopped, render held while the records are built and linked, the
    // events written meanwhile dropped at the end.
    ObjectWord(KXOBJ_STOP_ALL_VOICES, {});
    KxHoldWord(*block).store(1);
    std::vector<std::int16_t> sine(kPeriod * kPeriods);
    for (unsigned i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<std::int16_t>(std::lround(16000 * std::sin(2 * kPi * i / kPeriod)));
    RigInstrument inst(memory, sine, kHighQualityModel, 0, kPeriod * kPeriods);
    inst.Params().art.eg1ReleaseTime = kReleaseTimeCents * 65536;
    inst.builder.Link(*block);
    block->ports[0].channelInstrument[0] = inst.builder.instrument();
    ASSERT_TRUE(Note(0x90, 60, 127));  // written during the hold: dropped
    KxMidiRingReleaseHold(*block);
    EXPECT_NE(ObjectWord(KXOBJ_GET_FIRST, {}), 0u) << "the instrument is in the engine's list";

    EXPECT_TRUE(Silent(Calls(3))) << "silence before the note";
    EXPECT_FALSE(Sounding());

    ASSERT_TRUE(Note(0x90, 60, 127));
    Call();  // the start settles
    const std::vector<std::int16_t> held = Calls(32);
    ASSERT_TRUE(Sounding()) << "the loop keeps the voice sounding";
    EXPECT_NEAR(MeasuredFrequency(held), 1.0 / kPeriod, kPitchTolerance / kPeriod) << "left";
    const std::vector<std::int16_t> right(held.begin() + 1, held.end());
    EXPECT_NEAR(MeasuredFrequency(right), 1.0 / kPeriod, kPitchTolerance / kPeriod) << "right";
    const double heldRms = Rms(held);
    EXPECT_GT(heldRms, kSoundingRms);

    const std::vector<double> release = ReleaseUntilFreed(60);
    ASSERT_GE(release.size(), 8u) << "a release of a tenth of a second spans many calls";
    EXPECT_LT(release[release.size() / 2], release[0]);
    EXPECT_LT(release.back(), release[release.size() / 2]);
    EXPECT_TRUE(Silent(Calls(2))) << "silence once the voice is freed";

    // Both channels of the pair send to aux bus 0, where a reverb goes in through the object
    // service: once the voice is freed the reverb's tail still sounds. Removed, it leaves
    // silence again.
    block->channels[0].send[0].value = 100;
    block->channels[1].send[0].value = 100;
    ASSERT_EQ(ObjectWord(KXOBJ_ADD_EFFECT, {kEffectReverb, 0, 2}), 1u);
    const tagKXEffectSlot slot = block->buses[0].slots[0];
    EXPECT_EQ(Bits(slot.flags) & (kSlotIndexMask | kSlotActive | kSlotOnBus), 0u | kSlotActive | kSlotOnBus);
    ASSERT_TRUE(Note(0x90, 60, 127));
    Calls(32);
    ReleaseUntilFreed(60);
    const std::vector<std::int16_t> tail = Calls(8);
    EXPECT_FALSE(Silent(tail)) << "the reverb's tail";
    EXPECT_GT(Rms(tail), kTailRms);
    ASSERT_EQ(ObjectWord(KXOBJ_REMOVE_EFFECT, {0, 0, 2}), 1u);
    EXPECT_EQ(Val(block->buses[0].slots[0].flags), 0u);
    Calls(2);
    EXPECT_TRUE(Silent(Calls(4))) << "no tail without the reverb";

    ASSERT_EQ(ClosePort(0), 0u);
    EXPECT_EQ(StationLog().outputRunning, 0u) << "the last close stops output";
    EXPECT_EQ(StationLog().runStops, 1u);
    EXPECT_EQ(StationRender(1), 0u);
    Shutdown();
    EXPECT_EQ(MapBlock(), nullptr);
    EXPECT_EQ(kh::HostArena().Stats().blockCount, arenaBlocks) << "the engine gave back all it took";
}

INSTANTIATE_TEST_SUITE_P(Forms, KxEndToEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "SixteenBitForm" : "FloatingPointForm";
                         });

// Client mode, without a station: a client-mode open arms the ring timer, the ring DPC
// renders the legacy path into the client ring, and the outside client's audio reads carry
// the note.
class KxClientEndToEnd : public KxDriverTest {
protected:
    void SetUp() override { StartDriver(false, orbi::testing::kKxImage); }

    static double Median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }

    // The engine's device as kernel code opens it, for what its extension says of the ring.
    struct KxDeviceObject {
        KxDeviceObject()
        {
            UNICODE_STRING name;
            RtlInitUnicodeString(&name, u"\\Device\\Kxwave0");
            PDEVICE_OBJECT device = nullptr;
            if (NT_SUCCESS(IoGetDeviceObjectPointer(&name, 0, &file, &device)))
                extension = static_cast<KxDeviceExtension*>(device->DeviceExtension);
        }
        ~KxDeviceObject()
        {
            if (file)
                ObDereferenceObject(file);
        }
        KxDeviceObject(const KxDeviceObject&) = delete;
        KxDeviceObject& operator=(const KxDeviceObject&) = delete;
        // 4 after a client's read, one less for each ring block the ring DPC rendered since.
        std::int32_t RenderCredit() const { return std::atomic_ref<std::int32_t>(extension->renderCredit).load(); }

        PFILE_OBJECT file = nullptr;
        KxDeviceExtension* extension = nullptr;
    };
};

TEST_F(KxClientEndToEnd, TheClientReadsTheNoteFromTheClientRing)
{
    constexpr unsigned kReadFrames = 256;        // two ring blocks at 22,050 Hz
    constexpr double kLegacyRate = 22050;
    orbi::testing::KxTestArena memory = orbi::testing::KxFixtureMemory(device, 1u << 20);
    const KxDMusCallbackFn client = orbi::testing::KxClientCallback("kx.so");
    ASSERT_NE(client, nullptr);

    StartEngine();
    ASSERT_EQ(Val(block->streamSampleRate), kLegacyRate);
    KxHoldWord(*block).store(1);
    std::vector<std::int16_t> sine(kPeriod * kPeriods);
    for (unsigned i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<std::int16_t>(std::lround(16000 * std::sin(2 * kPi * i / kPeriod)));
    RigInstrument inst(memory, sine, kHighQualityModel, 0, kPeriod * kPeriods);
    inst.builder.Link(*block);
    block->ports[0].channelInstrument[0] = inst.builder.instrument();
    KxMidiRingReleaseHold(*block);

    const KernelAddr at = memory.Allocate(kReadFrames * kFrameBytes);
    const std::uint8_t* destination = orbi::testing::KxBytes(at.offset, kReadFrames * kFrameBytes);
    ASSERT_NE(destination, nullptr);
    KxDmusReadAudio read{at.offset, kReadFrames};
    const auto Read = [&] {
        EXPECT_EQ(client(KXDMUS_READ_AUDIO, &read, nullptr), 0u);
        std::vector<std::int16_t> frames(2 * kReadFrames);
        std::memcpy(frames.data(), destination, kReadFrames * kFrameBytes);
        return frames;
    };

    // A read comes once the ring DPC has rendered the two ring blocks it takes: an earlier one
    // resynchronises the ring and its chunk is cut (the DPC runs late on a loaded machine).
    const KxDeviceObject kx;
    ASSERT_NE(kx.extension, nullptr);
    const auto rendered = [&](std::int32_t credit) {
        return orbi::testing::WaitUntil([&] { return kx.RenderCredit() <= credit; }, 30000);
    };

    ASSERT_EQ(OpenPort(0, 0), 0u);
    EXPECT_EQ(Val(block->ports[0].openCount), 0u) << "a client-mode open is not counted";
    // Notes go to the sampler (a station-mode open sets this; the main program would here).
    std::atomic_ref<std::uint16_t>(block->engineFlags).fetch_or(kEngineSamplerMode);
    ASSERT_TRUE(rendered(-2)) << "the ring timer renders";  // the credit starts at 0
    EXPECT_EQ(Rms(Read()), 0) << "silence before the note";
    const std::uint8_t on[3] = {0x90, 60, 127};
    ASSERT_EQ(client(KXDMUS_MIDI_MESSAGE, const_cast<std::uint8_t*>(on), nullptr), 0u);

    // Reads at the ring's pace; a chunk that sounds gives its own pitch, and the median
    // stands against the chunk the note starts in.
    std::vector<double> pitches;
    for (int i = 0; i < 2000 && pitches.size() < 15; ++i) {
        ASSERT_TRUE(rendered(2)) << "the ring timer stopped rendering";
        const std::vector<std::int16_t> chunk = Read();
        if (Rms(chunk) > kSoundingRms)
            pitches.push_back(MeasuredFrequency(chunk) * kLegacyRate);
    }
    ASSERT_EQ(pitches.size(), 15u) << "the note reaches the client";
    EXPECT_NEAR(Median(pitches), 44100.0 / kPeriod, 44100.0 / kPeriod * kPitchTolerance);

    ASSERT_EQ(ClosePort(0), 0u);
    Shutdown();
}

}  // namespace
