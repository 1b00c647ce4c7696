// The engine driver's own state and services: device extension, engine lifetime and
// settings, kernel memory services with their owner-keyed record, MIDI ports and the DSP
// station link, the command mailbox writer, the object service and the outside client.
//
// Threads: everything here runs on request threads at PASSIVE_LEVEL unless it says
// otherwise. Engine lifetime, port opens and closes, the object service and the outside
// client's calls that touch the block hold the control lock; the render entry and
// whatever must not overlap it (the client's ring processing, the engine reset, a mixer
// reset with the output set-up, teardown's wait for a render call in flight) hold the
// render lock, which the render entry only tries (a station call that finds it busy writes
// silence into the card rings instead). The DSP station's effect registry calls take no
// driver lock: the mixer serialises them, and the station makes none after the engine
// detached it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/core/kx_context.h"
#include "engine/driver/kx_driver.h"
#include "platform/arena/arena.h"
#include "platform/khost/khost.h"
#include "shared/dspdeck.h"
#include "shared/kx_block.h"
#include "shared/kx_requests.h"

namespace orbi::kx {

inline constexpr std::uint32_t kClientRingSamples = 8192;  // interleaved stereo, 4,096 frames
inline constexpr std::uint32_t kEngineTableEntries = 16;   // block +48390: 16 x u16 inside the engine
inline constexpr unsigned kGmEffectBuffers = 9;
inline constexpr std::uint32_t kGmPresets = 6;
inline constexpr std::uint32_t kGmPresetRowBytes = 44;     // a preset table row
inline constexpr std::uint32_t kGmActiveParamBytes = 42;   // the active parameter area it is copied into
// The arena range effect instances come from, taken at engine init: every aux-bus slot
// holding the largest built-in effect (32 x 734,784 bytes as allocated) and a contour EQ in
// every channel slot (128 x 13,760) take 25.3 MB; the rest leaves room for about eleven more
// large inserts on channels. Inserts past it are refused (the object service answers 0).
inline constexpr std::uint32_t kEffectHeapBytes = std::uint32_t{32} << 20;
// How long a control request that removed effects waits for a render call in flight before
// it leaves their instances to a later request (a render call lasts well under this).
inline constexpr unsigned kRequestReclaimWaitMs = 20;

// Registry names the engine reads.
inline constexpr const char16_t* kRegistryMachineRoot = u"\\REGISTRY\\MACHINE";
inline constexpr const char16_t* kSettingsKey = u"SOFTWARE\\Halden\\Kestrel\\Settings";
inline constexpr const char* kRegistryMachineRootA = "\\REGISTRY\\MACHINE\\";
inline constexpr const char* kRiverlinkKeyA = "Software\\Halden\\Riverlink\\Configuration";
inline constexpr std::uint32_t kDefaultSampleRate = 22050;  // "RiverlinkSamplingRate" when absent

// The device extension (zeroed at creation).
struct KxDeviceExtension {
    PDEVICE_OBJECT device;
    KDPC ringDpc;         // KxRingDpc, context = the extension
    KTIMER ringTimer;     // synchronization timer beside the DPC
    KEVENT clientEvent;   // notification event: IOCTL_KX_SIGNAL_CLIENT_EVENT sets it
    std::int16_t clientRing[kClientRingSamples];
    std::uint32_t ringRead;     // sample index 0-8191
    std::uint32_t ringWrite;    // sample index 0-8191
    std::int32_t renderCredit;  // 4 after a read, minus one per DPC render
    std::uint32_t ringBlock;    // samples per DPC run: 512 at 44,100 Hz streaming, else 256
    std::uint32_t ringThreshold;  // ringBlock x 8
    tagKXGlobal_Objs* block;    // null while the engine is down
    IDspdeckStation* station;   // as resolved at the last connection; use KxStation()
    std::uint32_t openFlags;    // flags of the open that started output (kOpenStationMode)
};

// --- Kernel memory ------------------------------------------------------------------------

enum class KxHoldKind : std::uint8_t {
    Engine,      // engine-owned memory (block and satellites, voice table)
    Allocation,  // IOCTL_KX_ALLOC_SHARED_MEMORY of a caller
    Lock,        // a caller's buffer locked by IOCTL_KX_LOCK_USER_BUFFER
    View,        // a mapping of engine memory into a caller
    GoneView,    // a view whose memory the engine gave up while the caller kept it: the caller
                 // may still unmap it (until then the memory's addresses stay taken)
    DiagPage,    // IOCTL_KX_DIAG_TEST_PAGE
    Port,        // a port the caller opened (kernel: the port); closed for it when it ends
    Hold,        // engine flags the caller took (kernel: kHold* bits); cleared for it when it ends
};

// One entry of the owner-keyed record. Offsets are arena offsets.
struct KxHolding {
    KxHoldKind kind;
    HANDLE owner;          // the caller process; null for Engine
    std::uint32_t kernel;  // first data byte (Lock: the locked buffer, the same bytes)
    std::uint32_t size;    // data bytes (Lock: total including the trailer)
    std::uint32_t user;    // Allocation, View, DiagPage: the caller's view; Lock: the caller's address
    void* pool;            // Engine, Allocation, DiagPage: the pool block to free
    PMDL mdl;              // Engine, Allocation, Lock: the lock descriptor
    ULONG token;           // the descriptor's token, kept in the trailer
};

struct KxMemoryStats {
    std::uint32_t engine, allocations, locks, views, diagPages;
};

// --- Engine state --------------------------------------------------------------------------

struct KxEngine {
    PDRIVER_OBJECT driver = nullptr;
    PDEVICE_OBJECT device = nullptr;
    KxDeviceExtension* ext = nullptr;   // driver-global pointer to the extension
    tagKXGlobal_Objs* block = nullptr;  // driver-global pointer to the block; null while down
    Arena* arena = nullptr;

