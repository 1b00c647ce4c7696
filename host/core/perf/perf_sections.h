// What a performance file stores of the program's windows, and whom it tells after a load:
// small provider interfaces the windows implement (the MIDI mixer pages, the control surface
// pages, the DSP station's input page, the panels told after a section was read, the effect
// editor components) and the sound database's lookups by GUID. CPerformanceFile holds them
// in PerfProviders; a null provider is a window that does not exist, and the section it
// serves is then skipped on saving and on loading, as the program does without the window.
// A null database is a program built without one: instruments are then found by their files
// alone (a database that is not running keeps them out of performances, see below).
//
// Threads: every call comes on the user-interface thread, during one save or load.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/base.h"

class CEffectsPlugin;

namespace orbi::host::perf {

inline constexpr int kPerfPorts = 4;
inline constexpr int kPerfChannels = 16;
inline constexpr int kPerfMixerStrips = 16;     // MIDI mixer strips of a port
inline constexpr int kPerfSurfaceFaders = 16;   // control surface faders of a port
inline constexpr std::int32_t kPerfUnset = -1;  // an assignment or user row not set
inline constexpr std::size_t kPerfInputLabelBytes = 64;

// Panel notification codes sent after a section was read (the panels' broadcast entry).
inline constexpr UINT kPerfNotifyConfigChanged = 1;   // to the DSP station panel, after the mixer
inline constexpr UINT kPerfNotifyRefresh = 14;        // to the others
inline constexpr long kPerfNotifyAll = -1;            // the notifications' argument

// The three controls of a MIDI mixer strip that take a row of the port's controller table.
enum class MidiMixerSlot : int { Upper = 0, Lower = 1, Fader = 2 };
inline constexpr int kPerfMixerSlots = 3;

// Section 0x600: the MIDI mixer page of each port (one exists per port panel).
class CPerfMidiMixers {
public:
    virtual ~CPerfMidiMixers() = default;
    virtual bool HasMidiMixer(int port) const = 0;
    // The controller-table row assigned to a strip's control; kPerfUnset when none.
    virtual std::int32_t GetAssignment(int port, int strip, MidiMixerSlot slot) const = 0;
    virtual void SetAssignment(int port, int strip, MidiMixerSlot slot, std::int32_t row) = 0;
    // The page's broadcast entry (kPerfNotifyRefresh after its assignments were read).
    virtual void OnPanelNotify(int port, UINT code, long argument) = 0;
};

// Section 0x700: the MIDI control surface page of each port.
class CPerfControlSurfaces {
public:
    virtual ~CPerfControlSurfaces() = default;
    virtual bool HasControlSurface(int port) const = 0;
    // The user row of a fader on a channel; kPerfUnset when not set.
    virtual std::int32_t GetUserRow(int port, int fader, int channel) const = 0;
    virtual void SetUserRow(int port, int fader, int channel, std::int32_t row) = 0;
    virtual void OnPanelNotify(int port, UINT code, long argument) = 0;
};

using PerfInputLabel = std::array<char, kPerfInputLabelBytes>;

// Section 0x800: the DSP station's input page and its strip labels.
class CPerfInputLabels {
public:
    virtual ~CPerfInputLabels() = default;
    // Whether the input page exists (without it the section is written empty and not read).
    virtual bool HasInputPage() const = 0;
    virtual int GetStripCount() const = 0;
    // The strip's 64 label bytes as stored (zeros when it has none).
    virtual PerfInputLabel GetLabel(int strip) const = 0;
    // Sets the label and the strip's label flag.
    virtual void SetLabel(int strip, const PerfInputLabel& label) = 0;
    // Clears the label to zeros and resets the flag.
    virtual void ClearLabel(int strip) = 0;
    virtual void OnPanelNotify(UINT code, long argument) = 0;
};

// Panels told after a section was read: the port linkage (status pane and settings panel)
// and the mixer (DSP station panel).
enum class PerfPanel : int { StatusPane = 0, SettingsPanel = 1, DspStation = 2 };

class CPerfPanels {
public:
    virtual ~CPerfPanels() = default;
    virtual void OnPanelNotify(PerfPanel panel, UINT code, long argument) = 0;
};

// The effect editor components: after the mixer was read, each effect in an insert slot is
// handed to every editor whose effect id equals the effect's (CEffectsPlugin::GetID), so the
// engine re-reads the effect's MIDI automation.
class CPerfEffectEditors {
public:
    virtual ~CPerfEffectEditors() = default;
    virtual void RefreshAutomation(int effectId, CEffectsPlugin* effect) = 0;
};

// The sound database: where an instrument file went (by the instrument's GUID) and the
// instrument index it keeps for a GUID.
class CPerfSoundDatabase {
public:
    virtual ~CPerfSoundDatabase() = default;
    // False: the program runs without it ("-nodb"); instruments are then neither saved nor
    // loaded.
    virtual bool IsRunning() const = 0;
    // The instrument index the database keeps for the GUID; -1 when it has none.
    virtual int GetInstrumentIndex(const GUID& instrument) = 0;
    // Indexes a file (an Orb or a performance file).
    virtual bool AddFile(const std::string& path) = 0;
    // The path of the file holding the GUID's instrument; empty when unknown.
    virtual std::string GetRecordPath(const GUID& instrument) = 0;
};

// What a CPerformanceFile is given of the program's windows and the database.
struct PerfProviders {
    CPerfMidiMixers* midiMixers = nullptr;
    CPerfControlSurfaces* controlSurfaces = nullptr;
    CPerfInputLabels* inputLabels = nullptr;
    CPerfPanels* panels = nullptr;
    CPerfEffectEditors* effectEditors = nullptr;
    CPerfSoundDatabase* database = nullptr;
};

}  // namespace orbi::host::perf
