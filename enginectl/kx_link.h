// What the control library takes from the engine link library: its exports (by name) and
// the library's own helpers over the shared block that several classes use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "enginectl/kxctl.h"
#include "enginelink/rivlink32.h"
#include "shared/kx_block.h"

namespace orbi::kxctl {

// The shared block as this process sees it, through GetRiverlinkControl
// (RLC_GET_GLOBAL_OBJS), or null. A block whose first dword is not its size gets the
// layout message box and null: the caller stays unbound.
kx::tagKXGlobal_Objs* KxBindBlock();

// The text of the layout message box, and its caption.
inline constexpr const char* kLayoutMessage = "KXCTL32 is out of synch with low-level technology.\r\n Please rebuild.";
inline constexpr const char* kLayoutCaption = "Fatal error";

// Whether the engine that served `block` still serves it: false once its server has ended
// (the link library's check, as its mailbox calls make it). Calls on the shared memory make it
// before they report success.
bool KxEngineLive(const kx::tagKXGlobal_Objs* block);

// Fills the block's download request for a file: size = path length + 281, the flags, port,
// channel byte, instrument index byte, program byte (255 keeps the file's program),
// +50191 = 0, the path with its zero. `waveInstrument` (non-zero for a single-wave add) goes
// to +50451, written after the path. A path of 256 bytes or more does not fit the field: 0x15
// and nothing is written.
// A program of -1 leaves the program byte as it is.
WORD KxWriteDownloadRequest(kx::tagKXGlobal_Objs* block, std::string_view path, DWORD flags, DWORD port, BYTE channel,
                            BYTE instrument, int program, DWORD waveInstrument = 0);

// A path as the server is to open it: the server runs in a folder of its own, so a relative
// name is made absolute from this process's working folder, then canonical. Empty when there is
// none or it does not fit `fieldBytes` with its zero (never cut), or holds a zero.
std::string KxServerPath(std::string_view path, std::size_t fieldBytes);

// Whether a path, as the server gets it, fits the request's 256-byte field with its zero.
bool KxDownloadPathFits(std::string_view path);

// Sends KXCMD_DOWNLOAD_INSTRUMENT with the request above for the path's KxServerPath, written into the block only once the
// mailbox is held for this command (a busy mailbox answers 0x12 and leaves the request of the
// command being run as it is). A path that does not fit: 0x15, nothing sent. The engine result.
WORD KxSendDownloadRequest(kx::tagKXGlobal_Objs* block, std::string_view path, DWORD flags, DWORD port, BYTE channel,
                           BYTE instrument, int program, DWORD waveInstrument = 0);

// The text of a result code as the classes' GetError give it: the string-table text (id 1
// for 0), else the generic fallback naming the code.
std::string KxErrorText(WORD code);

// 160 entries: 1 where the loaded instrument with that GUID has a region list (the record's
// per-key words at +584); cleared, and false, when no instrument has that GUID.
bool KxWaveAssignmentsByGuid(BYTE* buffer, const GUID* guid);

// Posts WM_KX_NOTIFY (code, value) to the five notification windows of the wave manager while
// notifications are on. Sending across processes is posting here.
void KxNotifyWindows(const kx::tagKXGlobal_Objs* block, WORD code, DWORD value);

// Atomic bit operations on the aligned words of the block (wave manager flags, engine word).
void KxSetStatusBits(kx::tagKXGlobal_Objs* block, std::uint32_t bits, bool set);
std::uint32_t KxStatus(const kx::tagKXGlobal_Objs* block);
void KxSetEngineFlags(kx::tagKXGlobal_Objs* block, std::uint16_t bits, bool set);
// Takes (on) or lets go of holds on the engine (kx::kHold* bits) through the engine, which
// records them against this process and clears them if it ends holding them. False when the
// engine did not take the request (no device, engine down).
bool KxHoldEngine(std::uint32_t holds, bool on);

// Called with the holds just taken, before the work under them (fault injection in tests).
using KxHoldTakenHook = void (*)(std::uint32_t holds);
void KxSetHoldTakenHook(KxHoldTakenHook hook);

}  // namespace orbi::kxctl
