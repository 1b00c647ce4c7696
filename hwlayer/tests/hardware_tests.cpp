// The hardware layer against the real DSP station (Dspdeck.so) in a kernel host of the test
// process: two scripted cards listed first, then the station's own (null, WAV file, ...).
// The last test plays through the engine (kx.so) and the WAV card with the configuration
// the hardware layer stored.
#include "hwlayer/tlxhw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/driver/tests/driver_fixture.h"
#include "enginectl/kx_connection.h"
#include "platform/devio/devio.h"
#include "platform/khost/khost.h"
#include "platform/registry/registry.h"
#include "shared/dspdeck_requests.h"
#include "shared/zrif.h"
#include "station/tests/zrifscript.h"
#include "testing/build_paths.h"

namespace {

using namespace orbi;
using namespace orbi::kx;
namespace script = orbi::testing::zrifscript;

// Describes one output of the scripted card. The structure starts zeroed, so fields not given here
// are 0, and the name has to fit its field together with the terminator. rates, widths and flags
// are bit masks.
zrif::tagZRIFDeviceInfo Info(const char* name, std::uint32_t channels, std::uint8_t rates, std::uint32_t widths,
                             std::uint32_t flags, std::uint32_t deviceId, std::uint32_t bufferBytes)
{
    zrif::tagZRIFDeviceInfo info{};
    std::strcpy(info.name, name);
    info.channels = channels;
    info.rates = rates;
    info.widths = widths;
    info.flags = flags;
    info.deviceId = deviceId;
    info.bufferBytes = bufferBytes;
    return info;
}

// The default is a value that no test expects, so a setting that was never stored fails the
// comparison instead of passing as 0.
DWORD Setting(const char* name, DWORD def = 0xDEADBEEF)
{
    return reg::ReadDword(HKEY_LOCAL_MACHINE, kHwSettingsKey, name, def);
}
// A failed assertion here leaves only this helper; the test that called it runs on, marked as
// failed.
void SetSetting(const char* name, DWORD value) { ASSERT_TRUE(reg::WriteDword(HKEY_LOCAL_MACHINE, kHwSettingsKey, name, value)); }

// A map is stored as 32 flags of four bytes each, 128 bytes in all. A missing value or one of
// another size comes back as an empty vector.
std::vector<std::uint32_t> EnableMap(unsigned adapter)
{
    std::vector<BYTE> data;
    if (!reg::ReadBinary(HKEY_LOCAL_MACHINE, kHwSettingsKey, "EnableMap" + std::to_string(adapter), data) ||
        data.size() != 128)
        return {};
    std::vector<std::uint32_t> map(32);
    std::memcpy(map.data(), data.data(), 128);
    return map;
}
// Stores a full map with the given outputs set to 1 and all others 0; an empty list stores a map
// of zeros. Indexes must be below 32.
void SetEnableMap(unsigned adapter, std::vector<unsigned> enabled)
{
    std::uint32_t map[32] = {};
    for (unsigned e : enabled)
        map[e] = 1;
    ASSERT_TRUE(reg::WriteBinary(HKEY_LOCAL_MACHINE, kHwSettingsKey, "EnableMap" + std::to_string(adapter), map, sizeof map));
}
// Turns a map into the ascending list of its nonzero entries, which reads better in a failure
// message. The pointer must lead to 32 words.
std::vector<unsigned> Enabled(const std::uint32_t* map)
{
    std::vector<unsigned> on;
    for (unsigned i = 0; i < 32; ++i)
        if (map[i])
            on.push_back(i);
    return on;
}

// Lists the value names in the order the registry enumerates them, which the save-order test
// relies on. A missing key gives an empty list, and that is how the test without a station sees
// that nothing was saved.
std::vector<std::string> ValueNames()
{
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kHwSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // RegEnumValue replaces the size with the length of the name it found, so it has to be set
        // to the full buffer again in each round.
        DWORD size = sizeof name;
        if (RegEnumValue(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    RegCloseKey(key);
    return names;
}

// Scripted card outputs: "Fake A" (8 channels, 44,100 and 48,000 Hz, 16 and 20 bits, no
// buffer size) and "Fake B" (4 channels, every rate, 16 and 24 bits, device id 7, 4 KiB).
class Hardware : public ::testing::Test {
protected:
    // The order fixes the adapter numbers the tests use: the scripted card publishes its outputs
    // before the station driver is loaded, so Fake A is adapter 0 and Fake B adapter 1. The
    // registry is cleared before either starts, so no settings of an earlier test are picked up.
    void SetUp() override
    {
        RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Corvane");
        ASSERT_EQ(orbi::testing::StartKxHost(false), STATUS_SUCCESS);
        ASSERT_EQ(kh::LoadDriver(script::kService, script::kImage), STATUS_SUCCESS);
        const script::Api* api = script::LoadedApi(ORBI_KX_TEST_DRIVER_DIR);
        ASSERT_NE(api, nullptr);
        script::Card* card = api->card();
        card->outputs = 2;
        // Rate mask 0x06 has bits 1 and 2 set, 44,100 and 48,000 Hz; 0x1F has all five, from
        // 32,000 to 96,000. Fake A gives device id 99 without the flag that makes it valid, and a
        // buffer size of 0, so both must be replaced by defaults.
        card->info = {Info("Fake A", 8, 0x06, zrif::kWidth16 | zrif::kWidth20, zrif::kInfoStereoOutputs, 99, 0),
                      Info("Fake B", 4, 0x1F, zrif::kWidth16 | zrif::kWidth24,
                           zrif::kInfoStereoOutputs | zrif::kInfoDeviceIdValid, 7, 4096)};
        // Publishing comes after the card is filled in, since this is what offers its outputs to
        // the station.
        ASSERT_EQ(api->publish(), STATUS_SUCCESS);
        ASSERT_EQ(kh::LoadDriver(kDspdeckService, kDspdeckImage), STATUS_SUCCESS);
    }
    // Stops the host, so the next SetUp can start a fresh one and load both drivers again.
    void TearDown() override { kh::Stop(); }
};

// Follows the two card descriptions through to the capabilities the layer reports, then checks
// that bad indexes change nothing and that CTLXNoHwUtils gives the same answers.
TEST_F(Hardware, AdaptersAreTheStationsOutputs)
{
    CTLXHardware hw("/opt/orbi", "Corvane MidiOut: Port 1");
    ASSERT_TRUE(hw.ValidateHardware()) << hw.GetLastError();
    ASSERT_GE(hw.GetNumHWAdapters(), 4) << "two scripted outputs, the null and the WAV card";
    EXPECT_EQ(hw.GetNameHWAdapter(0), "Fake A");
    EXPECT_EQ(hw.GetNameHWAdapter(1), "Fake B");
    // The count itself is the first bad index; it and -1 give an empty name.
    EXPECT_EQ(hw.GetNameHWAdapter(hw.GetNumHWAdapters()), "");
    EXPECT_EQ(hw.GetNameHWAdapter(-1), "");
    EXPECT_EQ(hw.GetStatus(), 1u);
    EXPECT_TRUE(hw.IsActiveHardwareZRIF());
    ASSERT_NE(hw.GetKX(), nullptr);
    // The connection object exists even when no engine runs, so a non-null GetKX() does not prove
    // a connection. The mixer and the settings are null in that state.
    EXPECT_FALSE(hw.GetKX()->IsBound()) << "no engine runs";
    EXPECT_EQ(hw.GetMixer(), nullptr);
    EXPECT_EQ(hw.GetKXSettings(), nullptr);

    tagZRDeviceCap a{}, b{};
    ASSERT_TRUE(hw.GetHWAdapterCaps(0, &a));
    ASSERT_TRUE(hw.GetHWAdapterCaps(1, &b));
    struct Expect {
        const tagZRDeviceCap& cap;
        std::uint32_t pairs;
        std::vector<std::uint32_t> rates, widths;
        std::uint32_t deviceId, buffer, index;
    };
    // Channels are counted in pairs: 8 give 4 and 4 give 2. The 0 that Fake A reports as its
    // buffer size becomes 8192, and its unflagged id 99 becomes kHwNoDeviceId, while Fake B keeps
    // its own 4096 and 7.
    for (const Expect& e : {Expect{a, 4, {44100, 48000}, {16, 20}, kHwNoDeviceId, 8192, 0},
                            Expect{b, 2, {32000, 44100, 48000, 88200, 96000}, {16, 24}, 7, 4096, 1}}) {
        EXPECT_EQ(e.cap.outputPairs, e.pairs) << e.index;
        // Only the first rateCount entries of the array are meant; the same holds for widthCount
        // and the widths.
        EXPECT_EQ(std::vector<std::uint32_t>(e.cap.rates, e.cap.rates + e.cap.rateCount), e.rates) << e.index;
        EXPECT_EQ(std::vector<std::uint32_t>(e.cap.widths, e.cap.widths + e.cap.widthCount), e.widths) << e.index;
        EXPECT_EQ(e.cap.deviceId, e.deviceId) << e.index;
        EXPECT_EQ(e.cap.bufferBytes, e.buffer) << e.index;
        EXPECT_EQ(e.cap.adapterIndex, e.index);
        EXPECT_EQ(e.cap.hardwareType, HWTYPE_CUSTOMMULTI);
        EXPECT_EQ(e.cap.cardId, CARDID_GENERIC);
        EXPECT_EQ(e.cap.waveOutId, 0u);
        EXPECT_EQ(e.cap.stereo, 1);
    }
    tagZRDeviceCap untouched;
    // A recognisable pattern, so the comparison after the failed call shows that not one byte of
    // the output was written.
    std::memset(&untouched, 0x5A, sizeof untouched);
    tagZRDeviceCap probe = untouched;
    EXPECT_FALSE(hw.GetHWAdapterCaps(hw.GetNumHWAdapters(), &probe));
    EXPECT_EQ(hw.GetLastError(), TLXHW_ERR_BAD_ADAPTER);
    EXPECT_EQ(std::memcmp(&probe, &untouched, sizeof probe), 0);
    // Must come after the error has been read above, because GetStatus resets it.
    EXPECT_EQ(hw.GetStatus(), 1u);
    EXPECT_EQ(hw.GetLastError(), 0u) << "GetStatus clears it";

    // The same answers without an engine, and nothing for an index at the count.
    CTLXNoHwUtils utils(nullptr);
    EXPECT_EQ(utils.GetNumOfZRIFCards(), hw.GetNumHWAdapters());
    tagZRDeviceCap u{};
    ASSERT_TRUE(utils.GetZRIFCaps(1, &u));
    // The enable map is the one field allowed to differ here, so it is made equal before the whole
    // structures are compared.
    std::memcpy(u.enableMap, b.enableMap, sizeof u.enableMap);
    EXPECT_EQ(std::memcmp(&u, &b, sizeof u), 0);
    probe = untouched;
    EXPECT_FALSE(utils.GetZRIFCaps(utils.GetNumOfZRIFCards(), &probe));
    EXPECT_FALSE(utils.GetZRIFCaps(-1, &probe));
    EXPECT_EQ(std::memcmp(&probe, &untouched, sizeof probe), 0);
}

// Each case stores a configuration, constructs the layer over it, and expects the corrected values
// both from the object and back in the registry.
TEST_F(Hardware, StoredSettingsAreCleanedUpOnLoad)
{
    struct Case {
        const char* what;
        DWORD active, rate, width;
        DWORD activeAfter, rateAfter, widthAfter;
    };
    // Two rules apply to rates. Anything below 32,000 becomes 44,100, even on Fake B, whose first
    // listed rate is 32,000. A higher rate that the adapter does not list becomes its first one:
    // 96,000 on Fake A gives 44,100. Widths that are not listed also fall back to the first. With
    // adapter 9 the choice falls to adapter 0, and 48,000 Hz at 20 bits survive because Fake A
    // lists both.
    const Case cases[] = {
        {"as stored", 1, 96000, 24, 1, 96000, 24},
        {"22,050 Hz: below 32,000", 0, 22050, 16, 0, 44100, 16},
        {"22,050 Hz on an adapter listing every rate", 1, 22050, 16, 1, 44100, 16},
        {"a rate not listed: the first", 0, 96000, 20, 0, 44100, 20},
        {"8 bits: 16", 0, 44100, 8, 0, 44100, 16},
        {"24 bits not listed: the first", 0, 48000, 24, 0, 48000, 16},
        {"an adapter beyond the count: 0", 9, 48000, 20, 0, 48000, 20},
    };
    for (const Case& c : cases) {
        SetSetting("ActiveWaveOutDev", c.active);
        SetSetting("OutputSampleRate", c.rate);
        SetSetting("BitWidth", c.width);
        // The settings are read during construction, so they have to be stored before this line.
        CTLXHardware hw(nullptr, nullptr);
        ASSERT_TRUE(hw.ValidateHardware());
        tagHWSettings s{};
        ASSERT_TRUE(hw.GetOutputConfig(&s));
        EXPECT_EQ(hw.GetActiveHWAdapter(), static_cast<int>(c.activeAfter)) << c.what;
        EXPECT_EQ(s.hardwareRate, c.rateAfter) << c.what;
        EXPECT_EQ(s.engineRate, c.rateAfter) << c.what;
        EXPECT_EQ(s.bitsPerSample, c.widthAfter) << c.what;
        EXPECT_EQ(s.zrifDriver, c.activeAfter) << c.what;
        // No save was asked for; construction alone writes the corrected values back.
        EXPECT_EQ(Setting("OutputSampleRate"), c.rateAfter) << c.what << ": saved";
        EXPECT_EQ(Setting("BitWidth"), c.widthAfter) << c.what;
        EXPECT_EQ(Setting("ActiveWaveOutDev"), c.activeAfter) << c.what;
    }
}

// Two rules meet here: outputs the adapter does not have are cleared, and if none is left, output
// 0 is switched on. Both hold for stored maps and for maps passed to SetOutputConfig.
TEST_F(Hardware, EnableMapsKeepTheAdaptersOutputsAndNeverNone)
{
    SetEnableMap(0, {});                 // all zero
    // With two pairs only outputs 0 and 1 exist, so of these four just output 1 remains.
    SetEnableMap(1, {1, 2, 5, 31});      // Fake B has 2 pairs
    // Four words are 16 bytes instead of 128. The map is dropped as a whole, though outputs 1 and
    // 2 are set in it.
    std::uint32_t shortMap[4] = {0, 1, 1, 0};
    ASSERT_TRUE(reg::WriteBinary(HKEY_LOCAL_MACHINE, kHwSettingsKey, "EnableMap2", shortMap, sizeof shortMap));
    SetSetting("ActiveWaveOutDev", 1);
    CTLXHardware hw(nullptr, nullptr);
    ASSERT_TRUE(hw.ValidateHardware());
    tagZRDeviceCap cap{};
    hw.GetHWAdapterCaps(0, &cap);
    EXPECT_EQ(Enabled(cap.enableMap), std::vector<unsigned>{0}) << "all zero: output 0";
    hw.GetHWAdapterCaps(1, &cap);
    EXPECT_EQ(Enabled(cap.enableMap), std::vector<unsigned>{1}) << "beyond the pairs: cleared";
    hw.GetHWAdapterCaps(2, &cap);
    EXPECT_EQ(Enabled(cap.enableMap), std::vector<unsigned>{0}) << "a map of another size: the default";
    tagHWSettings s{};
    hw.GetOutputConfig(&s);
    EXPECT_EQ(Enabled(s.enableMap), std::vector<unsigned>{1});
    EXPECT_EQ(s.activeOutputs, 1u);
    EXPECT_EQ(Setting("nActiveOuts"), 1u);
    // The corrected maps of both adapters were written back, not only that of the active one.
    EXPECT_EQ(Enabled(EnableMap(0).data()), std::vector<unsigned>{0});
    EXPECT_EQ(Enabled(EnableMap(1).data()), std::vector<unsigned>{1});

    // A configuration asking for no output, or outputs the adapter lacks, plays output 0.
    s.enableMap[0] = s.enableMap[1] = 0;
    // Output 7 is beyond the two pairs, so clearing it leaves an empty map and output 0 takes
    // over.
    s.enableMap[7] = 1;
    ASSERT_TRUE(hw.SetOutputConfig(&s));
    hw.GetOutputConfig(&s);
    EXPECT_EQ(Enabled(s.enableMap), std::vector<unsigned>{0});
    EXPECT_EQ(Setting("nActiveOuts"), 1u);
    s.enableMap[1] = 1;
    ASSERT_TRUE(hw.SetOutputConfig(&s));
    hw.GetOutputConfig(&s);
    // The structure still said one active output when it was passed in; the count is taken from
    // the map and not from that field.
    EXPECT_EQ(s.activeOutputs, 2u);
    EXPECT_EQ(Enabled(EnableMap(1).data()), (std::vector<unsigned>{0, 1}));
}

// Checks the stored names and their order right after construction, then the width chosen for each
// request, then the stored values.
TEST_F(Hardware, SetOutputConfigTakesAListedWidthAndSavesEveryValueInOrder)
{
    CTLXHardware hw(nullptr, nullptr);
    ASSERT_TRUE(hw.ValidateHardware());
    const std::vector<std::string> names = ValueNames();
    // These twelve names come first, followed by one EnableMap for each adapter, which is why the
    // expected total depends on the number of adapters. WaveOutDrv is not among them.
    const std::vector<std::string> first = {"OutputSampleRate", "ChannelsPerOut", "nActiveOuts", "BitWidth",
                                            "ActiveWaveOutDev", "HardwareID", "CardID", "HardwareType", "ZRIFDriver",
                                            "nWaveOutDrvId", "OutputBufSize", "ZRIFResetFlag"};
    ASSERT_EQ(names.size(), first.size() + hw.GetNumHWAdapters());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + first.size()), first);
    for (int i = 0; i < hw.GetNumHWAdapters(); ++i)
        EXPECT_EQ(names[first.size() + i], "EnableMap" + std::to_string(i));

    tagHWSettings s{};
    hw.GetOutputConfig(&s);
    struct Case {
        DWORD width, stored;
    };
    // Adapter 0 lists 16 and 20 bits. Requests for 24 and 32 both end at 16, the first listed
    // width, and not at 20, which would be nearer.
    for (const Case& c : {Case{24, 16}, Case{20, 20}, Case{16, 16}, Case{32, 16}}) {
        s.bitsPerSample = c.width;
        s.hardwareRate = 48000;
        ASSERT_TRUE(hw.SetOutputConfig(&s));
        tagHWSettings out{};
        hw.GetOutputConfig(&out);
        EXPECT_EQ(out.bitsPerSample, c.stored) << c.width;
        EXPECT_EQ(Setting("BitWidth"), c.stored) << c.width;
    }
    tagHWSettings out{};
    hw.GetOutputConfig(&out);
    EXPECT_EQ(out.hardwareRate, 48000u);
    EXPECT_EQ(out.engineRate, 48000u);
    EXPECT_EQ(out.channelsPerOut, 2u);
    EXPECT_EQ(out.hardwareType, HWTYPE_CUSTOMMULTI);
    struct Value {
        const char* name;
        DWORD value;
    };
    // The values belong to adapter 0 after the loop: the rate set there, one stereo output, and
    // the default buffer size of 8192.
    for (const Value& v : {Value{"OutputSampleRate", 48000}, Value{"ChannelsPerOut", 2}, Value{"nActiveOuts", 1},
                           Value{"ActiveWaveOutDev", 0}, Value{"HardwareID", 0}, Value{"CardID", 0},
                           Value{"HardwareType", 2}, Value{"ZRIFDriver", 0}, Value{"nWaveOutDrvId", 0},
                           Value{"OutputBufSize", 8192}, Value{"ZRIFResetFlag", 0}})
        EXPECT_EQ(Setting(v.name), v.value) << v.name;
    // The read returns its own default, so saving has not created this value.
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, kHwSettingsKey, "WaveOutDrv", "none"), "none");

    // A stored wave-out driver name is kept.
    ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, kHwSettingsKey, "WaveOutDrv", "Wave 1"));
    // Constructing another object saves the settings once more, and that save must leave the name
    // alone.
    CTLXHardware again(nullptr, nullptr);
    EXPECT_EQ(reg::ReadString(HKEY_LOCAL_MACHINE, kHwSettingsKey, "WaveOutDrv", "none"), "Wave 1");
}

