// Where the engine link library keeps its state, and who owns it.
//
// 1. Between processes (data sections of platform/ipc, one copy for the user's processes):
//    - RivlinkSharedState (12 bytes): flags written by the server only (InitDriver sets them,
//      "serving" last, the driver unload clears them); the mapped-process count kept by attaching and
//      detaching clients. The server recreates the section at InitDriver: a process that
//      opened it before keeps the old one, whose flags stay clear, so it never sees an
//      engine; one that opens it later sees the server's.
//    - RlProcessTable (recreated with it): the server's identity (pid, start time, thread),
//      written by the server only, and one slot per client with the block mapped. The count
//      above is recomputed from the slots of live processes, so a client that was killed
//      without detaching drops out at the next attach, detach or read.
// 2. Per process (RlProcess, every process that uses the library): whether this process
//    has tried to attach and what it found, the block as it sees it, the engine device
//    handle, a pidfd of the server. Attached explicitly on the first use of an entry point
//    (RlAttach), never by a constructor; detached at process exit or by KillMsg. A client
//    that finds the server gone (its pidfd readable, or the shared flags cleared) drops
//    the block and never writes into it again.
// 3. Server only (RlServer, the process whose InitDriver succeeded; used on its message
//    server thread): the DSP station and file monitor handles, the loopback events, the
//    backup-read budget, the scheduling state, the engine memory it locked, the tokens it
//    published. The block holds only tokens and arena offsets that the server checks against
//    these tables; nothing here is ever taken back from the block on trust.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <sys/types.h>

#include "platform/arena/arena.h"
#include "platform/base/base.h"
#include "platform/khost/khost.h"
#include "shared/kx_block.h"

