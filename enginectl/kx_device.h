// Direct requests to the engine's device (and, for effect plug-in commands, the DSP
// station's): the device wrappers, the map and unmap requests that make an engine object
// visible in this process, the rebasing of engine addresses inside a mapped record, and one
// builder per object-service sub-command (KXOBJ_*) the library's classes send.
//
// Every builder sends one request over the calling thread's kept connection to the device
// (opened at its first use, and again in a forked child or after the host went away; closed
// when the thread ends). An argument that names
// nothing (a null handle, view or buffer) sends no request and answers the builder's empty
// value (null, 0, false); so does a device that cannot be opened, and, outside the host, a
// process whose engine has gone (a server started since is not its engine until it attaches
// again). The reply word is preset
// to 0, so a request that fails reads as 0 or null. Views are records of the engine arena
// as this process maps it.
#pragma once

#include <cstdint>

#include "enginectl/kxctl.h"
#include "shared/kx_block.h"
#include "shared/kx_instrument.h"

// The device as the calling thread reaches it: outside the host process the thread's kept
// connection (invalid when it cannot be opened), inside it a handle of this object's own.
class KXCTL_API CKxDevice {
public:
    CKxDevice();
    virtual ~CKxDevice();
    CKxDevice(const CKxDevice&) = delete;
    CKxDevice& operator=(const CKxDevice&) = delete;

    // One request: `outLength` holds the output size on entry and the bytes returned on
    // exit. 1 on success, 0 when the handle is invalid or the request failed. A kept
    // connection the host closed (it restarted, or dropped the connection to make room) is
    // opened again and the request sent once more.
    int Control(DWORD code, const void* in, DWORD inLength, void* out, DWORD* outLength);
    // Lets go of the device (a kept connection stays open for the thread's next request).
    void Close();
    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

protected:
    explicit CKxDevice(const char* path);

private:
    const char* m_path;
    // The device as opened at construction; with a kept connection only whether it opened
    // (requests go through the calling thread's connection).
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_kept = false;
};

class KXCTL_API CDspdeckDevice : public CKxDevice {
public:
    CDspdeckDevice();
};