// While ZRIFResetFlag is set, the stored buffer size belongs to the station, and a save must not
// replace it with the adapter's figure. The test plays the station's part by writing both values
// itself.
TEST_F(Hardware, AfterTheStationsResetFlagASaveKeepsItsBufferSize)
{
    CTLXHardware hw(nullptr, nullptr);
    ASSERT_TRUE(hw.ValidateHardware());
    EXPECT_EQ(Setting("OutputBufSize"), 8192u);
    // The station stored the size a card reported.
    SetSetting("OutputBufSize", 2048);
    SetSetting("ZRIFResetFlag", 1);
    tagHWSettings s{};
    hw.GetOutputConfig(&s);
    ASSERT_TRUE(hw.SetOutputConfig(&s));
    // Without the flag this save would have stored Fake A's 8192 again.
    EXPECT_EQ(Setting("OutputBufSize"), 2048u);
    EXPECT_EQ(Setting("ZRIFResetFlag"), 1u);
    // Choosing the same adapter again keeps it; another adapter brings its own size.
    ASSERT_TRUE(hw.SetActiveHWAdapter(0));
    EXPECT_EQ(Setting("ZRIFResetFlag"), 1u);
    // Changing to another adapter clears the flag at once, so the next save stores that adapter's
    // own size, 4096 for Fake B.
    ASSERT_TRUE(hw.SetActiveHWAdapter(1));
    EXPECT_EQ(Setting("ZRIFResetFlag"), 0u);
    // The structure was read while adapter 0 was active and still names it in zrifDriver; the save
    // keeps adapter 1 all the same. Switching is done by SetActiveHWAdapter.
    ASSERT_TRUE(hw.SetOutputConfig(&s));
    EXPECT_EQ(Setting("OutputBufSize"), 4096u);
    EXPECT_EQ(Setting("ActiveWaveOutDev"), 1u);
    EXPECT_EQ(hw.GetActiveHwAdapterName(), "Fake B");

    EXPECT_FALSE(hw.SetActiveHWAdapter(hw.GetNumHWAdapters()));
    EXPECT_EQ(hw.GetLastError(), TLXHW_ERR_BAD_ADAPTER);
    EXPECT_FALSE(hw.SetActiveHWAdapter(-1));
    // Neither refused index has moved the selection.
    EXPECT_EQ(hw.GetActiveHWAdapter(), 1);
}