namespace orbi::rl {

using kx::tagKXGlobal_Objs;

// --- Between processes ------------------------------------------------------------------
#pragma pack(push, 1)
struct RivlinkSharedState {
    std::uint32_t flags;            // +0 kShared*; server only
    std::uint32_t reserved;         // +4 0
    std::uint32_t mappedProcesses;  // +8 clients with the block mapped (the server is not counted)
};
#pragma pack(pop)
static_assert(sizeof(RivlinkSharedState) == 12);
static_assert(offsetof(RivlinkSharedState, flags) == 0 && offsetof(RivlinkSharedState, reserved) == 4);
static_assert(offsetof(RivlinkSharedState, mappedProcesses) == 8);

inline constexpr std::uint32_t kSharedDriverLoaded = 0x1;  // the engine driver service is loaded
inline constexpr std::uint32_t kSharedEngineUp = 0x2;      // engine up, block mapped by the server
// InitDriver has finished (the block's server thread written, the managers initialised):
// set last, and required, with the engine up, by a client's attach.
inline constexpr std::uint32_t kSharedServing = 0x4;
inline constexpr const char* kSharedSectionName = "RivlinkSharedState";
inline constexpr const char* kProcessSectionName = "RivlinkProcesses";

inline constexpr unsigned kMaxClientSlots = 250;

struct RlClientSlot {
    std::uint32_t pid;
    std::uint32_t reserved;
    std::uint64_t start;  // the process's start time (clock ticks since boot), against pid reuse
};
static_assert(sizeof(RlClientSlot) == 16);

// Every field is plain data another process may overwrite: it is read as a claim and
// checked (a pid must name a live process with that start time).
struct RlProcessTable {
    std::atomic<std::uint32_t> lock;  // +0 shared-lock word over the slots (platform/base/shared_lock.h)
    std::uint32_t serverPid;          // +4
    std::uint64_t serverStart;        // +8
    std::uint32_t serverThread;       // +16 the message-server thread
    std::uint32_t reserved;           // +20
    RlClientSlot slots[kMaxClientSlots];  // +24
};
static_assert(offsetof(RlProcessTable, lock) == 0 && offsetof(RlProcessTable, serverPid) == 4);
static_assert(offsetof(RlProcessTable, serverStart) == 8 && offsetof(RlProcessTable, serverThread) == 16);
static_assert(offsetof(RlProcessTable, slots) == 24);
static_assert(sizeof(RlProcessTable) == 24 + 16 * kMaxClientSlots && sizeof(RlProcessTable) <= 4096);

// The start time of a live process (field 22 of /proc/<pid>/stat), 0 when there is none.
std::uint64_t RlProcessStart(pid_t pid);

// --- Per process -------------------------------------------------------------------------
enum class RlAttach {
    NotTried,  // no entry point has been used yet
    NoEngine,  // the first use found no engine (or could not map it): for the process's life
    Client,    // the block is mapped and counted
    Server,    // InitDriver mapped it in this process
    Lost,      // the server went away after this process had mapped the block
    Detached,  // unmapped by KillMsg or at exit
};

struct RlProcess {
    std::mutex lock;  // attach, detach and the fields below (not the block's contents)
    RlAttach state = RlAttach::NotTried;
    std::atomic<tagKXGlobal_Objs*> block{nullptr};  // as this process sees it; null unless mapped
    Arena* arena = nullptr;                         // the arena the block lies in
    std::uint32_t view = 0;                         // the block's address as the map request gave it
    HANDLE device = INVALID_HANDLE_VALUE;           // the engine device
    RivlinkSharedState* shared = nullptr;           // the sections this process opened
    RlProcessTable* table = nullptr;
    int serverPidfd = -1;                           // clients: the server process
    std::uint32_t serverThread = 0;                 // clients: as the table named it at attach
    // Clients: this process holds the card awake (through the engine, kHoldCardAwake) since
    // it handed out a pointer into the block (whoever holds one may write in place at any time).
    bool viewHold = false;
};

RlProcess& RlThisProcess();

// The block as this process sees it, attaching on first use; null without an engine. A
// client whose server has gone gets null from then on.
tagKXGlobal_Objs* RlBlock();
// The same without the liveness check: what the render-free paths use once attached.
tagKXGlobal_Objs* RlMappedBlock();
// The arena the block lies in (null while it is not mapped).
Arena* RlMappedArena();
// The engine's card gate in the mapped arena (null while it is not mapped): whoever changes
// the block passes it first (platform/base/card_gate.h).
std::atomic<std::uint32_t>* RlCardGate();
// Before a pointer into the block leaves the library: a client keeps the card awake from
// then until it unmaps the block.
void RlHoldCardForView();
// The sections, opened on first use (null when the runtime folder is unusable).
RivlinkSharedState* RlShared();
// Clients: false once the server has gone (its process ended, or it cleared the shared
// flags); the check costs one system call. The server: true while it is up.
bool RlServerAlive();
// A server's engine is up now (the sections read afresh, nothing attached or kept).
bool RlEngineServing();

// A client whose server went away maps the block of the server that serves now (true when
// mapped, also when it still was); a process that never had an engine stays without one.
// It connects to that server: a caller that must not wait asks first whether it answers.
bool RlAttachAgain();
// Process attach and detach (the system's DllMain steps).
void RlMapGlobalBlock();
void RlUnmapGlobalBlock();

// The mapped-process count after dropping the slots of processes that have ended.
std::uint32_t RlCountMappedProcesses();

// Server side of the sections: recreate them (InitDriver), publish the server, set and
// clear shared flags.
bool RlRecreateSharedState();
void RlSetSharedFlags(std::uint32_t set, std::uint32_t clear);
std::uint32_t RlSharedFlags();

// --- Server only ---------------------------------------------------------------------------
struct RlServer {
    DWORD thread = 0;                         // the message-server thread (InitDriver's caller)
    HANDLE station = INVALID_HANDLE_VALUE;    // the DSP station device
    HANDLE monitor = INVALID_HANDLE_VALUE;    // the file monitor device
    HANDLE loopCommand = nullptr;             // "MIDILOOPEVENTCMD"
    HANDLE loopAck = nullptr;                 // "MIDILOOPEVENTACK"
    bool loopThread = false;                  // the loopback thread runs
    DWORD backupReadsLeft = 0;
    DWORD backupReadsTotal = 0;
    bool startedHost = false;                 // InitDriver started the kernel host of this process
    kh::Token handlerToken = 0;
    kh::Token moduleToken = 0;
    std::map<std::uint32_t, std::uint32_t> locked;  // RlLockUserBuffer blocks: offset -> bytes
};

// The server's state while this process is the server (InitDriver to CleanupDriver), else null.
RlServer* RlTheServer();
// Called by the driver load and unload.
RlServer& RlBeginServer();
void RlEndServer();

}  // namespace orbi::rl
