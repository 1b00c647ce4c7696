// The panel notification codes the port windows handle (the program's, by shorter names),
// their child window ids and Settings value names.
#pragma once

#include "host/core/app/panel_notify.h"

namespace orbi::host::ports {

inline constexpr int kNotifyReloadAll = kPanelNotifyReload;
// For this code and the next one the keyboard reads the argument as a channel number and ignores
// channels other than its own; kNotifyChannelsFreed carries a bit mask of channels instead, so the
// two forms must not be mixed.
inline constexpr int kNotifyInstrumentLoaded = kPanelNotifyInstrumentLoaded;
inline constexpr int kNotifyInstrumentFreed = kPanelNotifyInstrumentFreed;
inline constexpr int kNotifyChannelsFreed = kPanelNotifyChannelsFreed;
inline constexpr int kNotifyMeterTick = kPanelNotifyMeterTick;
inline constexpr int kNotifySelectedChannel = kPanelNotifyChannelSelected;
inline constexpr int kNotifyProgramChange = kPanelNotifyProgramChange;
inline constexpr int kNotifyPageShown = kPanelNotifyPageShown;
inline constexpr int kNotifyPageHidden = kPanelNotifyPageHidden;
inline constexpr int kNotifyWaveStartPoint = kPanelNotifyWaveStart;
inline constexpr int kNotifyRoutingChanged = kPanelNotifyRoutingChanged;
// The keyboard reloads its key tables on this but, unlike on kNotifyReloadAll, does not fetch the
// note-on monitor again.
inline constexpr int kNotifyMetersResumed = kPanelNotifyMetersResumed;

// Child windows of a port panel.
inline constexpr int kChannelWindowId = 62019;
inline constexpr int kFolderTabMorphId = 62128;
inline constexpr int kKeyboardId = 62047;
// CPortPanel::Create gives this and the three ids below to pages that come without an id of their
// own, matched by slot through kPageIds.
inline constexpr int kMidiMixerId = 62036;
inline constexpr int kLoadedInstrumentsId = 62094;
inline constexpr int kControlSurfaceId = 62093;
inline constexpr int kDistributedWaveId = 62088;

// Commands and controls of the channel info popup and the routing popup.
inline constexpr int kCmdDetachInstrument = 32832;
inline constexpr int kCmdEditInstrument = 32831;
inline constexpr int kCmdShowInstrumentHelp = 32830;
// The two arrow numbers serve both as control id and as command; CChannelInfoPopup::event tests
// for them before it passes other commands on.
inline constexpr int kCtlInstrumentArrow = 1280;
inline constexpr int kCtlRoutingArrow = 1282;
inline constexpr int kCtlButtonStrip = 1330;
// CChannelInfoPopup finds its value labels by these ids, so they must be unique within the popup.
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
