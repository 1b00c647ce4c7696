/*
 * Sends requests to the engine's and the station's devices and turns the answers into pointers,
 * words or filled buffers. The free functions pack their arguments, most through Object or
 * ObjectWord, and create a short-lived CKxDevice whose Control does the sending. Outside the host
 * process the connection behind that object belongs to the calling thread and outlives it, so a
 * request does not normally open a new one. Two kinds of address are in play: engine addresses,
 * which also serve as instrument handles, and views, which are pointers into this process's arena
 * and travel as arena offsets. In both, 0 or null means none.
 */
#include "enginectl/kx_device.h"

#include <cstring>
#include <initializer_list>
#include <mutex>
#include <unistd.h>

#include "enginelink/rivlink32.h"
#include "platform/devio/devio.h"
#include "shared/kx_marshal.h"
#include "shared/kx_requests.h"

namespace orbi::kxctl {
namespace {

using kx::tagKXWave;

// Control may run on several threads at once, so call_once lets one of them declare the
// marshalling while the others wait until it is done.
void DeclareOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { kx::KxDeclareRequestMarshalling(); });
}

// This process's view of `length` arena bytes at `offset`, null when outside.
void* ArenaBytes(DWORD offset, DWORD length)
{
    Arena* arena = devio::CallerArena();
    return arena && offset != 0 ? arena->bytes(offset, length) : nullptr;
}

// The reverse of ArenaBytes: 0 when the pointer is null or this process has no arena, and
// ArenaBytes turns 0 back into null.
DWORD ArenaOffset(const void* p)
{
    Arena* arena = devio::CallerArena();
    return arena && p ? arena->offsetOf(p) : 0;
}

// Names a caller's buffer for the next request and gives the reference to put among its arguments.
// The buffer must stay alive until that request has returned; Control drops the reference when it
// refuses to send.
DWORD CallerField(void* buffer, DWORD length) { return devio::CallerRef(buffer, length).offset; }

// One object-service request: the sub-command and its arguments; the reply into `out`.
bool Object(DWORD sub, std::initializer_list<DWORD> args, void* out, DWORD outLength)
{
    // Only the sub-command and the arguments given are sent: 3 arguments make 4 + 4 * 3 = 16
    // bytes. The list must not be longer than the request's args array, as the copy does not check
    // it.
    kx::KxObjectRequest request{};
    request.subCommand = sub;
    DWORD n = 0;
    for (DWORD a : args)
        request.args[n++] = a;
    CKxDevice device;
    DWORD returned = outLength;
    return device.Control(kx::IOCTL_KX_OBJECT_SERVICE, &request, 4 + 4 * n, out, &returned) != 0;
}

// An object-service request answered by one word, preset to `preset`.
DWORD ObjectWord(DWORD sub, std::initializer_list<DWORD> args, DWORD preset = 0)
{
    // Whether the request succeeded is not reported: one that writes no reply yields the preset,
    // which callers must choose so that it reads as "none".
    DWORD reply = preset;
    Object(sub, args, &reply, sizeof reply);
    return reply;
}

HANDLE OpenDevice(const char* path)
{
    return CreateFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      0, nullptr);
}

// A thread's connections to the engine's and the station's devices, kept for all its
// requests. The process that opened one is remembered: a forked child shares its parent's
// socket and must open its own.
class KeptConnections {
public:
    ~KeptConnections()
    {
        for (Kept& k : m_kept)
            Drop(k);
    }
    HANDLE Get(const char* path, bool reopen)
    {
        // Slot 0 is the engine's device, slot 1 any other path. The path is not compared with the
        // one the slot was opened for, so slot 1 can serve only one path.
        Kept& k = m_kept[std::strcmp(path, kKxDevicePath) == 0 ? 0 : 1];
        const pid_t pid = getpid();
        // A new slot has pid 0 and so comes through here too, harmlessly, as it holds no handle
        // yet.
        if (reopen || k.pid != pid)
            Drop(k);
        // An open that failed leaves the slot invalid, so the next call tries again.
        if (k.handle == INVALID_HANDLE_VALUE) {
            k.handle = OpenDevice(path);
            k.pid = pid;
        }
        return k.handle;
    }

private:
    struct Kept {
        HANDLE handle = INVALID_HANDLE_VALUE;
        pid_t pid = 0;
    };
    static void Drop(Kept& k)
    {
        if (k.handle != INVALID_HANDLE_VALUE)
            CloseHandle(k.handle);  // in a forked child this closes only the child's copy
        k.handle = INVALID_HANDLE_VALUE;
    }
    Kept m_kept[2];
};

