// The instrument download of the message server and the loaded-instrument list's
// commands: the file check, the loading requirements of a request (from the file's
// "einf" records, or walked from its regions), the reservation against the sample
// budget, the load under the engine's hold with the rollback of a failed set, freeing one
// or every instrument, the General MIDI preload and the single-wave instrument.
//
// Everything a request names is copied out of the shared block once and checked there;
// every table the download works with is the server's own (the block's working fields
// +49638, +50159 and +50163 are written as mirrors, never read back), and an instrument
// handle from shared memory is only looked up in the loader's list.
//
// What the engine reads changes only while it renders nothing: the hold word (+24) is set
// and every voice stopped (the engine's stop waits for a render call in flight) before a
// record is created, changed or freed. At the end of a download the MIDI events written
// meanwhile are dropped under the ring lock (read index = write index); a free, preload or
// single-wave change lets them play.
//
// Thread: the message-server thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "enginelink/instrument_loader.h"
#include "shared/kx_results.h"

namespace orbi::link {

// Request flags (+50179).
inline constexpr std::uint32_t kRlRequestWholeFile = 0x1;
inline constexpr std::uint32_t kRlRequestEstimate = 0x8;
inline constexpr std::uint32_t kRlRequestCreateSingle = 0x10;
inline constexpr std::uint32_t kRlRequestSingleWave = 0x20;

inline constexpr std::uint32_t kRlVersion2 = 0x20000;      // "vers" high dword of version 2.0
inline constexpr std::uint32_t kRlLowestVersion = 5;
inline constexpr long kRlRingLockMs = 1000;                // the ring lock at the end of a hold

// The file check: 0 when the file can be downloaded, else its code (each test runs; a later
// failing one overwrites an earlier one's code). Only regular files are opened.
std::uint16_t RlCheckInstrumentFile(const std::string& path);

// What a request needs: the record of its counts and total (after the instruments and the
// pool waves already loaded are taken off) and the tables the loader builds from.
struct RlRequirements {
    kx::tagFileInfo info{};         // +36: the instrument index, 0xFFFFFFFF for the whole file
    RlLoadTables tables;            // bytes of each instrument's records, the needed waves
    std::uint32_t instruments = 0;  // "colh"
    std::uint32_t poolHeaderBytes = 0;
    bool fromEinf = false;          // read from the file's records, else walked
};
// The loading requirements of a request. `estimate`: count instruments and a pool table
// that are loaded already, and ignore "einf". `progress` gets KXN_PROGRESS percentages of
// the walk. 0, 0x1001 for a file that cannot be opened, or 0x101 for a file whose structure
// does not hold.
std::uint16_t RlComputeRequirements(const RlInstrumentLoader& loader, const RlLoadRequest& request, bool estimate,
                                    const RlNotify& progress, RlRequirements& out);
// The estimate alone, which needs nothing loaded and may run in any process: wave buffers of
// at most `bufferLimit` bytes per channel.
std::uint16_t RlEstimateRequirements(const RlLoadRequest& request, std::uint32_t bufferLimit, RlRequirements& out);
// The record's total: instruments x 1,889 + regions x 300 + cells x 214 + loops x 16 +
// streamed waves x 106 + buffer bytes, and pool waves x 8 + 290 for a new pool table.
std::uint64_t RlRequirementTotal(const kx::tagFileInfo& info, bool newPoolTable);

struct RlDownloadHooks {
    // The engine's stop of every voice; no render call is in flight when it returns.
    std::function<void()> stopAllVoices;
    RlNotify notify;  // engine notifications (code, value) to the registered windows
    // Returns once no engine request walking the instrument list and no render call that
    // began before it is still running. Freed instruments' pool pages go back only after it;
    // without it they stay committed.
    std::function<void()> passReaders;
};

// One entry of the General MIDI map: the instrument file's name and its loading
// requirements record. False when the map has no such entry.
using RlGmMapLookup = std::function<bool(std::uint32_t index, std::string& name, kx::tagFileInfo& record)>;

// A client process that asked for a download: its id and start time (against a reused id).
// A start time of 0 names a process that had already ended when it was asked about.
struct RlClientId {
    std::uint32_t pid = 0;
    std::uint64_t start = 0;
    bool operator<(const RlClientId& o) const { return pid != o.pid ? pid < o.pid : start < o.start; }
    bool operator==(const RlClientId& o) const { return pid == o.pid && start == o.start; }
};

class RlDownloader {
public:
    RlDownloader(RlInstrumentLoader& loader, RlDownloadHooks hooks);

    // The download of the request in the block (+50171): its 16-bit result. The instruments
    // it loaded, and the one it named that was loaded already, count `asker` (pid 0: none,
    // the server's own) among the clients that asked for them.
    std::uint16_t Download(RlClientId asker = {});

    // Frees the instruments every asker of which has ended, unless a channel of an open
    // port plays them (those wait for a later call). `alive` tells a live asker. How many
    // went; `waiting` says how many are kept only for an open port.
    unsigned FreeOrphans(const std::function<bool(const RlClientId&)>& alive, unsigned& waiting);
    // The askers of loaded instruments (each once).
    std::vector<RlClientId> Askers() const;
    // Frees the loaded instrument with this handle (its server address): 0, or 0x15 when
    // no loaded record has it.
    std::uint16_t Free(ServerAddr handle);
    // Frees every loaded instrument; 0.
    std::uint16_t FreeAll();
    // The General MIDI preload of a payload in the arena (u16 count, 2 bytes, then count
    // entries of 12 bytes {channel, 7 bytes, u32 map index}, read no further than the
    // arena block it lies in). `map` is empty when there is no map. The last load's result.
    std::uint16_t Preload(ServerAddr payload, const RlGmMapLookup& map);

    // Per-voice stream buffers for a new polyphony (only while they exist): fewer voices stop
    // every voice under the hold first, since a dropped voice's ring goes. The voices that
    // have buffers; false while there are none.
    bool SetStreamVoices(std::uint16_t voices, std::uint16_t& withBuffers);

    RlInstrumentLoader& loader() const { return m_loader; }

private:
    std::uint16_t FileDownload(const kx::tagKXDownloadRequest& request, const std::string& path, ServerAddr* named);
    std::uint16_t SingleWave(const kx::tagKXDownloadRequest& request, const std::string& path);
    // What stays reserved after a change: the reservation before it plus what the loader
    // holds more (or less) than before it.
    void KeepReserved(std::uint32_t before, std::uint64_t heldBefore);
    std::uint16_t FreeHeld(ServerAddr handle);
    void RollBack();
    void Hold();
    void Release(bool dropEvents);
    void SetDone();
    void Notify(std::uint32_t code, std::uint32_t value) const;

    void Claim(const RlClientId& asker, const std::vector<ServerAddr>& records);
    bool PlayedOnAnOpenPort(ServerAddr record) const;

    RlInstrumentLoader& m_loader;
    RlWaveManager& m_memory;
    RlDownloadHooks m_hooks;
    // Loaded instruments clients asked for, by record (server address), with their askers.
    // Instruments nobody asked for (the server's own loads) are not here.
    std::map<std::uint32_t, std::set<RlClientId>> m_askers;
};

}  // namespace orbi::link
