// The engine control library's process-shared records: KxctlSharedState (21 bytes, the
// layout importers know) and the process table beside it. The library reads and writes
// them (enginectl/kxctl_state.h says who writes what); the message server makes them anew
// at its start.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/ipc/ipc.h"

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

// The effect plug-in drivers' use count over every process (every field is a claim).
inline constexpr const char* kKxctlEffectModuleSectionName = "KxctlEffectModules";
inline constexpr unsigned kKxctlEffectUserSlots = 250;
struct KxEffectUser {
    std::uint32_t pid;     // 0 = free
    std::uint32_t mixers;  // live mixers of this process
    std::uint64_t start;   // the process's start time, against pid reuse
};
struct KxEffectModuleTable {
    std::atomic<std::uint32_t> lock;  // shared-lock word over everything below
    std::uint32_t installed;          // 1 while the drivers are installed
    std::uint32_t services;           // "TQE0" .. services - 1
    std::uint32_t reserved;
    KxEffectUser users[kKxctlEffectUserSlots];
};
static_assert(sizeof(KxEffectUser) == 16 && offsetof(KxEffectModuleTable, users) == 16);
static_assert(sizeof(KxEffectModuleTable) <= 4096);

// Fresh zero-filled sections for every process that opens them from now on, next id 1.
// A pointer is null when the runtime folder cannot hold its section.
// The drivers' use count starts with none installed (the server's kernel host is new).
inline void KxctlRecreateSections(KxctlSharedState*& shared, KxctlProcessTable*& table, KxEffectModuleTable*& modules)
{
    modules = static_cast<KxEffectModuleTable*>(
        ipc::RecreateDataSection(kKxctlEffectModuleSectionName, sizeof(KxEffectModuleTable)));
    shared = static_cast<KxctlSharedState*>(ipc::RecreateDataSection(kKxctlSectionName, sizeof(KxctlSharedState)));
    table = static_cast<KxctlProcessTable*>(ipc::RecreateDataSection(kKxctlProcessSectionName, sizeof(KxctlProcessTable)));
    if (shared)
        std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(shared) +
                                                                          offsetof(KxctlSharedState, nextId)))
            .store(1, std::memory_order_release);
}

}  // namespace orbi::kxctl