// One set for each thread; its destructor closes the handles when the thread ends.
thread_local KeptConnections t_kept;

// What a kept connection answers once the host has closed it: nothing of the request ran.
bool ConnectionLost(NTSTATUS status)
{
    return status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_INSUFFICIENT_RESOURCES;
}

// An offset of 0 gives null, so a lookup that finds nothing and a request that leaves ObjectWord's
// preset 0 look the same to the caller.
tagKXWave* WaveView(DWORD offset) { return static_cast<tagKXWave*>(ArenaBytes(offset, kx::kWaveRecordBytes)); }

// The engine address of a register inside an area this process sees at `areaView`, 0 when
// any of its 8 bytes lies outside.
DWORD RegisterAddress(const void* reg, const void* areaView, DWORD areaEngine, DWORD areaBytes)
{
    if (!reg || !areaView || areaEngine == 0)
        return 0;
    const auto r = reinterpret_cast<std::uintptr_t>(reg);
    const auto base = reinterpret_cast<std::uintptr_t>(areaView);
    // The order matters: the first two tests keep both unsigned subtractions from wrapping. In an
    // area of 100 bytes a register at distance 92 passes, with exactly 8 bytes left; at 96 only 4
    // are left and the result is 0.
    if (r < base || r - base > areaBytes || areaBytes - (r - base) < sizeof(kx::tagMAREG))
        return 0;
    return areaEngine + static_cast<DWORD>(r - base);
}

}  // namespace

}  // namespace orbi::kxctl

using namespace orbi;
using namespace orbi::kxctl;

CKxDevice::CKxDevice() : CKxDevice(kKxDevicePath) {}

CKxDevice::CKxDevice(const char* path) : m_path(path)
{
    // The host's own process reaches the drivers without a connection; a handle kept open
    // there would hold the driver loaded.
    m_kept = !devio::InHostProcess();
    m_handle = m_kept ? t_kept.Get(path, false) : OpenDevice(path);
}

CKxDevice::~CKxDevice() { Close(); }

// A kept handle stays open, since it belongs to the thread's set and other objects use it. Either
// way this object sends nothing afterwards: Control answers ERROR_DEVICE_NOT_CONNECTED.
void CKxDevice::Close()
{
    if (m_handle != INVALID_HANDLE_VALUE && !m_kept)
        CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
}

int CKxDevice::Control(DWORD code, const void* in, DWORD inLength, void* out, DWORD* outLength)
{
    // The capacity is read before the count is cleared, so a request that is never sent reports 0
    // bytes returned.
    DWORD size = outLength ? *outLength : 0;
    if (outLength)
        *outLength = 0;
    // A kept connection is the calling thread's, taken at each request: two threads never
    // share one, and a handle another object of this thread opened again is never stale.
    // Outside the host a request goes only to the engine this process is attached to: once
    // that one has gone, a connection opened now would reach whatever server serves now, and
    // answer with its instruments and state as if they were this process's.
    HANDLE handle = m_handle;
    // For a kept connection m_handle only tells whether the constructor's open succeeded and Close
    // has not been called; the handle used is looked up afresh. An object whose open failed is not
    // retried here, but the next object created will be.
    if (handle != INVALID_HANDLE_VALUE && m_kept)
        handle = IsSynthesizerLoaded() ? t_kept.Get(m_path, false) : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE) {
        devio::ForgetCallerRefs();  // named for this request, which is not sent
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return 0;
    }
    DeclareOnce();
    ULONG_PTR returned = 0;
    NTSTATUS status = devio::Control(handle, code, in, inLength, out, size, &returned);
    // Repeating is allowed because a lost connection means the request did not run, so it cannot
    // take effect twice. It is repeated once; a second loss is returned as the error.
    if (m_kept && ConnectionLost(status)) {
        // Asked again because the engine may have gone since the check above, and reopening would
        // then reach a different server.
        if (!IsSynthesizerLoaded()) {
            devio::ForgetCallerRefs();
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return 0;
        }
        handle = t_kept.Get(m_path, true);
        if (handle == INVALID_HANDLE_VALUE)
            return 0;
        status = devio::Control(handle, code, in, inLength, out, size, &returned);
    }
    if (outLength)
        *outLength = static_cast<DWORD>(returned);
    // Set on success too, so that after a completed request the last error never stems from an
    // earlier call.
    SetLastError(NT_SUCCESS(status) ? ERROR_SUCCESS : devio::ErrorFromStatus(status));
    return NT_SUCCESS(status) ? 1 : 0;
}

