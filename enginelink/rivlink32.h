// The engine link library rivlink32: what every process of the suite uses to reach the
// engine. In the message server it loads the drivers into the kernel host, starts the
// engine and runs the commands of the mailbox; in every other process it maps the
// engine's shared block and offers the MIDI and control entry points.
//
// Exports of the frame. Entries a later part of the library adds (MIDI, controls,
// download, RIFF helpers) are declared here as they land.
#pragma once

#include <cstdint>

#include "platform/base/base.h"
#include "enginelink/rivlink_midi.h"
#include "platform/riff/riff.h"
#include "shared/kx_block.h"

#define RIVLINK_API extern "C" __attribute__((visibility("default")))

// --- Message server only (its loop thread) ------------------------------------------
// Loads and starts the drivers, initialises the engine and maps its block. The block as
// this process sees it, or null on failure (everything loaded so far is unloaded again).
// Starts the kernel host in this process when none runs here.
RIVLINK_API orbi::kx::tagKXGlobal_Objs* InitDriver();
// Ends what InitDriver started: saves the mixer state, unmaps the block, stops the DSP
// station output, shuts the engine down, removes the driver services. Safe to call twice
// (the second call only runs the driver unload). Answers 1.
RIVLINK_API int CleanupDriver();
// Why the mixer state could not be kept in kx.dat at the last CleanupDriver (an errno, the
// old file left as it was), 0 when it was kept.
RIVLINK_API int MixerStateSaveError();
// Runs one mailbox command (code 0x8002-0x8011, argument, pointer) or one WM_KX_SERVICE
// sub-code (message 1025, sub-code, lParam) on the message-server thread. Results travel
// through the mailbox's result dword; the return value is not used.
RIVLINK_API int MessageHandler(WORD command, WORD argument, DWORD pointer);

// Loads the instrument (or every instrument) of an Orb file, or builds a single-wave
// instrument, as the download request in the block (+50171) asks; the 16-bit result. Run
// by MessageHandler for KXCMD_DOWNLOAD_INSTRUMENT; 0x107 outside the server.
RIVLINK_API DWORD kxDownLoadInstrument();

// --- Any process -----------------------------------------------------------------------
// RIFF helpers on an open multimedia file: 0, or 0x101 (the engine control library reads
// instrument files with them too).
// Descends into the next LIST of form type `listType` from the current position.
RIVLINK_API DWORD DescendIntoList(HMMIO file, FOURCC listType, MMCKINFO* list);
// Ascends out of a list DescendIntoList entered.
RIVLINK_API DWORD AscendOutOfList(HMMIO file, MMCKINFO* list);
// Descends into the next LIST of that type and ascends out of it again.
RIVLINK_API DWORD AdvancePastList(HMMIO file, FOURCC listType);
// Finds the next chunk `id` from the current position, reads min(its size, size) bytes
// into `buffer`, and returns to the position it started from. 0x101 when the chunk is
// missing, fewer bytes were read, or the position cannot be restored. `chunk` is not used.
RIVLINK_API DWORD ReadDataChunk(HMMIO file, FOURCC id, MMCKINFO* chunk, void* buffer, DWORD size);

// 1 while the engine's block is mapped into this process and its server is up, else 0.
// The first call of any entry point attaches: a process whose first use finds no engine
// has none for its lifetime.
RIVLINK_API int IsSynthesizerLoaded();
// 1 while a message server's engine is up and its InitDriver has finished (a client that
// attaches now finds it), read from the shared state as it is now; it neither attaches this
// process nor keeps anything, so a program that waits for a server still starting asks this
// before its first use of any other entry point.
RIVLINK_API int IsEngineServing();
// A process whose server went away after it had mapped the block maps the block of the
// server serving now: 1 when mapped (also when the first still serves), else 0. A process
// whose first use found no engine keeps none. It connects to the server and waits for it.
RIVLINK_API int AttachEngineAgain();
// Asks the message server to shut down: 0 without a mapped block; 1 when no client has
// the block mapped; otherwise unmaps the block in this process, logs, posts WM_KX_SHUTDOWN
// to the server thread and answers 0.
RIVLINK_API int KillMsg();

// --- The handler token ----------------------------------------------------------------
// The block holds a token for MessageHandler (+59735), never its address. The server
// resolves it with orbi::kh::TokenTarget(token, kRivlinkHandlerToken), which gives the
// RivlinkHandlerEntry below (null for anything else).
using RivlinkMessageHandler = int (*)(WORD command, WORD argument, DWORD pointer);
struct RivlinkHandlerEntry {
    RivlinkMessageHandler handler;
};
inline constexpr std::uint32_t kRivlinkHandlerToken = 0x484D4C52;  // "RLMH"
// The string table of the library (+47487 holds a token of this kind for it).
inline constexpr std::uint32_t kRivlinkModuleToken = 0x444D4C52;   // "RLMD"
