// The pages' state in performance files: the MIDI mixer strips' rows (section "MidiCtrlSur",
// 768 bytes: a 192-byte block per port that has a mixer, in port order, three int32 per strip:
// upper slider, lower slider, fader) and the control surface's user rows (section
// "FaderCtrlSu", 4,096 bytes: a 1,024-byte block per port that has a surface, int32 per fader
// and channel). Unused space is -1. After the fader label records are replaced, the surfaces
// look their labels up again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orbi::host::midimix {

class CMidiMixerLogic;
class CControlSurfaceLogic;

inline constexpr std::uint32_t kSectionMixerAssignments = 0x600;
inline constexpr std::uint32_t kSectionSurfaceBindings = 0x700;
inline constexpr std::size_t kMixerSectionBytes = 768;
inline constexpr std::size_t kMixerBlockBytes = 192;
inline constexpr std::size_t kSurfaceSectionBytes = 4096;
inline constexpr std::size_t kSurfaceBlockBytes = 1024;

// The payloads of the ports' live pages (MidiMixerOfPort, ControlSurfaceOfPort).
std::vector<std::uint8_t> WriteMixerAssignments();
std::vector<std::uint8_t> WriteSurfaceBindings();

// Reads a payload into the live pages; `targetChannel` (-1 for none) shifts strips and
// channels by that many. Rows outside the table are ignored. Each page then gets
// notification 14. False when the payload is empty (mixer) or not 4,096 bytes (surface).
bool ReadMixerAssignments(const std::uint8_t* data, std::size_t size, int targetChannel);
bool ReadSurfaceBindings(const std::uint8_t* data, std::size_t size, int targetChannel);

// The fader label records were replaced: each live surface selects its channel again.
void FaderLabelsReloaded();

}  // namespace orbi::host::midimix
