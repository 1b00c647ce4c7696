// The library's state shared by every process that loads it: KxctlSharedState (21 bytes,
// the layout importers know) and beside it the process table that keeps its counts honest
// when a process dies without cleaning up (shared memory outlives a crash).
//
// Both are data sections of platform/ipc. The message server resets them at its start
// (KxctlResetSharedState); a process that opened them before keeps the old ones, as it
// keeps no engine either.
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

namespace orbi::kxctl {

#pragma pack(push, 1)
struct KxctlSharedState {
    std::uint32_t nextId;           // +0
    std::uint32_t loopOwner;        // +4  connection id, 0 = none
    std::uint32_t liveConnections;  // +8  bound connections of live processes
    std::uint32_t reserved;         // +12
    std::uint32_t statObjects;      // +16 live CKXStat objects
    std::uint8_t editorOpen;        // +20 the editor interface is open
};
#pragma pack(pop)
static_assert(sizeof(KxctlSharedState) == 21);
static_assert(offsetof(KxctlSharedState, nextId) == 0 && offsetof(KxctlSharedState, loopOwner) == 4);
static_assert(offsetof(KxctlSharedState, liveConnections) == 8 && offsetof(KxctlSharedState, reserved) == 12);
static_assert(offsetof(KxctlSharedState, statObjects) == 16 && offsetof(KxctlSharedState, editorOpen) == 20);

inline constexpr const char* kKxctlSectionName = "KxctlSharedState";
inline constexpr const char* kKxctlProcessSectionName = "KxctlProcesses";
inline constexpr unsigned kKxctlProcessSlots = 250;

struct KxctlProcessSlot {
    std::uint32_t pid;          // 0 = free
    std::uint32_t connections;  // bound connections of this process
    std::uint64_t start;        // the process's start time, against pid reuse
};
static_assert(sizeof(KxctlProcessSlot) == 16);

struct KxctlProcessTable {
    std::atomic<std::uint32_t> lock;  // +0 shared-lock word over everything below
    std::uint32_t loopOwnerPid;       // +4 the process of the loop owner
    std::uint64_t loopOwnerStart;     // +8
    std::uint32_t editorPid;          // +16 the process that opened the editor interface
    std::uint32_t reserved;           // +20
    std::uint64_t editorStart;        // +24
    KxctlProcessSlot slots[kKxctlProcessSlots];  // +32
};
static_assert(offsetof(KxctlProcessTable, loopOwnerPid) == 4 && offsetof(KxctlProcessTable, loopOwnerStart) == 8);
static_assert(offsetof(KxctlProcessTable, editorPid) == 16 && offsetof(KxctlProcessTable, editorStart) == 24);
static_assert(offsetof(KxctlProcessTable, slots) == 32 && sizeof(KxctlProcessTable) <= 4096);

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
