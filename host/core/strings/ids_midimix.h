// Text ids of the MIDI mixer, control surface; included by host_strings.h.
#pragma once

namespace orbi::host {

// The pages' window texts (also their tab captions) and the texts they draw; 63470-63489.
inline constexpr UINT IDS_MIDIMIX_MIXER_TITLE = 63470;
inline constexpr UINT IDS_MIDIMIX_SURFACE_TITLE = 63471;
inline constexpr UINT IDS_MIDIMIX_ROUTING_ENTRY = 63472;   // format: first and second input
inline constexpr UINT IDS_MIDIMIX_LABEL_PROMPT = 63473;    // an empty label on the current fader
inline constexpr UINT IDS_MIDIMIX_LABEL_EMPTY = 63474;     // an empty label on the other faders

}  // namespace orbi::host
