/*
 * Gives code that knows only a port number access to that port's live mixer or control surface
 * page. Each call looks the page up afresh, so no pointer outlives a closed page. Without a page,
 * reads answer kPerfUnset while writes and notifications do nothing. The two section objects are
 * shared by the whole program.
 */
#include "host/ports/midimix/page_sections.h"

#include "host/ports/midimix/control_surface.h"
#include "host/ports/midimix/midi_mixer.h"

namespace orbi::host::midimix {

namespace {

int KindOf(perf::MidiMixerSlot slot)
{
    switch (slot) {
    case perf::MidiMixerSlot::Upper: return kUpperSlider;
    case perf::MidiMixerSlot::Lower: return kLowerSlider;
    case perf::MidiMixerSlot::Fader: return kFader;
    }
    // No control has kind 0, so it marks a slot value outside the three cases.
    return 0;
}

bool ValidStrip(int strip)
{
    return strip >= 0 && strip < kStrips;
}

}  // namespace

bool CMidiMixerSections::HasMidiMixer(int port) const
{
    return MidiMixerOfPort(port) != nullptr;
}

std::int32_t CMidiMixerSections::GetAssignment(int port, int strip, perf::MidiMixerSlot slot) const
{
    const CMidiMixerLogic* mixer = MidiMixerOfPort(port);
    const int kind = KindOf(slot);
    // Control indexes its arrays unchecked and uses kind - 1, so a kind of 0 would read before the
    // first control. Both numbers must be checked first.
    if (!mixer || !ValidStrip(strip) || kind == 0)
        return perf::kPerfUnset;
    return mixer->Control(strip, kind).row;
}

void CMidiMixerSections::SetAssignment(int port, int strip, perf::MidiMixerSlot slot, std::int32_t row)
{
    if (CMidiMixerLogic* mixer = MidiMixerOfPort(port))
        mixer->SetStoredAssignment(KindOf(slot), strip, row);
}

void CMidiMixerSections::OnPanelNotify(int port, UINT code, long argument)
{
    if (CMidiMixerLogic* mixer = MidiMixerOfPort(port))
        mixer->OnNotify(static_cast<int>(code), argument);
}

bool CControlSurfaceSections::HasControlSurface(int port) const
{
    return ControlSurfaceOfPort(port) != nullptr;
}

std::int32_t CControlSurfaceSections::GetUserRow(int port, int fader, int channel) const
{
    const CControlSurfaceLogic* surface = ControlSurfaceOfPort(port);
    // The fader and channel index fixed arrays below, so both are checked here along with the
    // page.
    if (!surface || !ValidStrip(fader) || channel < 0 || channel >= kChannels)
        return perf::kPerfUnset;
    return surface->Fader(fader).user[static_cast<std::size_t>(channel)];
}

void CControlSurfaceSections::SetUserRow(int port, int fader, int channel, std::int32_t row)
{
    if (CControlSurfaceLogic* surface = ControlSurfaceOfPort(port))
        surface->SetStoredUserRow(fader, channel, row);
}

void CControlSurfaceSections::OnPanelNotify(int port, UINT code, long argument)
{
    if (CControlSurfaceLogic* surface = ControlSurfaceOfPort(port))
        surface->OnNotify(static_cast<int>(code), argument);
}

CMidiMixerSections& MidiMixerSections()
{
    // Built at the first call and kept until the program ends, so callers may hold the reference.
    static CMidiMixerSections sections;
    return sections;
}

CControlSurfaceSections& ControlSurfaceSections()
{
    static CControlSurfaceSections sections;
    return sections;
}

void FaderLabelsReloaded()
{
    // Covers the four ports that PortSlots has room for; a port with no live surface is skipped.
    for (int port = 0; port < 4; ++port)
        if (CControlSurfaceLogic* surface = ControlSurfaceOfPort(port))
            surface->OnFaderLabelsReloaded();
}

}  // namespace orbi::host::midimix
