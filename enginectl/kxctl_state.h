// The library's state shared by every process that loads it: KxctlSharedState (21 bytes,
// the layout importers know) and beside it the process table that keeps its counts honest
// when a process dies without cleaning up (shared memory outlives a crash).
//
// Both are data sections of platform/ipc. The message server resets them at its start
// (KxctlResetSharedState); a process that opened them before keeps the old ones, as it
// keeps no engine either, until it attaches to the new server (KxctlAttachEngineAgain).
//
// Who writes what (every field is plain data another process may overwrite; each is read
// as a claim and checked):
//   - next id (+0): every constructed connection, one atomic fetch-and-add; 0 is never given.
//   - loop owner (+4): the connection that started the MIDI loop, with its process in the
//     table; an owner whose process has ended, or whose connection was destroyed, is none.
//   - live connections (+8): rewritten under the table lock as the sum of the per-process
//     counts of live processes, so a killed process drops out before any count is read.
//   - reserved (+12): cleared by CKx::Reset, read by nothing.
//   - statistics objects (+16): CKXStat instances, atomic.
//   - editor interface open (+20): with its process in the table; a dead opener's flag is clear.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "enginectl/kxctl.h"
#include "shared/kxctl_shared.h"

namespace orbi::kxctl {

// The sections as this process opened them (first use opens them); null when the runtime
// folder cannot hold them.
KxctlSharedState* KxctlShared();

// A new connection id (never 0).
std::uint32_t KxctlTakeId();
// Counts a bound connection of this process in (+1) or out (-1). Answers the live count
// over all processes after the change, the dead pruned; kKxctlCountUnknown when the table
// could not be had (another process keeps its lock beyond the bound).
inline constexpr std::uint32_t kKxctlCountUnknown = 0xFFFFFFFF;
std::uint32_t KxctlCountConnection(int delta);
// The live count, the dead pruned first.
std::uint32_t KxctlLiveConnections();

// The MIDI-loop owner: its id, or 0 when none or when its process has ended (the word is
// then cleared).
std::uint32_t KxctlLoopOwner();
// Makes `id` (a connection of this process) the owner.
void KxctlSetLoopOwner(std::uint32_t id);
// Clears the owner when it is `id`.
void KxctlReleaseLoopOwner(std::uint32_t id);

// The editor interface flag; a flag set by a process that has ended reads clear.
bool KxctlEditorOpen();
void KxctlSetEditorOpen(bool open);

}  // namespace orbi::kxctl

// The message server's start: fresh sections for every process that opens them from now on
// (next id 1, no owner, no connections). Also resets this process's view of them.
extern "C" KXCTL_API void KxctlResetSharedState();

// A process whose server went away after it had bound attaches to the server serving now
// (AttachEngineAgain) and takes that server's sections: its later connections, loop owner
// and editor flag count where the other clients look. 1 when bound (also when the first
// server still serves), else 0.
extern "C" KXCTL_API int KxctlAttachEngineAgain();
