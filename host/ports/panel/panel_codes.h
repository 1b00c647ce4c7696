// The panel notification codes the port windows handle (the second argument is an int), and
// their child window ids and Settings value names.
#pragma once

namespace orbi::host::ports {

inline constexpr int kNotifyReloadAll = 1;        // -1: re-read everything
inline constexpr int kNotifyInstrumentLoaded = 3; // channel
inline constexpr int kNotifyInstrumentFreed = 4;  // 0
inline constexpr int kNotifyChannelsFreed = 5;    // channel mask
inline constexpr int kNotifyMeterTick = 6;        // -1
inline constexpr int kNotifySelectedChannel = 7;  // channel
inline constexpr int kNotifyProgramChange = 8;    // channel
inline constexpr int kNotifyPageShown = 10;       // -1
inline constexpr int kNotifyPageHidden = 11;      // -1
inline constexpr int kNotifyWaveStartPoint = 13;  // -1
inline constexpr int kNotifyRoutingChanged = 15;  // channel (DSP station: -1)
inline constexpr int kNotifyMetersResumed = 16;   // 0

// Child windows of a port panel.
inline constexpr int kChannelWindowId = 62019;
inline constexpr int kFolderTabMorphId = 62128;
inline constexpr int kKeyboardId = 62047;
inline constexpr int kMidiMixerId = 62036;
inline constexpr int kLoadedInstrumentsId = 62094;
inline constexpr int kControlSurfaceId = 62093;
inline constexpr int kDistributedWaveId = 62088;

// Commands and controls of the channel info popup and the routing popup.
inline constexpr int kCmdDetachInstrument = 32832;
inline constexpr int kCmdEditInstrument = 32831;
inline constexpr int kCmdShowInstrumentHelp = 32830;
inline constexpr int kCtlInstrumentArrow = 1280;
inline constexpr int kCtlRoutingArrow = 1282;
inline constexpr int kCtlButtonStrip = 1330;
inline constexpr int kCtlPort = 1322;
inline constexpr int kCtlChannel = 1320;
inline constexpr int kCtlBank = 1324;
inline constexpr int kCtlMixerInputs = 1326;
inline constexpr int kCtlOutputMapping = 1328;
inline constexpr int kCtlInstrument = 1278;
inline constexpr int kCtlRoutingList = 1123;

inline constexpr const char* kSettingCurrentTab = "CurrentTab";
inline constexpr const char* kSettingLastOrbDirectory = "LastOrbDirectory";
inline constexpr const char* kSettingPatchEditor = "PatchEditor";
inline constexpr const char* kSettingWaveStartPoint = "WaveStartPoint";

}  // namespace orbi::host::ports