    KxEngineContext ctx;
    KxRenderHooks render{};
    KxMixerHooks mixer{};
    KSPIN_LOCK renderLock = 0;
    KEVENT controlLock{};  // a synchronization event used as a mutex

    // Engine objects (pool blocks recorded as Engine holdings).
    tagKXHwOutput* hwOutput = nullptr;
    tagKXControllerWatch* watch[kPorts] = {};
    tagKXPortState* portState[kPorts] = {};
    tagKXVoice* voices = nullptr;
    std::uint16_t* engineTable = nullptr;
    void* effectHeap = nullptr;  // kEffectHeapBytes, handed to the mixer

    // Outside the block.
    std::uint32_t masterVolume = 0;
    bool gmBound = false;
    KernelAddr gmBuffers[kGmEffectBuffers];

    // Station link and entry tokens.
    ULONG stationToken = 0;
    ULONG renderToken = 0;
    ULONG resetToken = 0;
    ULONG effectsToken = 0;  // the effect registry (KxEffectRegistryEntry)

    // Outside client: opens that reached the message server and are not closed; calls in
    // flight (teardown waits for them).
    std::atomic<std::uint32_t> clientOpens{0};
    std::atomic<std::uint32_t> clientCalls{0};
    long mailboxTakeMs = 10000;  // bound on the server taking a kernel-posted command
    long mailboxRunMs = 60000;   // bound on its run
    long clientWaitMs = 10000;   // bound on KXDMUS_OPEN's wait for a busy mailbox

    // Memory record.
    KSPIN_LOCK recordLock = 0;
    std::vector<KxHolding> record;
    std::uint32_t acquisitions = 0;  // pool allocations and mappings made (fault injection)
    std::uint32_t failAt = 0;        // the acquisition that fails, 0 = none

