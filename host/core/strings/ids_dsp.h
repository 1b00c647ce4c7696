// Text ids of the DSP station windows; included by host_strings.h.
#pragma once

namespace orbi::host {

// Context help of the Inputs page's areas (the number is the help id's low part).
inline constexpr UINT IDS_DSP_HELP_INPUT_EFFECTS = 62106;
inline constexpr UINT IDS_DSP_HELP_INPUT_AUXES = 62107;
inline constexpr UINT IDS_DSP_HELP_LR_TOGGLE = 62108;
inline constexpr UINT IDS_DSP_HELP_DSP = 62109;
inline constexpr UINT IDS_DSP_HELP_MUTE = 62110;
inline constexpr UINT IDS_DSP_HELP_SOLO = 62111;
inline constexpr UINT IDS_DSP_HELP_LINK = 62112;
inline constexpr UINT IDS_DSP_HELP_PAN_L = 62113;
inline constexpr UINT IDS_DSP_HELP_PAN_R = 62114;
inline constexpr UINT IDS_DSP_HELP_SLIDER_L = 62115;
inline constexpr UINT IDS_DSP_HELP_SLIDER_R = 62116;
inline constexpr UINT IDS_DSP_HELP_OUTPUTS = 62117;
inline constexpr UINT IDS_DSP_HELP_CHANNEL_LABEL = 62118;
// The Aux Busses page's areas.
inline constexpr UINT IDS_DSP_HELP_AUX_EFFECTS = 62119;
inline constexpr UINT IDS_DSP_HELP_AUX_LINK = 62120;
inline constexpr UINT IDS_DSP_HELP_AUX_SLIDER_L = 62121;
inline constexpr UINT IDS_DSP_HELP_AUX_SLIDER_R = 62122;
inline constexpr UINT IDS_DSP_HELP_AUX_OUTPUTS = 62123;
// The Master page's areas.
inline constexpr UINT IDS_DSP_HELP_MASTER_LINK = 62125;
inline constexpr UINT IDS_DSP_HELP_MASTER_SLIDER_L = 62126;
inline constexpr UINT IDS_DSP_HELP_MASTER_SLIDER_R = 62127;

// Texts without a number of their own (63700 up).
inline constexpr UINT IDS_DSP_LAST_INSERT_ONLY = 63700;
inline constexpr UINT IDS_DSP_REMOVE_EFFECT = 63701;
inline constexpr UINT IDS_DSP_NO_EFFECTS = 63702;
inline constexpr UINT IDS_DSP_NO_OUTPUTS = 63703;
inline constexpr UINT IDS_DSP_AUTOMATION_NONE = 63704;
inline constexpr UINT IDS_DSP_INVALID_OUTPUT = 63705;
inline constexpr UINT IDS_DSP_OUTPUT_NOT_SET = 63706;
inline constexpr UINT IDS_DSP_OUTPUT_CAPTION = 63707;
inline constexpr UINT IDS_DSP_INSTRUMENTS_TITLE = 63708;
inline constexpr UINT IDS_DSP_INSTRUMENT_LINE = 63709;    // port, channel, name
inline constexpr UINT IDS_DSP_TYPE_HERE = 63710;
inline constexpr UINT IDS_DSP_EMPTY = 63711;
inline constexpr UINT IDS_DSP_UNKNOWN = 63712;
inline constexpr UINT IDS_DSP_MULTI_INSTR = 63713;
inline constexpr UINT IDS_DSP_AUX = 63714;
inline constexpr UINT IDS_DSP_AUX_BUS = 63715;            // bus number
inline constexpr UINT IDS_DSP_OUTPUTS = 63716;            // two hardware channels
inline constexpr UINT IDS_DSP_LABEL_REVERB = 63717;       // channel, slot
inline constexpr UINT IDS_DSP_LABEL_CHORUS = 63718;
inline constexpr UINT IDS_DSP_LABEL_TAPDELAY = 63719;
inline constexpr UINT IDS_DSP_LABEL_EQ = 63720;
inline constexpr UINT IDS_DSP_LABEL_OTHER = 63721;        // channel, name, slot
inline constexpr UINT IDS_DSP_AUTOMATION_TEXT = 63722;
inline constexpr UINT IDS_DSP_MIDI_PORT = 63723;
inline constexpr UINT IDS_DSP_MIDI_CHANNEL = 63724;
inline constexpr UINT IDS_DSP_MIDI_CONTROLLER = 63725;
inline constexpr UINT IDS_DSP_PORT_ITEM = 63726;          // port number 1-4
inline constexpr UINT IDS_DSP_CHANNEL_ITEM = 63727;       // channel number 1-16
inline constexpr UINT IDS_DSP_ZRIF_COMPATIBLE = 63728;    // adapter name
inline constexpr UINT IDS_DSP_TAB_INPUTS = 63729;
inline constexpr UINT IDS_DSP_TAB_AUX = 63730;
inline constexpr UINT IDS_DSP_TAB_MASTER = 63731;
inline constexpr UINT IDS_DSP_INSTANCE_CAPTION = 63732;
inline constexpr UINT IDS_DSP_EFFECT_EMPTY_SLOT = 63733;
inline constexpr UINT IDS_DSP_UNKNOWN_EFFECT = 63734;

}  // namespace orbi::host
