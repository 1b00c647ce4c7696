/*
 * Keeps one integer in a data section shared between processes, or in a process-local atomic when
 * that section cannot be opened, and copies it from and to the settings on request.
 */
#include "host/ports/panel/wave_start_point.h"

#include <atomic>
#include <cstdint>

#include "host/core/util/settings.h"
#include "host/ports/panel/panel_codes.h"
#include "platform/ipc/ipc.h"

namespace orbi::host::ports {

namespace {

constexpr const char* kSectionName = "OrbiStud";
constexpr std::size_t kSectionBytes = 8;  // instance counter, wave start point

// The shared dword; a process-local one when the section cannot be opened.
std::atomic<std::int32_t>& Shared()
{
    // The initialiser runs once per process, at the first access, so the choice between section
    // and local value holds until the process ends.
    static std::atomic<std::int32_t>* value = [] {
        void* section = orbi::ipc::OpenDataSection(kSectionName, kSectionBytes);
        static std::atomic<std::int32_t> local{kDefaultWaveStartPoint};
        if (!section)
            return &local;
        // Skips the 4-byte instance counter at the start of the section.
        return reinterpret_cast<std::atomic<std::int32_t>*>(static_cast<char*>(section) + 4);
    }();
    return *value;
}

}  // namespace

int GetWaveStartPoint()
{
    return Shared().load(std::memory_order_relaxed);
}

void SetWaveStartPoint(int note)
{
    Shared().store(note, std::memory_order_relaxed);
}

void LoadWaveStartPoint()
{
    SetWaveStartPoint(static_cast<int>(ReadSettingInt(kSettingWaveStartPoint, kDefaultWaveStartPoint)));
}

void StoreWaveStartPoint()
{
    WriteSettingInt(kSettingWaveStartPoint, static_cast<DWORD>(GetWaveStartPoint()));
}

}  // namespace orbi::host::ports