    // Counters (read by diagnostics).
    std::atomic<std::uint32_t> renderSkipped{0};   // render calls that found the render lock busy (silence written)
    // Render calls in a row whose every mixer block took the idle path (render thread writes,
    // the card thread reads).
    std::atomic<std::uint32_t> idleRenders{0};
    std::atomic<std::uint32_t> clientMidiDropped{0};  // client events dropped: hold, or refused by the ring
};

extern KxEngine g_kx;

// Holds the control lock for its scope.
class KxControlScope {
public:
    KxControlScope();
    ~KxControlScope();
    KxControlScope(const KxControlScope&) = delete;
    KxControlScope& operator=(const KxControlScope&) = delete;
};

// --- Frame ---------------------------------------------------------------------------------
NTSTATUS KxCreateDevice(PDRIVER_OBJECT driver);
void KxUnload(PDRIVER_OBJECT driver);
NTSTATUS KxCreateClose(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS KxDeviceControl(PDEVICE_OBJECT device, PIRP irp);
// "\Device\Kxwave" + "0": a counted string of at most 50 bytes in `buffer`.
bool KxBuildDeviceName(const char16_t* prefix, ULONG number, UNICODE_STRING* name, WCHAR (&buffer)[25]);

// --- Lifetime and settings -----------------------------------------------------------------
std::uint32_t KxEngineInit(KxDeviceExtension* ext);
void KxReadSettings(tagKXGlobal_Objs& block);
std::uint32_t KxReadRegistryDword(const char16_t* root, const char16_t* subKey, const char16_t* valueName,
                                  std::uint32_t defaultValue);
int KxReadRegistryDwordA(const char* root, const char* subKey, const char* valueName, std::uint32_t* value);
std::uint32_t KxEngineReset();          // caller holds the render lock (or render is stopped)
std::uint32_t KxEngineResetLocked();    // takes the render lock
void KxResetVoicesAndRings();
void KxSetGmEffectTables(std::uint32_t tableBlock, std::uint32_t presetTable);
std::uint32_t KxEngineTeardown(KxDeviceExtension* ext);
void KxSetMasterVolume(std::uint32_t value);
void KxGetMasterVolume(std::uint32_t* value);
std::uint32_t KxMeasureCpuClock();

// --- Kernel memory services ----------------------------------------------------------------
// Engine-owned memory: `size` data bytes 64-byte aligned, the lock trailer right behind
// them. Refuses sizes within 64 of 2^32. `owner` is null for the engine's own objects.
void* KxAllocLocked(std::uint32_t size, bool zeroFill, ULONG poolTag, HANDLE owner = nullptr);
// Frees what the record holds for (address, size, owner); false (nothing freed) otherwise.
bool KxFreeLocked(void* kernel, std::uint32_t size, HANDLE owner = nullptr);
// Maps [kernel, kernel + size) into the calling process when it lies inside memory the
// engine owns or has locked; 0 otherwise.
CallerAddr KxMapToUser(const void* kernel, std::uint32_t size);
// Removes a view the engine made for the calling process with exactly these values (one of
// memory the engine gave up since included).
bool KxUnmapFromUser(const void* kernel, CallerAddr user, std::uint32_t size);
// Removes a view of the calling process shown at `user` (one of memory the engine gave up
// since included), whatever its size; false when it has none. For callers whose record of
// what they mapped went with the memory (a freed instrument's bytes read as zero).
bool KxUnmapViewAt(CallerAddr user);
KernelAddr KxLockUserBuffer(CallerAddr user, std::uint32_t total);
bool KxUnlockUserBuffer(CallerAddr user, std::uint32_t dataLength);
CallerAddr KxDiagTestPage();
// Whether [offset, offset + length) lies inside one engine-owned, allocated or locked range.
bool KxOwnedRange(std::uint32_t offset, std::uint64_t length);
// The same without waiting for the record lock (render lock held): false when busy.
bool KxOwnedRangeTry(std::uint32_t offset, std::uint64_t length);
// The views (of any process) into [offset, offset + length) become gone views: the memory
// is given up, the callers' mappings stay theirs to unmap.
void KxDropViews(std::uint32_t offset, std::uint64_t length);
// Releases what a caller process held (its allocations, locks, views, diagnostic pages).
void KxReleaseCaller(HANDLE pid);
// A caller's port opens and closes, so that the ports of a caller that ends unclosed are closed.
void KxRecordPortOpen(HANDLE pid, std::uint32_t port);
void KxForgetPortOpen(HANDLE pid, std::uint32_t port);
// A caller's holds on the engine (kHold* bits): taking sets the flags and records them;
// letting go forgets that caller's record of them and clears each flag no other caller
// holds. 0, or 1 while the engine is down (nothing recorded).
std::uint32_t KxTakeHold(HANDLE pid, std::uint32_t holds);
std::uint32_t KxLetGoHold(HANDLE pid, std::uint32_t holds);
void KxReleaseAllHoldings();
KxMemoryStats KxMemoryCounts(HANDLE owner, bool anyOwner);
// Counts one acquisition; false when it is the one that must fail.
bool KxAcquire();

// --- MIDI ports and the station link -------------------------------------------------------
std::uint32_t KxOpenPort(KxDeviceExtension* ext, std::uint32_t port, std::uint32_t flags);
std::uint32_t KxClosePort(KxDeviceExtension* ext, std::uint32_t port);
bool KxAnyPortOpen();
NTSTATUS KxConnectStation(KxDeviceExtension* ext);
IDspdeckStation* KxStation();  // the connected station, or null (also once it unloaded)
void KxDetachStation();        // stops its output and detaches the engine
void KxInitRingDpc(KxDeviceExtension* ext);
void KxRingDpc(PKDPC dpc, PVOID context, PVOID, PVOID);
// Client mode: the ring timer queues the ring DPC about once a ring block while a
// client-mode open is in force (armed by the open, cancelled by the last close, a
// station-mode first open, teardown and unload).
void KxStartRingTimer(KxDeviceExtension* ext, std::uint32_t streamSampleRate);
void KxStopRingTimer(KxDeviceExtension* ext);
std::uint32_t KxPostMailbox(std::uint32_t command, std::uint16_t argument, std::uint32_t pointer, bool noWait);
// Clears the client event and waits (bounded) for it or for the mailbox to become free.
void KxWaitClientEvent();
void KxMakeEntryTokens();
void KxDropEntryTokens();

// --- Object service and outside client ------------------------------------------------------
// Runs one sub-command for the calling process; the reply goes to out (outLength bytes).
void KxObjectService(const std::uint32_t* args, std::uint32_t argCount, std::uint32_t subCommand,
                     std::uint8_t* out, std::uint32_t outLength);
std::uint32_t KxDMusCallback(std::uint32_t command, void* p, void* q);
// Waits until no outside-client call is in flight (the engine is already marked down).
void KxWaitForClientCalls();

}  // namespace orbi::kx
