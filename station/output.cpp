// Card outputs: the table of outputs from the ZRIF device interfaces, the hardware settings,
// output start and stop, the buffer callback's render pacing, card events and format
// changes.
#include <algorithm>
#include <bit>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/base/shared_lock.h"
#include "platform/registry/registry.h"
#include "station/station.h"

namespace orbi::dspdeck {
namespace {

constexpr std::uint32_t kRates[] = {32000, 44100, 48000, 88200, 96000};
constexpr std::uint32_t kRateBits[] = {kFormatRate32000, kFormatRate44100, kFormatRate48000, kFormatRate88200,
                                       kFormatRate96000};

void EnumLocked();
void FollowTable(const std::vector<std::string>& before, const std::vector<std::string>& now);

// Set while this thread lists the cards again with the output lock held: the arrivals that
// announces are read by that listing itself.
thread_local bool t_listing = false;

// The settings one start uses, read from the registry and checked.
struct Settings {
    std::uint32_t active = 0;
    std::uint32_t rate = kDefaultOutputRate;
    std::uint32_t bitWidth = kDefaultOutputBitWidth;
    std::uint32_t channelsPerOut = kDefaultChannelsPerOut;
    std::uint32_t enable[32] = {};
    std::uint32_t enabled = 0;
    std::uint32_t bufferBytes = kDefaultOutputBufSize;
};

std::uint32_t Dword(const char* name, std::uint32_t def)
{
    DWORD v = 0;
    return NT_SUCCESS(orbi::reg::KernelQueryDword(kHardwareSettingsKernelKey, name, &v)) ? v : def;
}

void SetDword(const char* name, std::uint32_t value)
{
    orbi::reg::KernelSetValue(kHardwareSettingsKernelKey, name, REG_DWORD, &value, sizeof value);
}

bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

void SetText(const char* name, const std::string& value)
{
    orbi::reg::KernelSetValue(kHardwareSettingsKernelKey, name, REG_SZ, value.c_str(),
                              static_cast<ULONG>(value.size() + 1));
}

IZRIFDevice* TableCard(std::uint32_t index)
{
    return static_cast<IZRIFDevice*>(orbi::kh::TokenTarget(Ext().table[index].device, kZrifDeviceToken));
}

// The table's output of a card by its name and device, or -1.
int FindOutput(const std::string& name, const std::string& device, std::uint32_t outputs)
{
    DspdeckExtension& x = Ext();
    for (std::uint32_t i = 0; i < outputs; ++i)
        if (x.table[i].outputIndex == 0 && name == x.table[i].name && device == CardDeviceName(TableCard(i)))
            return static_cast<int>(i);
    return -1;
}

// What stands in for a stored output that is gone: the best one present, the first listed;
// for a JACK server that does not run (yet) the null card, as a card of ours on an ALSA device
// would keep the server from opening that device when it starts.
std::uint32_t StandIn(const std::string& name, std::uint32_t outputs)
{
    if (name != orbi::audio::kJackCardName || orbi::audio::JackServerMayAnswer())
        return 0;
    for (std::uint32_t i = 0; i < outputs; ++i)
        if (std::strcmp(Ext().table[i].name, orbi::audio::kNullCardName) == 0)
            return i;
    return 0;
}

// The output by its stored name and device while the index it was named with still stands
// (nobody chose another by index since); a stored output that is gone gives its stand-in, and
// says so once per name.
std::uint32_t ActiveOutput(std::uint32_t outputs)
{
    DspdeckExtension& x = Ext();
    const std::uint32_t index = Dword(kSetActiveWaveOutDev, 0);
    const std::string name = HardwareText(kSetOutputName);
    if (name.empty() || Dword(kSetOutputNamedIndex, 0xFFFFFFFF) != index) {
        x.saidGone.clear();
        return index;
    }
    const std::string device = HardwareText(kSetOutputDevice);
    if (const int found = FindOutput(name, device, outputs); found >= 0) {
        x.saidGone.clear();
        return static_cast<std::uint32_t>(found);
    }
    const std::uint32_t standIn = StandIn(name, outputs);
    if (x.saidGone != name + '\n' + device) {
        x.saidGone = name + '\n' + device;
        // A JACK server that runs but cannot be played is not gone: the reason is said.
        const std::string why = name == orbi::audio::kJackCardName ? orbi::audio::JackCardProblem() : std::string();
        if (!why.empty())
            std::fprintf(stderr, "Dspdeck: the stored output \"%s\" cannot play: %s; sound goes to \"%s\"\n",
                         name.c_str(), why.c_str(), x.table[standIn].name);
        else
            std::fprintf(stderr, "Dspdeck: the stored output \"%s\"%s%s is gone; sound goes to \"%s\"\n",
                         name.c_str(), device.empty() ? "" : " on ", device.c_str(), x.table[standIn].name);
    }
    return standIn;
}

// The output a start played to, by name, so a later list that puts it elsewhere finds it.
void NameActiveOutput(std::uint32_t active)
{
    if (!Ext().saidGone.empty())
        return;  // a fallback: the stored choice stays for when its card comes back
    SetText(kSetOutputName, Ext().table[active].name);
    SetText(kSetOutputDevice, CardDeviceName(TableCard(active)));
    SetDword(kSetOutputNamedIndex, active);
    SetDword(kSetActiveWaveOutDev, active);
}

// DspdeckReadSettings: false without an output, or when the active index names none.
bool ReadSettings(Settings& s, std::uint32_t outputs)
{
    if (outputs == 0)
        return false;
    s.active = ActiveOutput(outputs);
    if (s.active >= outputs)
        return false;
    s.rate = Dword(kSetOutputSampleRate, kDefaultOutputRate);
    if (std::find(std::begin(kRates), std::end(kRates), s.rate) == std::end(kRates))
        s.rate = kDefaultOutputRate;
    s.bitWidth = Dword(kSetBitWidth, kDefaultOutputBitWidth);
    if (s.bitWidth != 16 && s.bitWidth != 20 && s.bitWidth != 24 && s.bitWidth != 32)
        s.bitWidth = kDefaultOutputBitWidth;
    s.channelsPerOut = Dword(kSetChannelsPerOut, kDefaultChannelsPerOut) == 2 ? 2 : 1;
    s.bufferBytes = Dword(kSetOutputBufSize, kDefaultOutputBufSize);
    DWORD type = 0;
    std::vector<BYTE> data;
    const std::string name = std::string(kSetEnableMap) + std::to_string(s.active);
    if (NT_SUCCESS(orbi::reg::KernelQueryValue(kHardwareSettingsKernelKey, name, &type, &data)) && type == REG_BINARY &&
        data.size() == kEnableMapBytes)
        std::memcpy(s.enable, data.data(), kEnableMapBytes);
    // At most 16 outputs: the engine's 32 ring addresses hold 16 single-channel outputs.
    s.enabled = 0;
    for (std::uint32_t& flag : s.enable) {
        if (flag != 0 && s.enabled < kMaxEnabledOutputs)
            ++s.enabled;
        else
            flag = 0;
    }
    if (s.enabled == 0) {
        s.enable[0] = 1;
        s.enabled = 1;
    }
    return true;
}

std::uint32_t FormatWord(const Settings& s)
{
    std::uint32_t word = s.bitWidth == 16 ? kFormat16Bit : kFormat32Bit;
    const auto at = std::find(std::begin(kRates), std::end(kRates), s.rate);
    return word | (at == std::end(kRates) ? kFormatRate44100 : kRateBits[at - std::begin(kRates)]);
}

// The card buffer geometry (spin lock held by the caller for the pacing values).
void SizeBuffers(Pacing& p, const Settings& s, std::uint32_t samples)
{
    samples = std::max<std::uint32_t>(samples, 1);
    const int k = std::bit_width(samples) - 1;
    p.cpuShift = static_cast<std::uint32_t>(k >= 7 ? k - 7 : 7 - k);
    if (k < 7)
        Ext().flags.fetch_or(kFlagShiftLeft);
    else
        Ext().flags.fetch_and(~kFlagShiftLeft);
    p.bufferSamples = IsPowerOfTwo(samples) ? samples : 1u << (k + 1);
    const std::uint32_t sample = s.bitWidth <= 16 ? 2 : 4;
    p.blockBytes = s.channelsPerOut * kBlockSamples * sample;
    p.bufferBytes = s.channelsPerOut * p.bufferSamples * sample;
}

// The ring size: a power of two, at least two card buffers and whole blocks; else 8192, or
// the smallest size that holds two card buffers when even that does not.
std::uint32_t CheckedRingBytes(std::uint32_t bytes, const Pacing& p)
{
    const auto fits = [&](std::uint64_t b) {
        return IsPowerOfTwo(static_cast<std::uint32_t>(b)) && b >= 2ull * p.bufferBytes && b % p.blockBytes == 0;
    };
    if (fits(bytes))
        return bytes;
    if (fits(kDefaultOutputBufSize))
        return kDefaultOutputBufSize;
    return std::bit_ceil(std::max<std::uint32_t>(2 * p.bufferBytes, p.blockBytes));
}

void TimerDpc(PKDPC, PVOID, PVOID, PVOID)
{
    Pacing& p = Ext().pacing;
    p.timerTsc[0] = p.timerTsc[1];
    p.timerTsc[1] = ReadTimeStampCounter();
}

void CancelPacing()
{
    DspdeckExtension& x = Ext();
    if (x.pacing.timerMode) {
        KeCancelTimer(&x.timer);
        KeFlushQueuedDpcs();
        ExSetTimerResolution(x.pacing.savedResolution, TRUE);
    }
    KIRQL old;
    KeAcquireSpinLock(&x.lock, &old);
    x.flags.fetch_and(~kFlagRunning);
    x.pacing.timerMode = 0;
    KeReleaseSpinLock(&x.lock, old);
}

void FreeStationBuffers()
{
    DspdeckExtension& x = Ext();
    if (x.stationBuffers)
        ExFreePoolWithTag(x.stationBuffers, kBufferTag);
    x.stationBuffers = nullptr;
}

void ApplyToBlock(const Settings& s)
{
    if (tagKXHwOutput* hw = HwOutput()) {
        hw->outputRate = hw->engineRate = s.rate;
        hw->channelsPerRing = s.channelsPerOut;
        hw->bitWidth = s.bitWidth;
        std::memcpy(hw->enableMap, s.enable, sizeof hw->enableMap);
        hw->activeOutputs = s.enabled;
        hw->ringMask = s.bufferBytes - 1;
    }
}

// One start over the cards present now; `jackFailed` says whether it chose a JACK server whose
// card then did not open or start.
std::uint32_t StartOnce(bool& jackFailed)
{
    DspdeckExtension& x = Ext();
    jackFailed = false;
    if (x.flags.load() & kFlagRunning)
        return 0;
    // The cards present now: one plugged in (or a JACK server started) since the last start
    // is offered, one gone is not.
    t_listing = true;
    PublishCards(x.device, !x.jackLost.exchange(false));
    EnumLocked();
    t_listing = false;
    Settings s;
    if (!ReadSettings(s, x.outputCount)) {
        x.activeDevice = nullptr;
        return kStationNoOutput;
    }
    IZRIFDevice* card = static_cast<IZRIFDevice*>(orbi::kh::TokenTarget(x.table[s.active].device, kZrifDeviceToken));
    const std::uint32_t output = x.table[s.active].outputIndex;
    if (!card)
        return kStationNoOutput;
    const bool onJack = x.saidGone.empty() && std::strcmp(x.table[s.active].name, orbi::audio::kJackCardName) == 0;

    // A card that does not play the chosen rate plays its own (a JACK server runs at one
    // rate): the nearest one it lists.
    tagZRIFDeviceInfo info{};
    card->Command(ZRIF_CMD_GET_INFO, output, &info);
    if (info.rates != 0) {
        const auto at = std::find(std::begin(kRates), std::end(kRates), s.rate) - std::begin(kRates);
        if (at >= static_cast<std::ptrdiff_t>(std::size(kRates)) || !(info.rates & (1u << at))) {
            std::uint32_t best = 0;
            for (unsigned i = 0; i < std::size(kRates); ++i)
                if ((info.rates & (1u << i)) &&
                    (best == 0 || std::abs(std::int64_t{kRates[i]} - s.rate) < std::abs(std::int64_t{best} - s.rate)))
                    best = kRates[i];
            s.rate = best;
        }
    }

    // Pacing: the card's own timer mode, else buffer callbacks sized by the card's buffer.
    tagZRIFTimerMode mode{};
    card->Command(ZRIF_CMD_QUERY_TIMER_MODE, output, &mode);
    Pacing p;
    p.timerMode = mode.timerMode;
    SizeBuffers(p, s, mode.bufferSamples);
    s.bufferBytes = CheckedRingBytes(s.bufferBytes, p);
    p.ringMask = s.bufferBytes - 1;
    if (p.timerMode) {
        // The card's own timer paces: the buffer callback sizes nothing and renders nothing.
        p.bufferSamples = p.bufferBytes = 0;
        p.savedResolution = ExSetTimerResolution(10000, TRUE);
        LARGE_INTEGER due;
        due.QuadPart = -std::int64_t{kTimerPeriodMs} * 10000;
        KeSetTimerEx(&x.timer, due, kTimerPeriodMs, &x.timerDpc);
    }
    {
        KIRQL old;
        KeAcquireSpinLock(&x.lock, &old);
        x.pacing = p;
        KeReleaseSpinLock(&x.lock, old);
    }
    NameActiveOutput(s.active);
    if (x.saidGone == std::string(orbi::audio::kJackCardName) + '\n')
        StartReturnWatch(std::strcmp(x.table[s.active].name, orbi::audio::kNullCardName) != 0);
    SetDword(kSetOutputSampleRate, s.rate);
    SetDword(kSetOutputBufSize, s.bufferBytes);
    SetDword(kSetBitWidth, s.bitWidth);
    SetDword(kSetActiveOuts, s.enabled);
    ApplyToBlock(s);

    // The open record: enable flags from the map, buffers from the station when the card
    // asks for them.
    tagZRIFOpen open{};
    const std::uint32_t rings = s.channelsPerOut == 2 ? s.enabled : 2 * s.enabled;
    for (unsigned i = 0; i < 32; ++i)
        if (s.enable[i] != 0) {
            if (s.channelsPerOut == 2)
                open.enable[i] = 1;
            else
                open.enable[2 * i] = open.enable[2 * i + 1] = 1;
        }
    if (info.flags & kInfoStationBuffers) {
        const std::size_t bytes = std::size_t(s.bufferBytes) * s.enabled * 2;
        x.stationBuffers = static_cast<std::uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kBufferTag));
        if (!x.stationBuffers) {
            CancelPacing();
            return static_cast<std::uint32_t>(STATUS_INSUFFICIENT_RESOURCES);
        }
        for (std::uint32_t r = 0; r < rings; ++r)
            open.buffers[r] = orbi::kh::KernelAddress(x.stationBuffers + std::size_t(r) * s.bufferBytes).offset;
    }
    open.bufferBytes = s.bufferBytes;
    open.format = FormatWord(s);
    std::uint32_t status = card->Command(ZRIF_CMD_OPEN, output, &open);
    if (status != 0) {
        jackFailed = onJack;
        CancelPacing();
        FreeStationBuffers();
        return status;
    }
    // Every buffer the engine writes must lie in the arena.
    std::uint8_t* first = nullptr;
    for (std::uint32_t r = 0; r < rings && status == 0; ++r) {
        auto* bytes = static_cast<std::uint8_t*>(orbi::kh::HostArena().bytes(open.buffers[r], s.bufferBytes));
        if (!bytes || open.buffers[r] == 0)
            status = kCardFailed;
        else {
            std::memset(bytes, 0, s.bufferBytes);
            if (r == 0)
                first = bytes;
        }
    }
    if (tagKXHwOutput* hw = HwOutput()) {
        std::fill(std::begin(hw->rings), std::end(hw->rings), orbi::KernelAddr());
        for (std::uint32_t r = 0; r < rings && status == 0; ++r)
            hw->rings[r] = orbi::KernelAddr(open.buffers[r]);
    }
    // The engine sets its output up from the block just filled; it may refuse the format.
    if (status == 0 && x.reset)
        status = x.reset->reset();
    if (status == 0) {
        KIRQL old;
        KeAcquireSpinLock(&x.lock, &old);
        x.pacing.ringBase = orbi::kh::KernelAddress(first).offset;
        x.pacing.render = kPositionUnset;
        x.pacing.lastTsc = ReadTimeStampCounter();
        x.activeDevice = card;
        x.activeOutput = output;
        std::memcpy(x.cardStats.name, x.table[s.active].name, sizeof x.cardStats.name);
        if (!x.pacing.timerMode)
            x.flags.fetch_or(kFlagRunning);
        KeReleaseSpinLock(&x.lock, old);
        if (x.pacing.timerMode)
            x.flags.fetch_or(kFlagRunning);
        status = card->Command(ZRIF_CMD_START, output, nullptr);
        if (status == 0)
            return 0;
        jackFailed = onJack;
        card->Command(ZRIF_CMD_STOP, output, nullptr);
    }
    card->Command(ZRIF_CMD_CLOSE, output, nullptr);
    if (tagKXHwOutput* hw = HwOutput())
        std::fill(std::begin(hw->rings), std::end(hw->rings), orbi::KernelAddr());
    CancelPacing();
    FreeStationBuffers();
    x.activeDevice = nullptr;
    return status;
}