// Starting from Fake B shows that the default does not depend on the current choice. Fake A's
// widest width is 20 bits, unlike the fallback for an unlisted width, which takes the first, 16.
TEST_F(Hardware, DefaultConfigurationIsTheFirstMultichannelAdapterAtItsWidestWidth)
{
    SetSetting("ActiveWaveOutDev", 1);
    CTLXHardware hw(nullptr, nullptr);
    ASSERT_EQ(hw.GetActiveHWAdapter(), 1);
    tagHWSettings s{};
    ASSERT_TRUE(hw.SetDefaultOutputConfig(&s));
    EXPECT_EQ(hw.GetActiveHWAdapter(), 0);
    EXPECT_EQ(s.bitsPerSample, 20u);
    EXPECT_EQ(s.zrifDriver, 0u);
    EXPECT_EQ(Setting("BitWidth"), 20u);
    EXPECT_EQ(Setting("ActiveWaveOutDev"), 0u);
}

// Covers calls that still have to answer when neither an engine nor the ring-0 gate is there.
TEST_F(Hardware, SamplerOpenElsewhereAndTheSwitchesWithoutGate)
{
    CTLXHardware hw(nullptr, nullptr);
    EXPECT_FALSE(hw.IsSamplerOpenExternally());
    SetSetting("Port2Instance", 1);
    EXPECT_FALSE(hw.IsSamplerOpenExternally());
    // The answer changes with a count of 2 on port 3, after a count of 1 on port 2 did not change
    // it.
    SetSetting("Port3Instance", 2);
    EXPECT_TRUE(hw.IsSamplerOpenExternally());
    // An arbitrary marker: FileSpy reports success but leaves the result as the caller set it.
    DWORD result = 77;
    EXPECT_TRUE(hw.FileSpy(1, &result));
    EXPECT_EQ(result, 77u);
    EXPECT_TRUE(hw.Reset());
}

