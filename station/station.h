// The DSP station driver's private parts: its device extension and the functions its
// source files share. Threads: requests and the engine's calls at passive level; the card's
// buffer callback on the card's thread (DISPATCH_LEVEL, spin lock taken with try-lock only);
// format changes on the host's worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/khost/khost.h"
#include "shared/dspdeck.h"
#include "shared/zrif.h"

namespace orbi::dspdeck {

using namespace orbi::kx;
using namespace orbi::zrif;

inline constexpr unsigned kMaxOutputs = 8;               // outputs in the table, over all cards
inline constexpr unsigned kPluginSlots = kDspdeckPluginSlots;
inline constexpr unsigned kDescriptorWords = 13;
inline constexpr unsigned kBlockSamples = 128;
inline constexpr std::uint32_t kRenderAlign = 1024;      // bytes: the first render position's boundary
inline constexpr unsigned kMaxEnabledOutputs = 16;       // the engine serves 16 outputs (32 ring addresses)
inline constexpr std::uint32_t kTimerPeriodMs = 2;
inline constexpr std::uint32_t kCardFailed = 31;         // ERROR_GEN_FAILURE: card buffers out of reach
inline constexpr ULONG kTableTag = orbi::MakeTag("Zrif");
inline constexpr ULONG kBufferTag = orbi::MakeTag("Zbuf");
inline constexpr ULONG kNodeTag = orbi::MakeTag("Dclt");

// Extension flags (u32).
inline constexpr std::uint32_t kFlagTimerDpc = 0x1;
inline constexpr std::uint32_t kFlagRunning = 0x2;
inline constexpr std::uint32_t kFlagShiftLeft = 0x4;     // the CPU-time shift goes the other way
inline constexpr std::uint32_t kFlagInCallback = 0x8;
inline constexpr std::uint32_t kFlagMultiprocessor = 0x10;
inline constexpr std::uint32_t kFlagCreated = 0x1000000;

inline constexpr std::uint32_t kPositionUnset = 0xFFFFFFFF;

// A registered client callback (the list's new entries go to the front).
struct DspdeckClientNode {
    DspdeckClientNode* next;
    std::uint32_t id;
    std::uint32_t callback;
    IKxEffectPlugin* object;
};

// Pacing values: written by Start and Stop under the spin lock, read and advanced by the
// buffer callback under it.
struct Pacing {
    std::uint32_t bufferSamples = 0;   // card buffer in samples, a power of two
    std::uint32_t blockBytes = 0;      // bytes of one 128-sample block
    std::uint32_t bufferBytes = 0;     // bytes of one card buffer
    std::uint32_t ringMask = 0;        // ring bytes - 1
    std::uint32_t ringBase = 0;        // arena offset of the first enabled output's buffer
    std::uint32_t render = kPositionUnset;
    std::uint32_t lastPlay = 0;
    std::uint32_t cpuShift = 0;
    std::uint64_t lastTsc = 0;
    std::uint32_t timerMode = 0;
    std::uint64_t timerTsc[2] = {};
    std::uint32_t savedResolution = 0;
};

struct DspdeckExtension {
    PDEVICE_OBJECT device = nullptr;
    // Plug-ins by engine effect index.
    std::uint32_t pluginCount = 0;
    IKxEffectPlugin* plugins[kPluginSlots] = {};
    std::uint32_t descriptors[kPluginSlots][kDescriptorWords] = {};
    IDspdeckStation* station = nullptr;
    IDspdeckClient* client = nullptr;
    tagKXGlobal_Objs* block = nullptr;
    KTIMER timer{};
    KDPC timerDpc{};
    KEVENT event{};
    KSPIN_LOCK lock = 0;
    std::atomic<std::uint32_t> reentries{0};
    std::atomic<std::uint32_t> flags{0};
    const KxRenderEntry* render = nullptr;
    const KxResetEntry* reset = nullptr;
    // Outputs.
    tagZRIFOutput* table = nullptr;  // kMaxOutputs records (pool)
    std::uint32_t outputCount = 0;
    // Each output of the table at its last listing, "name\ndevice\noutput" (output lock): the
    // settings kept by output index follow their outputs when a listing moves them.
    std::vector<std::string> tableOutputs;
    std::string saidGone;  // the stored output last said to be gone ("name\ndevice"), empty when found
    // The JACK server went away under a playing card: the restart lists no JACK card (the
    // server is still shutting down, and a client opened and closed on it then can leave
    // libjack's locks held for the process's life); the return watch finds the next one.
    std::atomic<bool> jackLost{false};
    // A start was asked for and no stop since (output lock): a restart that found no card to
    // play is tried again when the card it stands in for comes back.
    bool outputWanted = false;
    IZRIFDevice* activeDevice = nullptr;  // the running output's card
    std::uint32_t activeOutput = 0;
    // The running card's name, and its counts when it last stopped (status 7: none has played).
    tagDspdeckCardStats cardStats{kStationNoOutput, 0, {}, {}};
    std::uint8_t* stationBuffers = nullptr;
    Pacing pacing;
    DspdeckClientNode* clients = nullptr;