// DspdeckStartOutput with the output lock held. A JACK server that answered the listing can be
// gone when its card opens or starts (restarted meanwhile): sound then goes to a card present
// without it, and the return watch looks for the server again.
std::uint32_t StartLocked()
{
    DspdeckExtension& x = Ext();
    // A JACK server already said to be gone is not said again when finding it again fails.
    const std::string said = x.saidGone;
    bool jackFailed = false;
    const std::uint32_t status = StartOnce(jackFailed);
    if (!jackFailed)
        return status;
    x.jackLost.store(true);
    x.saidGone = said;
    return StartOnce(jackFailed);
}

// An output stopped here starts again over the cards present; the engine's mixer plays again.
void StartAgainLocked()
{
    DspdeckExtension& x = Ext();
    if (StartLocked() == 0 && x.block)
        std::atomic_ref<std::uint16_t>(x.block->engineFlags).fetch_and(static_cast<std::uint16_t>(~kEngineMixerHold));
}

// DspdeckStopOutput with the output lock held; false when nothing ran.
bool StopLocked()
{
    DspdeckExtension& x = Ext();
    if (!(x.flags.load() & kFlagRunning) || !x.activeDevice)
        return false;
    PauseReturnWatch();  // the next start watches again when it stands in for JACK once more
    {
        // No buffer callback renders once this is done.
        KIRQL old;
        KeAcquireSpinLock(&x.lock, &old);
        x.flags.fetch_and(~kFlagRunning);
        KeReleaseSpinLock(&x.lock, old);
    }
    x.activeDevice->Command(ZRIF_CMD_STOP, x.activeOutput, nullptr);
    tagZRIFCardStats counts{};
    if (x.activeDevice->Command(ZRIF_CMD_GET_STATS, x.activeOutput, &counts) == 0) {
        x.cardStats.status = 0;
        x.cardStats.stats = counts;
    }
    x.activeDevice->Command(ZRIF_CMD_CLOSE, x.activeOutput, nullptr);
    CancelPacing();
    if (tagKXHwOutput* hw = HwOutput())
        std::fill(std::begin(hw->rings), std::end(hw->rings), orbi::KernelAddr());
    FreeStationBuffers();
    x.activeDevice = nullptr;
    return true;
}