// Does not use the fixture, because that would load the station. The first round has no kernel
// host at all, the second a running host without the station driver; both must look the same to a
// caller.
TEST(HardwareWithoutStation, NoStationIsNoAdapter)
{
    RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Corvane");
    for (bool host : {false, true}) {
        if (host) {
            ASSERT_EQ(orbi::testing::StartKxHost(false), STATUS_SUCCESS);
        }
        CTLXHardware hw(nullptr, nullptr);
        EXPECT_FALSE(hw.ValidateHardware()) << host;
        EXPECT_EQ(hw.GetLastError(), TLXHW_ERR_NO_ZRIF) << host;
        EXPECT_EQ(hw.GetNumHWAdapters(), 0);
        EXPECT_FALSE(hw.IsActiveHardwareZRIF());
        tagHWSettings s{};
        EXPECT_FALSE(hw.SetOutputConfig(&s));
        // Neither the construction nor the refused SetOutputConfig may write anything, or a run
        // without a station would replace a good configuration.
        EXPECT_TRUE(ValueNames().empty()) << "nothing saved";
        CTLXNoHwUtils utils("/opt/orbi");
        EXPECT_EQ(utils.GetNumOfZRIFCards(), 0);
        if (host)
            kh::Stop();
    }
}

// The instance counter may be shared with other processes, so the test compares with the value
// found at the start and not with 0.
TEST(Ring0Gate, NeverOpensOnThisSystem)
{
    const LONG before = CTLXHWRogate::InstanceCount();
    {
        CTLXHWRogate gate("/opt/orbi");
        // A null directory is accepted; the object is counted like any other.
        CTLXHWRogate second(nullptr);
        EXPECT_EQ(CTLXHWRogate::InstanceCount(), before + 2);
        EXPECT_FALSE(gate.OpenRing0Gate());
        DWORD returned = 5;
        std::uint32_t status = 0;
        // The call fails and still sets the returned length to 0, so a caller that ignores the
        // result does not read stale data.
        EXPECT_FALSE(gate.DeviceIoControl(33, nullptr, 0, &status, 4, &returned, nullptr));
        EXPECT_EQ(returned, 0u);
        // The destructor closes the gate again at the end of the block; closing twice is allowed.
        gate.CloseRing0Gate();
    }
    EXPECT_EQ(CTLXHWRogate::InstanceCount(), before);
}

