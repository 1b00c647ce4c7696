// The editor view's state without its window: the current record and the A/B snapshots, the
// program name, the refresh tick, preset selection, Save and Load, and automation renewal.
// What differs between editors comes from the effect's EffectSpec.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugins/effects/framework/fx_automation.h"
#include "plugins/effects/framework/fx_core.h"
#include "plugins/effects/framework/fx_presets.h"

namespace orbi::fxed {

// Which panes (and parts of them) a refresh redraws: one redraw mask per pane.
enum FxPane { kPaneMixer, kPaneContour, kPaneMidiControl, kPaneBlockChange, kPaneCount };
struct RedrawMasks {
    unsigned pane[kPaneCount] = {};
    bool Any() const { return pane[0] || pane[1] || pane[2] || pane[3]; }
};

// Where the shared panes (mixer, contour) find their parameters, which differ between blocks.
struct PaneLayout {
    std::size_t switches;    // the six switch flags in the record
    std::size_t dryBinding;  // the Dry binding in the record
    std::uint32_t effectReg, dryReg, highReg, midReg, lowReg, splitReg;
    std::uint32_t switchBytes[3];  // Input, Effect, Dry switches in the block
};

class EffectSpec {
public:
    virtual ~EffectSpec() = default;
    virtual int EffectId() const = 0;
    virtual std::size_t RecordBytes() const = 0;
    virtual const char* PresetFile() const = 0;
    virtual int BuiltinCount() const = 0;
    // The built-in program's name; "(n)" for an index without one.
    virtual std::string BuiltinName(int index) const = 0;
    virtual std::uint32_t PresetIndexOffset() const = 0;
    virtual std::uint32_t ReadyOffset() const = 0;
    virtual std::uint32_t InputGainOffsetInRecord() const = 0;
    virtual PaneLayout Layout() const = 0;
    // The first paint's record before the engine's values are read into it; `block` and
    // `instance` may be null.
    virtual void DefaultRecord(FxRecord& record, const std::uint8_t* block, FxInstance* instance) const = 0;
    // The engine's values into the record (every group with `allGroups`, else the selected one).
    virtual void ReadEngineState(const std::uint8_t* block, FxRecord& record, bool allGroups) const = 0;
    virtual void WriteRecordToEngine(std::uint8_t* block, const FxRecord& record) const = 0;
    // Every group's values (taps, voices), as a Load writes them first.
    virtual void WriteGroups(std::uint8_t* block, const FxRecord& record) const = 0;
    virtual void SetParamValue(std::uint8_t* block, const FxRecord& record, int value, int code) const = 0;
    // The bindings ApplyPreset carries from a record into the current one.
    virtual void CopyCarriedBindings(FxRecord& to, const FxRecord& from) const = 0;
    virtual std::vector<std::uint32_t> AutomatableRegisters() const = 0;
    virtual std::vector<AutomatedParam> ReapplyOrder(const FxRecord& record) const = 0;
    virtual std::vector<SelectionRow> SelectionRows(const FxRecord& record) const = 0;
    // The registers in the order Reset All removes their automation (empty: the rows' order).
    virtual std::vector<AutomatedParam> ResetOrder(const FxRecord&) const { return {}; }
    virtual RedrawMasks Compare(const FxRecord& before, const FxRecord& now, std::uint32_t clipBefore,
                                std::uint32_t clipNow) const = 0;
};

class EditorState {
public:
    EditorState(const EffectSpec& spec, FxServices services)
        : m_spec(spec), m_services(std::move(services)), m_store(spec.PresetFile(), spec.RecordBytes())
    {
    }

    // --- binding ------------------------------------------------------------------------
    // The panes take the block and instance; false (and "Invalid Interface Pointer" told) when
    // either is missing: the previous binding stays.
    bool Bind(FxInstance* instance);
    std::uint8_t* Block() const { return m_block; }
    FxInstance* Instance() const { return m_instance; }

    // --- records ------------------------------------------------------------------------
    // The first paint: default record, engine state, apply, snapshots, counters.
    void Initialise();
    bool Initialised() const { return m_initialised; }
    void ApplyPreset(const FxRecord& record);
    // Reads the engine state and answers what changed since the last read.
    RedrawMasks SyncFromEngine();
    // The timer: sync, count, snapshot B every third tick while a snapshot is pending.
    RedrawMasks Tick();
    // Ticks taken so far.
    std::uint64_t TickCount() const { return m_ticks; }

    FxRecord& Current() { return m_current; }
    const FxRecord& SnapshotA() const { return m_a; }
    const FxRecord& SnapshotB() const { return m_b; }

    // --- compare ------------------------------------------------------------------------
    int CompareState() const { return m_compare; }
    void MarkEdited() { m_compare = 1; }
    void ClearEdited() { m_compare = 0; }
    // A click at view (x, y) on the compare switch; false when it is not on the lit half.
    bool CompareClick(int x, int y);

    // --- program name -------------------------------------------------------------------
    int ProgramSource() const { return m_source; }
    std::string ProgramName() const;
    int PresetIndex() const;
    void SetPresetIndex(int index);

    // --- presets ------------------------------------------------------------------------
    const PresetStore& Store() const { return m_store; }
    // The chooser's list; empty while the ready word is 0.
    std::vector<std::string> ChooserList() const;
    bool Ready() const;
    void SelectPreset(int position);
    // Save: `dialog` runs the Save dialog on the record and answers whether it saved.
    void Save(const std::function<bool(FxRecord&)>& dialog);
    // Load: `dialog` runs the Load dialog into the buffer and answers whether it loaded.
    void Load(const std::function<bool(FxRecord&)>& dialog);

    // --- automation ---------------------------------------------------------------------
    void ReapplyAutomation();
    // The component operation: renews every automatable register's binding.
    static void RefreshAutomation(const EffectSpec& spec, FxInstance* instance);

    void SetParamValue(int value, int code);
    const FxServices& Services() const { return m_services; }
    // The engine's output rate (44,100 when the host cannot say).
    std::uint32_t EngineRate() const;
    bool PendingSnapshot() const { return (m_pending & 1) != 0; }
    // A program step: snapshot B is taken again on the third tick.
    void MarkSnapshotPending() { m_pending |= 1; }

private:
    const EffectSpec& m_spec;
    FxServices m_services;
    PresetStore m_store;
    FxInstance* m_instance = nullptr;
    std::uint8_t* m_block = nullptr;
    FxRecord m_current{}, m_a{}, m_b{};
    int m_compare = 0;
    int m_source = 2;
    int m_tick = 0;
    std::uint64_t m_ticks = 0;
    unsigned m_pending = 0;
    int m_savedIndex = -1;  // the engine preset index remembered at the last Save dialog
    bool m_initialised = false;
    std::string m_name;  // the record name shown while the source is 1
    std::uint32_t m_clip = 0;
};

}  // namespace orbi::fxed