// A format change a card reported, on the worker thread.
void FormatChange(PDEVICE_OBJECT, PVOID)
{
    DspdeckExtension& x = Ext();
    tagZRIFFormatChange change;
    IZRIFDevice* from;
    {
        std::lock_guard lock(x.changeLock);
        change = x.change;
        from = x.changeDevice;
        x.changeQueued = false;
    }
    {
        std::lock_guard lock(x.outputLock);
        Settings s;
        IZRIFDevice* active = nullptr;
        if (ReadSettings(s, x.outputCount))
            active = static_cast<IZRIFDevice*>(orbi::kh::TokenTarget(x.table[s.active].device, kZrifDeviceToken));
        if (active) {
            const bool fromActive = from == active;
            bool stopped = false;
            if ((fromActive || change.flags == 0) && (x.flags.load() & kFlagRunning))
                stopped = StopLocked();
            if (fromActive) {
                tagKXHwOutput* hw = HwOutput();
                if (change.flags & kChangeRate) {
                    SetDword(kSetOutputSampleRate, change.rate);
                    if (hw)
                        hw->outputRate = hw->engineRate = change.rate;
                }
                if ((change.flags & kChangeBuffer) && change.bufferBytes) {
                    SetDword(kSetOutputBufSize, change.bufferBytes);
                    if (hw)
                        hw->ringMask = change.bufferBytes - 1;
                }
                if (change.flags & kChangeBitWidth) {
                    SetDword(kSetBitWidth, change.bitWidth);
                    if (hw)
                        hw->bitWidth = change.bitWidth;
                }
                SetDword(kSetZrifResetFlag, 1);
            }
            // A change with no field (JACK found again) also starts an output that is asked
            // for and did not start.
            if (!stopped && change.flags == 0 && x.outputWanted && !(x.flags.load() & kFlagRunning))
                stopped = true;
            if (stopped)
                StartAgainLocked();
        }
    }
    std::lock_guard lock(x.workLock);
    --x.working;
    x.workDone.notify_all();
}

