// Request codes and records of the test drivers, shared with the tests.
#pragma once

#include <cstdint>

#include "platform/khost/khost.h"

namespace testdrv {

inline constexpr DEVICE_TYPE kType = 0x8123;
constexpr ULONG Code(ULONG function, ULONG method) { return CTL_CODE(kType, function, method, FILE_ANY_ACCESS); }

inline constexpr ULONG kEcho = Code(0x800, METHOD_NEITHER);        // in -> out; bytes = copied
inline constexpr ULONG kEmpty = Code(0x801, METHOD_NEITHER);       // nothing
inline constexpr ULONG kComplete = Code(0x802, METHOD_NEITHER);    // in {status, information}: completes so
inline constexpr ULONG kAlloc = Code(0x803, METHOD_NEITHER);       // in {size, tag} out {caller, kernel}
inline constexpr ULONG kFree = Code(0x804, METHOD_NEITHER);        // in {size, caller, kernel} out {done}
inline constexpr ULONG kLock = Code(0x805, METHOD_NEITHER);        // in {length, 0, caller} out {caller, kernel}
inline constexpr ULONG kUnlock = Code(0x806, METHOD_NEITHER);      // in {caller} out {done}
inline constexpr ULONG kStats = Code(0x807, METHOD_IN_DIRECT);     // in {pid} out Stats
inline constexpr ULONG kWho = Code(0x808, METHOD_NEITHER);         // out Who
inline constexpr ULONG kWait = Code(0x809, METHOD_NEITHER);        // in {ms} out {status}
inline constexpr ULONG kSignal = Code(0x80A, METHOD_NEITHER);      // sets the event kWait waits on
inline constexpr ULONG kMarshal = Code(0x80B, METHOD_NEITHER);     // in {guid addr, out addr, out length} out {done}
inline constexpr ULONG kPeer = Code(0x80C, METHOD_IN_DIRECT);      // out Peer
inline constexpr ULONG kLeak = Code(0x80D, METHOD_NEITHER);        // leaves two pool blocks behind
inline constexpr ULONG kArmTimer = Code(0x80E, METHOD_NEITHER);    // a periodic timer the unload forgets
inline constexpr ULONG kBuffered = Code(0x80F, METHOD_BUFFERED);   // in -> out reversed; bytes = in length

inline constexpr ULONG kPeerGet = CTL_CODE(kType, 0x803, METHOD_IN_DIRECT, FILE_ANY_ACCESS);
inline constexpr ULONG kPeerTokenKind = 0x50454552;  // "PEER"
inline const GUID kPeerInterface = {0x5A1DD540, 0x0BD5, 0x11D5, {0x9A, 0x47, 0x00, 0xE0, 0x29, 0x09, 0x5C, 0x67}};

#pragma pack(push, 1)
struct Stats {
    std::uint32_t allocations;  // of the pid asked for
    std::uint32_t locks;
    std::uint32_t entryPid;     // the process DriverEntry ran in
    std::uint32_t arrivals;     // device-interface arrivals seen
    std::uint32_t arrivalValue; // what the arrived interface's callback answered
    std::uint32_t timerTicks;
};
struct Who {
    std::uint32_t pid;  // PsGetCurrentProcessId in the request
    std::uint32_t tid;  // the thread that served it
    std::uint32_t irql;
};
struct Peer {
    std::int32_t status;
    std::uint32_t token;
    std::uint32_t answer;  // the peer interface called through the token
};
#pragma pack(pop)
static_assert(sizeof(Stats) == 24 && sizeof(Who) == 12 && sizeof(Peer) == 12);

// What the peer hands out through its token.
struct PeerInterface {
    ULONG (*attach)(ULONG value);
};

}  // namespace testdrv
