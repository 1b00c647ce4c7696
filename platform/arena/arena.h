// The engine arena: all memory the engine can reach, shared between processes.
// Addresses stored in records are 32-bit offsets into the arena, 0 meaning none.
#pragma once

#include <cstdint>

namespace orbi {

// An address of one of the kinds the system's records distinguish. Kernel, server and
// caller addresses of one object are the same offset; the kinds only keep one from
// passing for another. Packed (alignment 1) so it sits at any offset of a packed record.
template <typename Kind>
struct __attribute__((packed)) ArenaAddr {
    std::uint32_t offset = 0;

    constexpr ArenaAddr() = default;
    constexpr explicit ArenaAddr(std::uint32_t off) : offset(off) {}

    constexpr explicit operator bool() const { return offset != 0; }
    constexpr bool operator==(const ArenaAddr&) const = default;
};

struct KernelAddrKind {};
struct ServerAddrKind {};
struct CallerAddrKind {};

using KernelAddr = ArenaAddr<KernelAddrKind>;  // used only inside the engine, handed back as a handle
using ServerAddr = ArenaAddr<ServerAddrKind>;  // an address in the message-server process
using CallerAddr = ArenaAddr<CallerAddrKind>;  // an address in the calling process

static_assert(sizeof(KernelAddr) == 4 && alignof(KernelAddr) == 1);

constexpr ServerAddr ToServer(KernelAddr a) { return ServerAddr(a.offset); }
constexpr CallerAddr ToCaller(KernelAddr a) { return CallerAddr(a.offset); }
constexpr KernelAddr ToKernel(ServerAddr a) { return KernelAddr(a.offset); }
constexpr KernelAddr ToKernel(CallerAddr a) { return KernelAddr(a.offset); }
constexpr CallerAddr ToCaller(ServerAddr a) { return CallerAddr(a.offset); }
constexpr ServerAddr ToServer(CallerAddr a) { return ServerAddr(a.offset); }

}  // namespace orbi