NTSTATUS Arrival(PVOID notification, PVOID)
{
    auto* n = static_cast<DEVICE_INTERFACE_CHANGE_NOTIFICATION*>(notification);
    if (n && n->Event == GUID_DEVICE_INTERFACE_ARRIVAL && !t_listing)
        EnumHardware();
    return STATUS_SUCCESS;
}

}  // namespace

void EnumHardware()
{
    std::lock_guard lock(Ext().outputLock);
    EnumLocked();
}

namespace {

// The output table from the device interfaces, with the output lock held.
void EnumLocked()
{
    DspdeckExtension& x = Ext();
    if (!x.table) {
        x.table = static_cast<tagZRIFOutput*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(tagZRIFOutput) * kMaxOutputs, kTableTag));
        if (!x.table)
            return;
    }
    std::memset(x.table, 0, sizeof(tagZRIFOutput) * kMaxOutputs);
    x.outputCount = 0;
    PWSTR list = nullptr;
    if (!NT_SUCCESS(IoGetDeviceInterfaces(&GUID_ZRIF_DEVICE_INTERFACE, nullptr, 0, &list)) || !list)
        return;
    for (PWSTR at = list; *at && x.outputCount < kMaxOutputs;) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, at);
        at += name.Length / sizeof(WCHAR) + 1;
        HANDLE key = nullptr;
        if (!NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(&name, KEY_READ, &key)))
            continue;
        std::uint32_t values[2] = {};
        const char* names[2] = {kGetInterfaceValue, kDeviceExtensionValue};
        bool ok = true;
        for (int v = 0; v < 2; ++v) {
            UNICODE_STRING valueName;
            std::u16string wide(names[v], names[v] + std::strlen(names[v]));
            RtlInitUnicodeString(&valueName, wide.c_str());
            std::uint8_t buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 4] = {};
            ULONG length = 0;
            auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
            if (!NT_SUCCESS(ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, sizeof buffer, &length)) ||
                info->Type != REG_DWORD || info->DataLength != 4)
                ok = false;
            else
                std::memcpy(&values[v], info->Data, 4);
        }
        ZwClose(key);
        const auto* entry = ok ? static_cast<const ZrifGetInterfaceEntry*>(
                                     orbi::kh::TokenTarget(values[0], kZrifGetInterfaceToken))
                               : nullptr;
        if (!entry)
            continue;
        tagZRIFOutput& record = x.table[x.outputCount];
        entry->get(&record, values[1]);
        auto* card = static_cast<IZRIFDevice*>(orbi::kh::TokenTarget(record.device, kZrifDeviceToken));
        if (!card) {
            std::memset(&record, 0, sizeof record);
            continue;
        }
        record.name[sizeof record.name - 1] = 0;
        record.present = 1;
        record.outputIndex = 0;
        ++x.outputCount;
        card->SetCallbacks(EventCallback, BufferCallback, &x);
        for (std::uint32_t o = 1; o < record.outputs && x.outputCount < kMaxOutputs; ++o) {
            x.table[x.outputCount] = record;
            x.table[x.outputCount].outputIndex = o;
            ++x.outputCount;
        }
    }
    ExFreePool(list);
    std::vector<std::string> outputs;
    for (std::uint32_t i = 0; i < x.outputCount; ++i)
        outputs.push_back(std::string(x.table[i].name) + '\n' + CardDeviceName(TableCard(i)) + '\n' +
                          std::to_string(x.table[i].outputIndex));
    FollowTable(x.tableOutputs, outputs);
    x.tableOutputs = std::move(outputs);
}

