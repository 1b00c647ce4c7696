#include "host/ports/midimix/page_sections.h"

#include "host/ports/midimix/control_surface.h"
#include "host/ports/midimix/midi_mixer.h"

namespace orbi::host::midimix {

namespace {

void PutI32(std::vector<std::uint8_t>& out, std::size_t at, std::int32_t value)
{
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * i));
}

std::int32_t GetI32(const std::uint8_t* data, std::size_t size, std::size_t at)
{
    if (at + 4 > size)
        return -1;
    return static_cast<std::int32_t>(data[at] | data[at + 1] << 8 | data[at + 2] << 16 |
                                     static_cast<std::uint32_t>(data[at + 3]) << 24);
}

// Stored order of a strip's triple.
constexpr int kTripleKinds[3] = {kUpperSlider, kLowerSlider, kFader};

}  // namespace

std::vector<std::uint8_t> WriteMixerAssignments()
{
    std::vector<std::uint8_t> out(kMixerSectionBytes, 0xFF);
    std::size_t at = 0;
    for (int port = 0; port < 4; ++port) {
        const CMidiMixerLogic* mixer = MidiMixerOfPort(port);
        if (!mixer)
            continue;
        for (int s = 0; s < kStrips; ++s)
            for (int k = 0; k < 3; ++k) {
                PutI32(out, at, mixer->Control(s, kTripleKinds[k]).row);
                at += 4;
            }
    }
    return out;
}

bool ReadMixerAssignments(const std::uint8_t* data, std::size_t size, int targetChannel)
{
    if (!data || size == 0)
        return false;
    const int base = targetChannel >= 0 && targetChannel < kStrips ? targetChannel : 0;
    std::size_t at = 0;
    for (int port = 0; port < 4; ++port) {
        CMidiMixerLogic* mixer = MidiMixerOfPort(port);
        if (!mixer)
            continue;
        for (int s = base; s < kStrips; ++s)
            for (int k = 0; k < 3; ++k) {
                const std::int32_t row = GetI32(data, size, at);
                at += 4;
                if (row != -1)
                    mixer->SetStoredAssignment(kTripleKinds[k], s, row);
            }
        at += static_cast<std::size_t>(base) * 12;  // the port's stored triples past strip 15
        mixer->OnNotify(14, -1);
    }
    return true;
}

std::vector<std::uint8_t> WriteSurfaceBindings()
{
    std::vector<std::uint8_t> out(kSurfaceSectionBytes, 0xFF);
    std::size_t at = 0;
    for (int port = 0; port < 4; ++port) {
        const CControlSurfaceLogic* surface = ControlSurfaceOfPort(port);
        if (!surface)
            continue;
        for (int i = 0; i < kStrips; ++i)
            for (int c = 0; c < kChannels; ++c) {
                PutI32(out, at, surface->Fader(i).user[static_cast<std::size_t>(c)]);
                at += 4;
            }
    }
    return out;
}

bool ReadSurfaceBindings(const std::uint8_t* data, std::size_t size, int targetChannel)
{
    if (!data || size != kSurfaceSectionBytes)
        return false;
    const int base = targetChannel >= 0 && targetChannel < kChannels ? targetChannel : 0;
    const bool older = GetI32(data, size, 511 * 4) == -1;
    std::size_t at = 0;
    for (int port = 0; port < 4; ++port) {
        CControlSurfaceLogic* surface = ControlSurfaceOfPort(port);
        if (!surface)
            continue;
        if (older) {
            // One value per fader, for the base channel.
            for (int i = 0; i < kStrips; ++i, at += 4) {
                const std::int32_t row = GetI32(data, size, at);
                if (row != -1)
                    surface->SetStoredUserRow(i, base, row);
            }
        } else {
            for (int i = 0; i < kStrips; ++i)
                for (int c = 0; c < kChannels; ++c, at += 4) {
                    const std::int32_t row = GetI32(data, size, at);
                    if (row != -1 && c + base < kChannels)
                        surface->SetStoredUserRow(i, c + base, row);
                }
        }
        surface->OnNotify(14, -1);
    }
    return true;
}

void FaderLabelsReloaded()
{
    for (int port = 0; port < 4; ++port)
        if (CControlSurfaceLogic* surface = ControlSurfaceOfPort(port))
            surface->OnFaderLabelsReloaded();
}

}  // namespace orbi::host::midimix