    // Beyond the record: the engine's effect registry, the plug-ins added (attach registers
    // each once again), the locks of the passive paths, the arrival notification, the
    // format change handed to the worker.
    const KxEffectRegistryEntry* effects = nullptr;
    std::vector<IKxEffectPlugin*> listed;
    std::mutex pluginLock;   // plug-in table and list, calls into the effect registry
    std::mutex clientLock;   // client callback list
    std::mutex outputLock;   // table, start, stop, format change
    PVOID arrival = nullptr;
    PIO_WORKITEM workItem = nullptr;
    std::mutex changeLock;
    tagZRIFFormatChange change{};
    IZRIFDevice* changeDevice = nullptr;
    bool changeQueued = false;
    std::mutex workLock;
    std::condition_variable workDone;
    int working = 0;  // format changes queued or running
    std::atomic<std::uint32_t> reenteredCalls{0};
    std::uint32_t streamWorkWoken = 0;  // the engine's stream work word at the last wake (card thread)
};

DspdeckExtension& Ext();

// Station and client objects (station.cpp).
IDspdeckStation* MakeStation();
IDspdeckClient* MakeClient();
void ClearPlugins();  // at unload: every plug-in withdrawn from the engine

// Outputs (output.cpp).
void EnumHardware();
void RegisterArrival();
void UnregisterArrival();
void InitTimerDpc();
std::uint32_t StartOutput();
void StopOutput();
std::uint32_t BufferCallback(std::uint32_t position, void* context) noexcept;
// Whether the card of the running output may sleep through the periods that follow (the
// engine's idle entry). Card thread.
bool OutputMaySleep(void* context) noexcept;
void* EventCallback(std::uint32_t code, std::uint32_t argument, void* record, void* device);
void FlushFormatChange();  // waits for a queued format change to end
// DSPDECK_CMD_GET_CARD_STATS: the running card's counts, else the last card's.
tagDspdeckCardStats CardStats();
// The watch for a JACK server that comes back while another card stands in for it; a card other
// than the null card (`cardStandsIn`) gives way to the null card once no server runs.
void StartReturnWatch(bool cardStandsIn);
void PauseReturnWatch();
void EndReturnWatch();
void FreeOutputTable();
IZRIFDevice* OutputDevice(std::uint32_t index, std::uint32_t* output);  // null at or above the count

// The cards of this machine as ZRIF devices on the station's device (cards.cpp); a JACK
// server is asked for only `withJack`.
void PublishCards(PDEVICE_OBJECT device, bool withJack = true);
// The device a published card plays to (the ALSA PCM; empty for the other cards and for a
// device that is not one of this machine's cards).
std::string CardDeviceName(IZRIFDevice* card);
// A text (REG_SZ) of the hardware settings, empty when it is not there.
std::string HardwareText(const char* name);
void WithdrawCards();
// The ALSA PCMs listed now against the published cards (output lock held): the cards whose
// PCM is no longer listed, and the PCMs (name, description) not yet published.
struct AlsaChanges {
    std::vector<IZRIFDevice*> gone;
    std::vector<std::pair<std::string, std::string>> added;
};
AlsaChanges CompareAlsaCards();
// Publishes the PCMs that open as cards on new device interfaces after the others; answers
// the cards published, for the server's output.
std::string PublishAlsaCards(PDEVICE_OBJECT device, const std::vector<std::pair<std::string, std::string>>& pcms);
// A published card as the server's output names it: "name" (device).
std::string DescribeCard(IZRIFDevice* card);
// Withdraws a published card (not playing): its interface goes and the card closes.
void WithdrawCard(IZRIFDevice* card);
// The watch for sound cards plugged in or out (platform/audio): its thread calls CardsChanged.
void StartCardWatch();
void EndCardWatch();
// Sound devices came or went (the card watch's thread): the cards that came are announced as
// new interfaces and those gone withdrawn, the table is enumerated again, a playing card that
// went is replaced by the best one present and the stored output that came back takes over
// from the card standing in for it.
void CardsChanged();

// Hardware-output block of the attached engine, or null.
tagKXHwOutput* HwOutput();

}  // namespace orbi::dspdeck