// The hardware settings kept by output index (the active output, the index it was named
// with, the enable maps) follow their outputs from one listing to the next: a card that came
// or went moves the others. An index whose output went keeps no enable map of another.
void FollowTable(const std::vector<std::string>& before, const std::vector<std::string>& now)
{
    if (before.empty() || before == now)
        return;
    std::vector<int> moved(before.size(), -1);  // each output's new index, -1 when it went
    std::vector<bool> taken(now.size(), false);
    for (std::size_t i = 0; i < before.size(); ++i)
        for (std::size_t j = 0; j < now.size(); ++j)
            if (!taken[j] && before[i] == now[j]) {
                moved[i] = static_cast<int>(j);
                taken[j] = true;
                break;
            }
    const std::uint32_t active = Dword(kSetActiveWaveOutDev, 0);
    if (active < moved.size() && moved[active] >= 0 && static_cast<std::uint32_t>(moved[active]) != active) {
        if (Dword(kSetOutputNamedIndex, 0xFFFFFFFF) == active)
            SetDword(kSetOutputNamedIndex, static_cast<std::uint32_t>(moved[active]));
        SetDword(kSetActiveWaveOutDev, static_cast<std::uint32_t>(moved[active]));
    }
    const auto mapName = [](std::size_t index) { return std::string(kSetEnableMap) + std::to_string(index); };
    std::vector<std::vector<BYTE>> maps(before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        DWORD type = 0;
        if (!NT_SUCCESS(orbi::reg::KernelQueryValue(kHardwareSettingsKernelKey, mapName(i), &type, &maps[i])) ||
            type != REG_BINARY)
            maps[i].clear();
    }
    std::vector<bool> filled(before.size(), false);
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (moved[i] < 0)
            continue;
        const auto j = static_cast<std::size_t>(moved[i]);
        if (j < filled.size())
            filled[j] = true;
        if (j != i && !maps[i].empty())
            orbi::reg::KernelSetValue(kHardwareSettingsKernelKey, mapName(j), REG_BINARY, maps[i].data(), maps[i].size());
    }
    const std::vector<BYTE> none(kEnableMapBytes, 0);  // read as output 0 alone
    for (std::size_t j = 0; j < before.size(); ++j)
        if (!filled[j] && !maps[j].empty())
            orbi::reg::KernelSetValue(kHardwareSettingsKernelKey, mapName(j), REG_BINARY, none.data(), none.size());
}

}  // namespace

