// Text ids of the port panel, channel window, keyboard; included by host_strings.h.
#pragma once

namespace orbi::host {

// Window texts of a port panel's children (also the tab captions of its pages).
inline constexpr UINT IDS_PORTS_CHANNEL_WINDOW = 63400;
inline constexpr UINT IDS_PORTS_FOLDER_TAB_MORPH = 63401;
inline constexpr UINT IDS_PORTS_KEYBOARD = 63402;
inline constexpr UINT IDS_PORTS_MIDI_MIXER = 63403;
inline constexpr UINT IDS_PORTS_LOADED_INSTRUMENTS = 63404;
inline constexpr UINT IDS_PORTS_CONTROL_SURFACE = 63405;
inline constexpr UINT IDS_PORTS_DISTRIBUTED_WAVE = 63406;
// The channel window and its popups.
inline constexpr UINT IDS_PORTS_UNAVAILABLE = 63410;        // a row without engine host
inline constexpr UINT IDS_PORTS_OPEN_TITLE = 63411;         // the file dialog's title
inline constexpr UINT IDS_PORTS_OPEN_FILTER = 63412;        // its filter, bars between parts
inline constexpr UINT IDS_PORTS_EMPTY = 63413;              // no instrument on the channel
inline constexpr UINT IDS_PORTS_NO_VALUE = 63414;           // "---"
inline constexpr UINT IDS_PORTS_NO_PAIR = 63415;            // "---, ---"
inline constexpr UINT IDS_PORTS_INSTRUMENTS_MENU = 63416;   // the loaded instruments menu's title
inline constexpr UINT IDS_PORTS_SELECT_INSTRUMENT = 63417;  // its first, disabled item
inline constexpr UINT IDS_PORTS_MIXER_INPUTS_ITEM = 63418;  // format: two input numbers
inline constexpr UINT IDS_PORTS_LABEL_PORT = 63420;
inline constexpr UINT IDS_PORTS_LABEL_CHANNEL = 63421;
inline constexpr UINT IDS_PORTS_LABEL_BANK = 63422;
inline constexpr UINT IDS_PORTS_LABEL_MIXER_INPUTS = 63423;
inline constexpr UINT IDS_PORTS_LABEL_OUTPUT_MAPPING = 63424;
inline constexpr UINT IDS_PORTS_LABEL_LOADED_INSTRUMENT = 63425;

}  // namespace orbi::host