// The configuration stored here is what the station starts the WAV card with.
TEST(HardwareStation, AStationStartUsesTheStoredConfiguration)
{
    // From here the registry is the only link between the two halves: the hardware layer stores a
    // configuration and is destroyed, then the engine opens the station, which has to pick it up
    // from there.
    RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Corvane");
    ASSERT_EQ(orbi::testing::StartKxHost(false, true), STATUS_SUCCESS);
    ASSERT_EQ(kh::LoadDriver(kDspdeckService, kDspdeckImage), STATUS_SUCCESS);
    ASSERT_EQ(kh::LoadDriver(orbi::testing::kKxService, orbi::testing::kKxImage), STATUS_SUCCESS);

    // A folder of its own: the card's replacement file is the one other file in it.
    const std::string folder = HomeDirectory() + "/tlxhw_station";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/out.wav";
    {
        CTLXHardware hw(nullptr, nullptr);
        ASSERT_TRUE(hw.ValidateHardware());
        int wav = -1;
        // Looked up by name, since the index depends on which cards the station lists.
        for (int i = 0; i < hw.GetNumHWAdapters(); ++i)
            if (hw.GetNameHWAdapter(i) == "WAV file")
                wav = i;
        ASSERT_GE(wav, 0);
        // Selected before the configuration is read, so that the structure describes the WAV card.
        ASSERT_TRUE(hw.SetActiveHWAdapter(wav));
        tagHWSettings s{};
        hw.GetOutputConfig(&s);
        s.hardwareRate = 48000;
        s.bitsPerSample = 24;
        ASSERT_TRUE(hw.SetOutputConfig(&s));
    }
    // The file name and the free-run switch have to be stored before the port is opened below,
    // since that is what starts the station.
    ASSERT_TRUE(reg::WriteString(HKEY_LOCAL_MACHINE, kHwSettingsKey, kSetWaveCardFile, file));
    SetSetting(kSetCardFreeRun, 1);

    HANDLE device = CreateFile(kKxUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ASSERT_EQ(orbi::testing::KxInitEngine(device), 0u);
    tagKXGlobal_Objs* block = orbi::testing::KxMapBlock(device);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(orbi::testing::KxOpenPort(device, 0, kOpenStationMode), 0u);
    // The block holds offsets instead of pointers; KxAt turns one into an address in this process.
    // The output description is read after the port has been opened.
    const auto* hwOut = orbi::testing::KxAt<tagKXHwOutput>(block->hwOutput.offset);
    ASSERT_NE(hwOut, nullptr);
    EXPECT_EQ(hwOut->outputRate, 48000u);
    EXPECT_EQ(hwOut->bitWidth, 24u);
    EXPECT_EQ(hwOut->channelsPerRing, 2u);
    EXPECT_EQ(hwOut->activeOutputs, 1u);
    // The card writes beside the file and renames it when closed.
    EXPECT_TRUE(orbi::testing::WaitUntil(
        [&] {
            std::error_code ec;
            // Waits for more than the 44-byte header and 48,000 bytes of sound. At 48,000 Hz, two
            // channels and three bytes a sample, that is a sixth of a second. The error code is
            // tested after file_size, because a failed call returns the largest possible number
            // and would pass as a big file. It also keeps a file that vanishes in between from
            // throwing.
            for (const auto& e : std::filesystem::directory_iterator(folder, ec))
                if (e.path() != file && e.file_size(ec) > 44 + 48000 && !ec)
                    return true;
            return false;
        },
        30000));
    // Has to come before the file is read: it gets its final name only when the card closes it.
    ASSERT_EQ(orbi::testing::KxClosePort(device, 0), 0u);
    orbi::testing::KxShutdownEngine(device);
    CloseHandle(device);
    kh::Stop();

    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> w{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(w.size(), 44u);
    std::uint32_t rate;
    std::uint16_t channels, bits;
    // In a PCM WAV header the channel count is at byte 22, the sample rate at 24 and the bits per
    // sample at 34, all low byte first.
    std::memcpy(&channels, &w[22], 2);
    std::memcpy(&rate, &w[24], 4);
    std::memcpy(&bits, &w[34], 2);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(bits, 24u);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(Setting(kSetOutputSampleRate), 48000u) << "the station wrote back what it played";
    EXPECT_EQ(Setting(kSetBitWidth), 24u);
    std::remove(file.c_str());
}

}  // namespace