void RegisterArrival()
{
    DspdeckExtension& x = Ext();
    if (x.arrival)
        return;
    GUID cls = GUID_ZRIF_DEVICE_INTERFACE;
    IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange, 0, &cls, x.device->DriverObject, Arrival,
                                   nullptr, &x.arrival);
}

void UnregisterArrival()
{
    DspdeckExtension& x = Ext();
    if (x.arrival)
        IoUnregisterPlugPlayNotification(x.arrival);
    x.arrival = nullptr;
}

void InitTimerDpc()
{
    DspdeckExtension& x = Ext();
    if (x.flags.load() & kFlagTimerDpc)
        return;
    KeInitializeTimerEx(&x.timer, NotificationTimer);
    KeInitializeDpc(&x.timerDpc, TimerDpc, &x);
    KeInitializeEvent(&x.event, NotificationEvent, FALSE);
    x.flags.fetch_or(kFlagTimerDpc);
}

std::uint32_t StartOutput()
{
    DspdeckExtension& x = Ext();
    std::lock_guard lock(x.outputLock);
    x.outputWanted = true;
    return StartLocked();
}

void StopOutput()
{
    DspdeckExtension& x = Ext();
    std::lock_guard lock(x.outputLock);
    x.outputWanted = false;
    StopLocked();
}

void CardsChanged()
{
    DspdeckExtension& x = Ext();
    std::lock_guard lock(x.outputLock);
    if (!x.table)
        return;
    const AlsaChanges changes = CompareAlsaCards();
    if (changes.gone.empty() && changes.added.empty())
        return;
    std::string went;
    for (IZRIFDevice* card : changes.gone)
        went += (went.empty() ? "" : ", ") + DescribeCard(card);
    if (!went.empty())
        std::fprintf(stderr, "Dspdeck: unplugged: %s\n", went.c_str());
    // A playing card that went stops before it goes; the best card present takes over below.
    bool stopped = false;
    for (IZRIFDevice* card : changes.gone)
        if (card == x.activeDevice)
            stopped = StopLocked();
    t_listing = true;
    for (IZRIFDevice* card : changes.gone)
        WithdrawCard(card);
    const std::string came = PublishAlsaCards(x.device, changes.added);
    EnumLocked();
    t_listing = false;
    if (!came.empty())
        std::fprintf(stderr, "Dspdeck: plugged in: %s\n", came.c_str());
    // The stored output back in the table takes over from the card standing in for it.
    if (!stopped && (x.flags.load() & kFlagRunning) && !x.saidGone.empty()) {
        const std::size_t cut = x.saidGone.find('\n');
        if (FindOutput(x.saidGone.substr(0, cut), x.saidGone.substr(cut + 1), x.outputCount) >= 0)
            stopped = StopLocked();
    }
    if (stopped)
        StartAgainLocked();
}

