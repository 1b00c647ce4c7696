// The wave pool table of an open Orb file as the link library keeps it in engine memory
// (one per file, listed from block +25350): the file's stream descriptors by pool index.
// Written by the loader on the message-server thread; the instrument records point at its
// entry array (tagKXWave +548). Nothing here is read back by the link library: its own
// copy of every count and address is private.
#pragma once

#include <cstdint>

#include "platform/arena/arena.h"
#include "shared/kx_record.h"

namespace orbi::link {

#pragma pack(push, 1)

// One pool wave of the file.
struct tagKXPoolEntry {
    std::uint32_t useCount;  // instruments that use the wave
    ServerAddr deck;         // its stream descriptor (tagKXDeck), 0 = not built
};
ORBI_KX_RECORD(tagKXPoolEntry, 8);
ORBI_KX_AT(tagKXPoolEntry, useCount, 0);
ORBI_KX_AT(tagKXPoolEntry, deck, 4);

struct tagKXPoolTable {
    char path[256];             // +0   the Orb file, zero-terminated
    std::uint32_t bytes;        // +256 memory of the table, its entries and descriptors
    std::uint32_t deckBytes;    // +260 of that, the stream descriptors with their buffers
    std::uint16_t users;        // +264 instruments that use the table
    std::uint32_t waveBuffers;  // +266 one per mono descriptor, two per stereo one
    std::uint32_t decks;        // +270 stream descriptors built
    std::uint32_t poolCount;    // +274 pool waves of the file
    ServerAddr entries;         // +278 poolCount tagKXPoolEntry
    ServerAddr next;            // +282 next table, 0 = last
    KernelAddr self;            // +286
};
ORBI_KX_RECORD(tagKXPoolTable, 290);
ORBI_KX_AT(tagKXPoolTable, path, 0);
ORBI_KX_AT(tagKXPoolTable, bytes, 256);
ORBI_KX_AT(tagKXPoolTable, deckBytes, 260);
ORBI_KX_AT(tagKXPoolTable, users, 264);
ORBI_KX_AT(tagKXPoolTable, waveBuffers, 266);
ORBI_KX_AT(tagKXPoolTable, decks, 270);
ORBI_KX_AT(tagKXPoolTable, poolCount, 274);
ORBI_KX_AT(tagKXPoolTable, entries, 278);
ORBI_KX_AT(tagKXPoolTable, next, 282);
ORBI_KX_AT(tagKXPoolTable, self, 286);

#pragma pack(pop)

}  // namespace orbi::link