// Differs from the base only in its path. Outside the host it uses the thread's second kept
// connection, and its requests too are refused once the engine has gone.
CDspdeckDevice::CDspdeckDevice() : CKxDevice(kDspdeckDevicePath) {}

namespace orbi::kxctl {

// Translates an engine address found in an instrument's data into a pointer in this process, by
// its distance from the record's own address: with a base of 0x1000, address 0x1040 becomes view +
// 0x40. `which` must name the address space the value comes from: 1 for self, anything else for
// selfServer.
void* KxObjectToUser(const tagKXWave* view, DWORD engineAddress, int which)
{
    if (!view || engineAddress == 0)
        return nullptr;
    const DWORD base = which == 1 ? view->self.offset : view->selfServer.offset;
    // Signed 64-bit arithmetic, so an object lying below the record gives a negative distance
    // instead of wrapping.
    auto* p = reinterpret_cast<const std::uint8_t*>(view) + (static_cast<std::int64_t>(engineAddress) - base);
    Arena* arena = devio::CallerArena();
    // Only the first byte is checked against the arena; the object's length is the caller's
    // concern.
    return arena && arena->contains(p, 1) ? const_cast<std::uint8_t*>(p) : nullptr;
}

// The handle is read from the record itself, so the view must still be mapped.
DWORD KxViewHandle(const tagKXWave* view) { return view ? view->self.offset : 0; }

// --- Mapping -------------------------------------------------------------------------------------

void* KxMapObject(DWORD engineAddress, DWORD size)
{
    if (engineAddress == 0 || size == 0)
        return nullptr;
    const kx::KxMapObjectRequest request{KernelAddr(engineAddress), size};
    // Preset to 0, so a request that brings no offset ends as null in ArenaBytes.
    DWORD view = 0, returned = sizeof view;
    CKxDevice device;
    device.Control(kx::IOCTL_KX_MAP_OBJECT, &request, sizeof request, &view, &returned);
    return ArenaBytes(view, size);
}

tagKXWave* KxMapInstrument(DWORD handle)
{
    return static_cast<tagKXWave*>(KxMapObject(handle, kx::kWaveRecordBytes));
}

void KxUnmapObject(DWORD engineAddress, void* view, DWORD size)
{
    if (engineAddress == 0 || !view)
        return;
    const kx::KxUnmapObjectRequest request{KernelAddr(engineAddress), CallerAddr(ArenaOffset(view)), size};
    DWORD returned = 0;
    CKxDevice device;
    device.Control(kx::IOCTL_KX_UNMAP_OBJECT, &request, sizeof request, nullptr, &returned);
}

void* KxMapHwOutputBlock(const kx::tagKXGlobal_Objs* block)
{
    return block ? KxMapObject(block->hwOutput.offset, kHwOutputBytes) : nullptr;
}

void KxUnmapHwOutputBlock(const kx::tagKXGlobal_Objs* block, void* view)
{
    if (block)
        KxUnmapObject(block->hwOutput.offset, view, kHwOutputBytes);
}

// --- Object service ----------------------------------------------------------------------------

tagKXWave* KxFindInstrumentByGuid(const GUID* guid)
{
    if (!guid)
        return nullptr;
    // A local copy because the reference takes a non-const buffer; it lives until the request has
    // returned.
    GUID copy = *guid;
    return WaveView(ObjectWord(kx::KXOBJ_FIND_BY_GUID, {CallerField(&copy, sizeof copy)}));
}

void KxReleaseInstrument(tagKXWave* view)
{
    // View first, then handle, the opposite of KXOBJ_RELEASE_VIEW. Both are plain DWORDs, so the
    // compiler would not notice a swap.
    if (view)
        ObjectWord(kx::KXOBJ_RELEASE, {ArenaOffset(view), KxViewHandle(view)});
}

tagKXWave* KxGetFirstInstrument() { return WaveView(ObjectWord(kx::KXOBJ_GET_FIRST, {})); }

tagKXWave* KxGetNextInstrument(const tagKXWave* previous)
{
    if (!previous)
        return nullptr;
    // Reads the previous record for its handle, so ask for the next instrument before giving up
    // the previous view.
    return WaveView(ObjectWord(kx::KXOBJ_GET_NEXT, {ArenaOffset(previous), KxViewHandle(previous)}));
}

bool KxGetLoop(DWORD regionHandle, kx::tagKXLoop* loop)
{
    if (regionHandle == 0 || !loop)
        return false;
    return Object(kx::KXOBJ_GET_LOOP, {regionHandle}, loop, sizeof *loop);
}

bool KxSetLoop(DWORD regionHandle, kx::tagKXLoop* loop)
{
    if (regionHandle == 0 || !loop)
        return false;
    // The loop travels in the reply buffer, not among the arguments, so its contents may be
    // overwritten by the call.
    return Object(kx::KXOBJ_SET_LOOP, {regionHandle}, loop, sizeof *loop);
}

void KxSetSubregionParams(const tagKXWave* view, DWORD key, DWORD synthFilters)
{
    if (view)
        ObjectWord(kx::KXOBJ_SET_SUBREGION_PARAMS, {KxViewHandle(view), key, synthFilters});
}

void KxAttachDrums(DWORD channel) { ObjectWord(kx::KXOBJ_ATTACH_DRUMS, {channel}); }

bool KxIsHandleValid(DWORD handle)
{
    // A request that fails without a reply leaves 0 and so counts as not valid.
    return handle != 0 && ObjectWord(kx::KXOBJ_IS_HANDLE_VALID, {handle}) == 1;
}

bool KxGetRegions(DWORD keyRegionList, DWORD portState, DWORD channel, DWORD velocity, std::uint8_t* reply,
                  DWORD replyBytes)
{
    if (!reply || replyBytes == 0)
        return false;
    // Cleared before the list is checked, so a caller with no region list sees zeros rather than
    // its old contents.
    std::memset(reply, 0, replyBytes);
    if (keyRegionList == 0)
        return false;
    return Object(kx::KXOBJ_GET_REGIONS, {keyRegionList, portState, channel, velocity}, reply, replyBytes);
}

void KxResetControllers(DWORD portState, DWORD channel)
{
    if (portState != 0)
        ObjectWord(kx::KXOBJ_RESET_CONTROLLERS, {portState, channel});
}

DWORD KxAddAutomation(const void* reg, const void* areaView, DWORD areaEngine, DWORD areaBytes, BYTE port, BYTE channel,
                      BYTE controller)
{
    const DWORD address = RegisterAddress(reg, areaView, areaEngine, areaBytes);
    // The result 0 covers a register outside the area, for which nothing is sent, as well as a
    // request that brought no reply.
    return address ? ObjectWord(kx::KXOBJ_ADD_AUTOMATION, {address, port, channel, controller}) : 0;
}

DWORD KxRemoveAutomation(const void* reg, const void* areaView, DWORD areaEngine, DWORD areaBytes)
{
    const DWORD address = RegisterAddress(reg, areaView, areaEngine, areaBytes);
    return address ? ObjectWord(kx::KXOBJ_REMOVE_AUTOMATION, {address}) : 0;
}

DWORD KxIsAutomated(const void* reg, const void* areaView, DWORD areaEngine, DWORD areaBytes)
{
    const DWORD address = RegisterAddress(reg, areaView, areaEngine, areaBytes);
    return address ? ObjectWord(kx::KXOBJ_IS_AUTOMATED, {address}) : 0;
}

DWORD KxAddBlockAutomation(const kx::tagKXGlobal_Objs* block, const void* reg, BYTE port, BYTE channel, BYTE controller)
{
    // Here the area is the shared block: `reg` must point into this process's view of it, and
    // kernelBlock gives the same block's engine address.
    return block ? KxAddAutomation(reg, block, block->kernelBlock.offset, kx::kBlockBytes, port, channel, controller) : 0;
}

DWORD KxRemoveBlockAutomation(const kx::tagKXGlobal_Objs* block, const void* reg)
{
    return block ? KxRemoveAutomation(reg, block, block->kernelBlock.offset, kx::kBlockBytes) : 0;
}

DWORD KxIsBlockAutomated(const kx::tagKXGlobal_Objs* block, const void* reg)
{
    return block ? KxIsAutomated(reg, block, block->kernelBlock.offset, kx::kBlockBytes) : 0;
}

DWORD KxMixerReset(DWORD flags) { return ObjectWord(kx::KXOBJ_MIXER_RESET, {flags}); }

DWORD KxAddEffect(DWORD effectId, DWORD stage, DWORD stageKind)
{
    return ObjectWord(kx::KXOBJ_ADD_EFFECT, {effectId, stage, stageKind});
}

DWORD KxRemoveEffect(DWORD slot, DWORD stage, DWORD stageKind)
{
    return ObjectWord(kx::KXOBJ_REMOVE_EFFECT, {slot, stage, stageKind});
}

tagKXWave* KxGetInstrumentByBankPatch(DWORD bank, DWORD program)
{
    return WaveView(ObjectWord(kx::KXOBJ_GET_BY_BANK_PATCH, {bank, program}));
}

tagKXWave* KxGetInstrumentOnChannel(DWORD handle)
{
    return handle ? WaveView(ObjectWord(kx::KXOBJ_GET_INSTRUMENT, {handle})) : nullptr;
}

void KxReleaseInstrumentView(tagKXWave* view)
{
    if (view)  // the engine's order: the record, then the view
        ObjectWord(kx::KXOBJ_RELEASE_VIEW, {KxViewHandle(view), ArenaOffset(view)});
}

// `name` must have room for 257 bytes: the engine is offered 256 and the terminator goes after
// them. It reads as empty when nothing is written.
bool KxGetPortInstrumentName(DWORD port, DWORD channel, char* name)
{
    if (!name)
        return false;
    name[0] = '\0';
    const bool sent = Object(kx::KXOBJ_GET_PORT_INSTRUMENT_NAME, {port, channel, CallerField(name, 256)}, nullptr, 0);
    name[256] = '\0';
    return sent;
}

DWORD KxGetPortBankPatch(DWORD port, DWORD channel)
{
    // Preset to "none": a request that fails must not read as bank 0, program 0.
    return ObjectWord(kx::KXOBJ_GET_PORT_BANK_PATCH, {port, channel}, 0xFFFFFFFFu);
}

bool KxGetLoadedList(DWORD* handles, DWORD capacity)
{
    if (!handles || capacity == 0)  // 0 would let the engine write as many as it holds
        return false;
    // Capacity counts handles, not bytes: 10 handles name a buffer of 40 bytes. The number filled
    // in is not returned and the array is not cleared here, so a caller that needs to find the end
    // must preset it.
    return Object(kx::KXOBJ_GET_LOADED_LIST, {CallerField(handles, capacity * 4), capacity}, nullptr, 0);
}

// 0 is also what a zero handle or a request without reply gives, so it does not by itself prove
// bank 0; KxGetPortBankPatch has a separate value for "none".
DWORD KxGetBankNumber(DWORD handle) { return handle ? ObjectWord(kx::KXOBJ_GET_BANK, {handle}) : 0; }
DWORD KxGetInstNumber(DWORD handle) { return handle ? ObjectWord(kx::KXOBJ_GET_PATCH, {handle}) : 0; }

DWORD KxGetAttachedChannel(DWORD handle, DWORD port)
{
    return handle ? ObjectWord(kx::KXOBJ_GET_ATTACHED_CHANNEL, {handle, port}) : 0;
}

DWORD KxGetAttachedPort(DWORD handle) { return handle ? ObjectWord(kx::KXOBJ_GET_ATTACHED_PORT, {handle}) : 0; }

bool KxGetInstrumentName(DWORD handle, char* name)
{
    if (!handle || !name)
        return false;
    // The caller's buffer must hold 256 bytes. The last one is forced to zero after the reply, so
    // at most 255 characters are kept.
    std::memset(name, 0, 256);
    const bool sent = Object(kx::KXOBJ_GET_NAME, {handle}, name, 256);
    name[255] = '\0';
    return sent;
}

bool KxGetInstrumentPath(DWORD handle, char* path)
{
    if (!handle || !path)
        return false;
    std::memset(path, 0, 256);
    const bool sent = Object(kx::KXOBJ_GET_PATH, {handle}, path, 256);
    path[255] = '\0';
    return sent;
}

bool KxGetInstrumentGuid(DWORD handle, GUID* guid)
{
    if (!handle || !guid)
        return false;
    *guid = GUID{};
    return Object(kx::KXOBJ_GET_GUID, {handle}, guid, sizeof *guid);
}

bool KxGetWaveAssignments(DWORD handle, BYTE* keys)
{
    if (!handle || !keys)
        return false;
    // `keys` needs 128 bytes, one for each MIDI key. It is filled through the reference, not as a
    // reply, and is not cleared first, so use it only when the result is true.
    return Object(kx::KXOBJ_GET_WAVE_ASSIGNMENTS, {handle, CallerField(keys, 128)}, nullptr, 0);
}

bool KxGetDimensionControllers(DWORD handle, BYTE* keyFlags, BYTE* controllers)
{
    if (!handle || !keyFlags || !controllers)
        return false;
    // Both arrays need 128 bytes and are named for the same request.
    return Object(kx::KXOBJ_GET_DIMENSION_CONTROLLERS, {handle, CallerField(keyFlags, 128), CallerField(controllers, 128)},
                  nullptr, 0);
}

// The engine's answer is passed on; 0 also stands for a zero handle or a request that brought no
// reply.
DWORD KxDeleteInstrument(DWORD handle) { return handle ? ObjectWord(kx::KXOBJ_DELETE, {handle}) : 0; }

}  // namespace orbi::kxctl