void FreeOutputTable()
{
    DspdeckExtension& x = Ext();
    std::lock_guard lock(x.outputLock);
    if (x.table)
        ExFreePoolWithTag(x.table, kTableTag);
    x.table = nullptr;
    x.outputCount = 0;
}

IZRIFDevice* OutputDevice(std::uint32_t index, std::uint32_t* output)
{
    DspdeckExtension& x = Ext();
    if (index >= x.outputCount || !x.table)
        return nullptr;
    *output = x.table[index].outputIndex;
    return static_cast<IZRIFDevice*>(orbi::kh::TokenTarget(x.table[index].device, kZrifDeviceToken));
}

namespace {

// After a render, outside it: when the engine asked for stream data since the last wake, the
// streaming service waiting on the block's word is woken (one system call per render that
// asked; none while nothing streams).
void WakeStreaming(DspdeckExtension& x) noexcept
{
    if (!x.block)
        return;
    auto* word = reinterpret_cast<std::atomic<std::uint32_t>*>(&x.block->streamWork);
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    const std::uint32_t now = word->load(std::memory_order_acquire);
    if (now == x.streamWorkWoken)
        return;
    x.streamWorkWoken = now;
    orbi::FutexWake(word, INT_MAX);
}

}  // namespace

std::uint32_t BufferCallback(std::uint32_t position, void* context) noexcept
{
    auto& x = *static_cast<DspdeckExtension*>(context);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Start and stop hold the lock only to flip the state; a callback that finds it taken
    // (or one already in progress) renders nothing and keeps its render position.
    if (!KeTryToAcquireSpinLockAtDpcLevel(&x.lock)) {
        x.reentries.fetch_add(1, std::memory_order_relaxed);
        KeLowerIrql(old);
        return x.pacing.render == kPositionUnset ? 0 : x.pacing.render;
    }
    Pacing& p = x.pacing;
    if (x.flags.load(std::memory_order_relaxed) & kFlagInCallback) {
        x.reentries.fetch_add(1, std::memory_order_relaxed);
        const std::uint32_t r = p.render;
        KeReleaseSpinLockFromDpcLevel(&x.lock);
        KeLowerIrql(old);
        return r;
    }
    x.flags.fetch_or(kFlagInCallback, std::memory_order_relaxed);

    const std::uint64_t now = ReadTimeStampCounter();
    const std::uint64_t spent = now - p.lastTsc;
    p.lastTsc = now;
    if (x.block) {
        const std::uint64_t scaled =
            (x.flags.load(std::memory_order_relaxed) & kFlagShiftLeft) ? spent << p.cpuShift : spent >> p.cpuShift;
        x.block->renderTiming = static_cast<std::uint32_t>(scaled);
    }

    std::uint32_t result = 0;
    if ((x.flags.load(std::memory_order_relaxed) & kFlagRunning) && x.render && p.bufferBytes) {
        std::uint32_t distance;
        if (p.render == kPositionUnset) {
            p.render = ((position + 2 * p.bufferBytes) & p.ringMask) & ~(kRenderAlign - 1);
            distance = 2 * p.bufferBytes;
        } else {
            if (p.render >= position)
                distance = p.render - position;
            else
                distance = p.render + p.ringMask + 1 - position;
        }
        p.lastPlay = position;
        if (distance > 2 * p.bufferBytes) {
            x.render->render(0, 0);
        } else {
            const std::uint32_t blocks =
                distance == p.bufferBytes ? p.bufferSamples / 64 : p.bufferSamples / kBlockSamples;
            if (blocks == 0) {
                x.render->render(p.ringBase + p.render, p.bufferSamples);
                p.render = (p.render + p.bufferBytes) & p.ringMask;
            }
            for (std::uint32_t b = 0; b < blocks; ++b) {
                x.render->render(p.ringBase + p.render, kBlockSamples);
                p.render = (p.render + p.blockBytes) & p.ringMask;
            }
        }
        result = p.render;
    }
    x.flags.fetch_and(~kFlagInCallback, std::memory_order_relaxed);
    KeReleaseSpinLockFromDpcLevel(&x.lock);
    KeLowerIrql(old);
    WakeStreaming(x);
    return result;
}

bool OutputMaySleep(void* context) noexcept
{
    if (!context)
        return false;
    auto& x = *static_cast<DspdeckExtension*>(context);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    if (!KeTryToAcquireSpinLockAtDpcLevel(&x.lock)) {
        KeLowerIrql(old);
        return false;
    }
    const bool idle = (x.flags.load(std::memory_order_relaxed) & kFlagRunning) && x.render && x.render->idle &&
                      x.render->idle();
    KeReleaseSpinLockFromDpcLevel(&x.lock);
    KeLowerIrql(old);
    return idle;
}

