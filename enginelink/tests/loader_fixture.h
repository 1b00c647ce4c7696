// The loader's test rig: a real engine arena with the engine's objects in a window of it
// (the shared block, voices, port states), the wave manager over arena blocks and the
// loader, started as the engine link library starts them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/instrument_check.h"
#include "enginelink/instrument_loader.h"
#include "enginelink/wave_memory.h"
#include "platform/arena/arena.h"
#include "testing/kx_fixture.h"
#include "testing/orb_fixture.h"
#include "testing/riff_bytes.h"

namespace orbi::link::testing {

using orbi::testing::Bytes;

// A field of a packed record by value (a reference to it may be misaligned).
template <typename T>
T Val(T v)
{
    return v;
}

inline constexpr std::uint64_t kRigArenaBytes = std::uint64_t{256} << 20;
inline constexpr std::uint32_t kRigEngineBytes = 4u << 20;

class LoaderRig {
public:
    // `polyphony` voices get stream buffers with the first instrument.
    explicit LoaderRig(std::uint16_t polyphony = 16);
    ~LoaderRig();

    Arena& arena() const { return *m_arena; }
    kx::tagKXGlobal_Objs& block() const { return m_engine->block(); }
    orbi::testing::KxTestEngine& engine() const { return *m_engine; }
    RlWaveManager& memory() const { return *m_memory; }
    RlInstrumentLoader& loader() const { return *m_loader; }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> notices;

    template <typename T>
    T& At(ServerAddr a) const
    {
        T* p = m_memory->At<T>(a);
        if (p == nullptr)
            throw std::runtime_error("no record at that address");
        return *p;
    }
    template <typename T>
    T& At(KernelAddr a) const
    {
        return At<T>(ToServer(a));
    }

    // Loads with the tables the file's own "einf" gives.
    std::uint16_t Load(const std::string& path, bool wholeFile = true, unsigned index = 0, std::uint8_t channel = 255,
                       std::uint32_t port = 0, ServerAddr* handle = nullptr);
    std::uint16_t Load(const RlLoadRequest& request, const RlLoadTables& tables, ServerAddr* handle = nullptr);

    // Blocks of the arena that the loader's source holds, retired instrument pools left out.
    std::size_t LoaderBlocks() const;

private:
    std::unique_ptr<Arena> m_arena;
    std::unique_ptr<orbi::testing::KxTestEngine> m_engine;
    std::unique_ptr<RlArenaBlocks> m_blocks;
    std::unique_ptr<RlWaveManager> m_memory;
    std::unique_ptr<RlInstrumentLoader> m_loader;
};

inline constexpr ArenaOwner kRigLoaderOwner = 0x4C4B4E4C;

// The cells of a key's region list: (tagRegion, its parameters).
struct RigCell {
    ServerAddr at;
    kx::tagRegion* region;
    kx::tagParameters* params;
};
std::vector<RigCell> Cells(const LoaderRig& rig, const kx::tagKXWave& rec, unsigned key);

// A fixture file in the test's scratch folder.
std::string WritePlan(const orbi::testing::OrbPlan& plan, const std::string& name);
// The bytes of a file with the first chunk of an id changed by `edit` (its body).
void EditChunk(const std::string& path, const char id[4], const std::function<void(std::uint8_t* body, std::uint32_t size)>& edit,
               unsigned occurrence = 0);

}  // namespace orbi::link::testing