namespace orbi::kxctl {

inline constexpr const char* kKxDevicePath = "\\\\.\\Kxwave1";
inline constexpr const char* kDspdeckDevicePath = "\\\\.\\Dspdeck1";
inline constexpr DWORD IOCTL_DSPDECK_FILTER_COMMAND = 0xD0562007;

// The user pointer of an engine address inside a mapped instrument record: view + (address -
// record word), with the word at +1869 (which = 1) or +1873 (which = 0). Null for a null view,
// a zero address, or a result outside the engine arena.
KXCTL_API void* KxObjectToUser(const kx::tagKXWave* view, DWORD engineAddress, int which);

// --- Mapping ---------------------------------------------------------------------------------
// A view of the instrument record with this handle (its engine address), null for 0.
KXCTL_API kx::tagKXWave* KxMapInstrument(DWORD handle);
KXCTL_API void* KxMapObject(DWORD engineAddress, DWORD size);
KXCTL_API void KxUnmapObject(DWORD engineAddress, void* view, DWORD size);
// The hardware-output block (its engine address is the block's last dword, +88827).
KXCTL_API void* KxMapHwOutputBlock(const kx::tagKXGlobal_Objs* block);
KXCTL_API void KxUnmapHwOutputBlock(const kx::tagKXGlobal_Objs* block, void* view);
inline constexpr DWORD kHwOutputBytes = 668;

// --- Object service ----------------------------------------------------------------------------
// Loaded instruments; every view from a find, first or next is released after use.
KXCTL_API kx::tagKXWave* KxFindInstrumentByGuid(const GUID* guid);                  // 256
KXCTL_API void KxReleaseInstrument(kx::tagKXWave* view);                            // 257
KXCTL_API kx::tagKXWave* KxGetFirstInstrument();                                    // 258
KXCTL_API kx::tagKXWave* KxGetNextInstrument(const kx::tagKXWave* previous);        // 259
KXCTL_API bool KxGetLoop(DWORD regionHandle, kx::tagKXLoop* loop);                  // 260
KXCTL_API bool KxSetLoop(DWORD regionHandle, kx::tagKXLoop* loop);                  // 261
KXCTL_API void KxSetSubregionParams(const kx::tagKXWave* view, DWORD key, DWORD synthFilters);  // 262
KXCTL_API void KxAttachDrums(DWORD channel);                                        // 263
KXCTL_API bool KxIsHandleValid(DWORD handle);                                       // 264
// 266: `reply` (at least 129 bytes) receives the count and the indexes of the sounding
// regions; true when the request was sent and succeeded.
KXCTL_API bool KxGetRegions(DWORD keyRegionList, DWORD portState, DWORD channel, DWORD velocity,
                            std::uint8_t* reply, DWORD replyBytes);
KXCTL_API void KxResetControllers(DWORD portState, DWORD channel);                  // 268

// Automation (269-271): `reg` is this process's view of a register inside an area that starts
// at `areaView` and is `areaBytes` long, whose engine address is `areaEngine`. Nothing is
// sent (0) for a register outside the area (all 8 bytes must lie inside it).
KXCTL_API DWORD KxAddAutomation(const void* reg, const void* areaView, DWORD areaEngine, DWORD areaBytes, BYTE port,
                                BYTE channel, BYTE controller);
KXCTL_API DWORD KxRemoveAutomation(const void* reg, const void* areaView, DWORD areaEngine, DWORD areaBytes);
KXCTL_API DWORD KxIsAutomated(const void* reg, const void* areaView, DWORD areaEngine, DWORD areaBytes);
// The same for a register of the shared block (the area is the whole block).
KXCTL_API DWORD KxAddBlockAutomation(const kx::tagKXGlobal_Objs* block, const void* reg, BYTE port, BYTE channel,
                                     BYTE controller);
KXCTL_API DWORD KxRemoveBlockAutomation(const kx::tagKXGlobal_Objs* block, const void* reg);
KXCTL_API DWORD KxIsBlockAutomated(const kx::tagKXGlobal_Objs* block, const void* reg);

KXCTL_API DWORD KxMixerReset(DWORD flags);                                          // 272
inline constexpr DWORD kMixerResetAll = 1475;
KXCTL_API DWORD KxAddEffect(DWORD effectId, DWORD stage, DWORD stageKind);          // 273
KXCTL_API DWORD KxRemoveEffect(DWORD slot, DWORD stage, DWORD stageKind);           // 274
inline constexpr DWORD kStageInputChannel = 1;
inline constexpr DWORD kStageAuxBus = 4;

KXCTL_API kx::tagKXWave* KxGetInstrumentByBankPatch(DWORD bank, DWORD program);    // 275
KXCTL_API kx::tagKXWave* KxGetInstrumentOnChannel(DWORD handle);                    // 276
KXCTL_API void KxReleaseInstrumentView(kx::tagKXWave* view);                        // 277
// 278: the name of the instrument on a port's channel into `name` (257 bytes: up to 256
// characters and the terminator; "empty" when the channel has none). False when not sent.
KXCTL_API bool KxGetPortInstrumentName(DWORD port, DWORD channel, char* name);
// 279: bank << 8 | program of the instrument on a port's channel; 0xFFFF in the low 16 bits
// when the channel holds none (or when the engine did not answer).
KXCTL_API DWORD KxGetPortBankPatch(DWORD port, DWORD channel);
// 280: at most `capacity` instrument handles in engine list order into `handles`; the engine
// writes no more than that. Answers whether the request was sent.
KXCTL_API bool KxGetLoadedList(DWORD* handles, DWORD capacity);
KXCTL_API DWORD KxGetBankNumber(DWORD handle);                                      // 281
KXCTL_API DWORD KxGetInstNumber(DWORD handle);                                      // 288
KXCTL_API DWORD KxGetAttachedChannel(DWORD handle, DWORD port);                     // 289
KXCTL_API DWORD KxGetAttachedPort(DWORD handle);                                    // 290
// 291-293: into `out` (256, 256 and 16 bytes); false when not sent.
KXCTL_API bool KxGetInstrumentName(DWORD handle, char* name);
KXCTL_API bool KxGetInstrumentPath(DWORD handle, char* path);
KXCTL_API bool KxGetInstrumentGuid(DWORD handle, GUID* guid);
KXCTL_API bool KxGetWaveAssignments(DWORD handle, BYTE* keys);                      // 294 (128 bytes)
// 295: keyFlags holds 160 bytes (the engine clears and marks 128), controllers 128.
KXCTL_API bool KxGetDimensionControllers(DWORD handle, BYTE* keyFlags, BYTE* controllers);
KXCTL_API DWORD KxDeleteInstrument(DWORD handle);                                   // 296: the server handle

// The engine address a view stands for in requests (the record's +1869), 0 for null.
KXCTL_API DWORD KxViewHandle(const kx::tagKXWave* view);

}  // namespace orbi::kxctl