void* EventCallback(std::uint32_t code, std::uint32_t, void* record, void* device)
{
    switch (code) {
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2004:
        return record;
    case ZRIF_EVENT_VERSION:
        if (record) {
            const std::uint32_t version = kZrifVersion;
            std::memcpy(static_cast<std::uint8_t*>(record) + 16, &version, 4);
        }
        return record;
    case ZRIF_EVENT_FORMAT_CHANGE: {
        // Never restarted on the card's thread: the worker does it.
        DspdeckExtension& x = Ext();
        if (!record)
            return nullptr;
        std::lock_guard lock(x.changeLock);
        std::memcpy(&x.change, record, sizeof x.change);
        x.changeDevice = static_cast<IZRIFDevice*>(device);
        if (!x.changeQueued && x.workItem) {
            x.changeQueued = true;
            {
                std::lock_guard work(x.workLock);
                ++x.working;
            }
            IoQueueWorkItem(x.workItem, FormatChange, DelayedWorkQueue, nullptr);
        }
        return record;
    }
    default:
        return nullptr;
    }
}

tagDspdeckCardStats CardStats()
{
    DspdeckExtension& x = Ext();
    std::lock_guard lock(x.outputLock);
    tagDspdeckCardStats reply = x.cardStats;
    reply.running = 0;
    if ((x.flags.load() & kFlagRunning) && x.activeDevice) {
        tagZRIFCardStats counts{};
        if (x.activeDevice->Command(ZRIF_CMD_GET_STATS, x.activeOutput, &counts) == 0) {
            reply.status = 0;
            reply.running = 1;
            reply.stats = counts;
        }
    }
    reply.name[sizeof reply.name - 1] = 0;
    return reply;
}

// While another card stands in for a JACK server that went away, a thread asks every
// kReturnPollMs whether a server answers again; when one does, it reports a format change
// with no field, which restarts the output over the cards then present. At rest it waits.
namespace {

constexpr auto kReturnPoll = std::chrono::milliseconds(250);

struct ReturnWatch {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    bool watching = false;
    bool ending = false;
    // Another JACK client had the card's name at the last look, and a restart was tried then.
    bool nameHeld = false;
    // A card other than the null card stands in (a server seemed to run when it was chosen).
    bool cardStandsIn = false;
};
ReturnWatch g_watch;

void WatchForReturn()
{
    std::unique_lock lock(g_watch.lock);
    std::string said;  // why the server that answered could not be played, said once
    for (;;) {
        g_watch.wake.wait(lock, [] { return g_watch.watching || g_watch.ending; });
        if (g_watch.ending)
            return;
        if (g_watch.wake.wait_for(lock, kReturnPoll, [] { return g_watch.ending; }))
            return;
        const bool cardStandsIn = g_watch.cardStandsIn;
        lock.unlock();
        bool back = orbi::audio::MakeJackCard() != nullptr;
        // Once no server runs, the null card takes over: the card standing in would keep a
        // server that starts from opening its device.
        const bool nullInstead = !back && cardStandsIn && !orbi::audio::JackServerMayAnswer();
        // A server that answers again but cannot be played (its period) is not gone: why.
        const std::string why = back ? std::string() : orbi::audio::JackCardProblem();
        if (!why.empty() && why != said)
            std::fprintf(stderr, "Dspdeck: a JACK server answers again but cannot be played: %s\n", why.c_str());
        said = why;
        // A server where another client has the card's name is tried once (its start says
        // why); then only once the name is free, as each try stops and starts again the card
        // sound goes to meanwhile. A look not answered in time (a loaded machine) is no answer:
        // what the last one found stands.
        std::optional<bool> held;
        if (back && !(held = orbi::audio::JackCardNameTaken()))
            back = false;
        lock.lock();
        if (held) {
            if (*held && g_watch.nameHeld)
                back = false;
            g_watch.nameHeld = *held;
        }
        if ((back || nullInstead) && g_watch.watching && !g_watch.ending) {
            g_watch.watching = false;  // the restart watches again when the server is still missing
            lock.unlock();
            if (nullInstead)
                std::fprintf(stderr, "Dspdeck: no JACK server runs any more; sound goes to \"%s\" until one does\n",
                             orbi::audio::kNullCardName);
            tagZRIFFormatChange change{};
            EventCallback(ZRIF_EVENT_FORMAT_CHANGE, 0, &change, nullptr);
            lock.lock();
        }
    }
}

}  // namespace

void StartReturnWatch(bool cardStandsIn)
{
    std::lock_guard lock(g_watch.lock);
    g_watch.ending = false;
    g_watch.watching = true;
    g_watch.cardStandsIn = cardStandsIn;
    if (!g_watch.thread.joinable())
        g_watch.thread = std::thread(WatchForReturn);
    g_watch.wake.notify_all();
}

void PauseReturnWatch()
{
    std::lock_guard lock(g_watch.lock);
    g_watch.watching = false;
}

void EndReturnWatch()
{
    {
        std::lock_guard lock(g_watch.lock);
        g_watch.ending = true;
        g_watch.watching = false;
        g_watch.wake.notify_all();
    }
    if (g_watch.thread.joinable())
        g_watch.thread.join();
}

void FlushFormatChange()
{
    DspdeckExtension& x = Ext();
    std::unique_lock lock(x.workLock);
    x.workDone.wait(lock, [&] { return x.working == 0; });
}

}  // namespace orbi::dspdeck
