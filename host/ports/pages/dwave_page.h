// The Distributed Wave page's logic (CDistributedWaveLogic): the wave palette and its
// collection file, the buttons of its two strips, the loaded waves of the engine host's
// single-wave instrument, the following of played keys, and the assignment of the single-wave
// instrument to the selected channel. Its Qt view (CDistributedWaveTab) draws the strips and
// the two lists and calls in here; what the logic asks of the view goes through CDWaveView.
// User-interface thread only.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "host/core/host_seams.h"
#include "host/core/wave_lists.h"
#include "host/ports/pages/pages_engine.h"

namespace orbi::host::pages {

// Buttons of the two strips.
enum DWaveButton : int { kDWaveLoad = -1, kDWaveSave = 0, kDWaveDelete, kDWaveNew, kDWaveSort, kDWaveAdd, kDWaveReset };
inline constexpr int kDWaveButtons = 6;
// Repaint flags.
inline constexpr int kDWaveRepaintPalette = 4;
inline constexpr int kDWaveRepaintLoaded = 8;

// The page's layout for a client area of w x cy.
struct DWaveRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const DWaveRect&) const = default;
};
struct DWaveLayout {
    DWaveRect paletteStrip, paletteList, loadedStrip, loadedList, keyboard;
    std::array<DWaveRect, 5> paletteButtons;  // Load, Save, Delete, New, Sort
    std::array<DWaveRect, 2> loadedButtons;   // Add, Reset
};
DWaveLayout DWaveLayoutFor(int w, int cy);

// The note name and octave of a key and a path: "%s%d - %s" ("%s%d" without path).
std::string DWaveRowText(const LoadedWave& entry);
// The rows a list shows: entry indexes, each downloaded entry inserted at the row equal to its
// key (at the end when the list is shorter).
std::vector<int> DWaveRows(const std::vector<LoadedWave>& entries);
// Palette keys from `startPoint` on, one per entry, never above 119.
void SortPaletteKeys(std::vector<LoadedWave>& palette, int startPoint);

// The port's keyboard (borrowed; may be missing).
class CDWaveKeyboard {
public:
    virtual ~CDWaveKeyboard() = default;
    virtual int GetWaveStartPoint() = 0;
    virtual void Notify(int code, long argument) = 0;
};

// What the logic asks of its view.
class CDWaveView {
public:
    virtual ~CDWaveView() = default;
    virtual void FillPaletteList() = 0;
    virtual void FillLoadedList() = 0;
    // Rows selected and shown.
    virtual std::vector<int> SelectedPaletteRows() = 0;
    virtual std::vector<int> SelectedLoadedRows() = 0;
    virtual int PaletteRowCount() = 0;
    virtual int LoadedRowCount() = 0;
    // Makes `row` the loaded list's only selected row, in view.
    virtual void SelectLoadedRow(int row) = 0;
    virtual void InvalidateButton(int button) = 0;
    virtual void RepaintNow() = 0;
    virtual void SetWaitCursor(bool on) = 0;
};

class CDistributedWaveLogic {
public:
    CDistributedWaveLogic(int port, CPagesEngine* engine, CDWaveKeyboard* keyboard, CDWaveView& view,
                          CPromptSeam* prompt = nullptr);

    int Port() const { return m_port; }
    int SelectedChannel() const { return m_channel; }
    const std::vector<LoadedWave>& Palette() const { return m_palette; }
    std::vector<LoadedWave>& MutablePalette() { return m_palette; }
    // The host's loaded waves (empty without engine host).
    const std::vector<LoadedWave>& LoadedWaves() const;
    const std::string& FileName() const { return m_fileName; }
    bool ButtonEnabled(int button) const { return button < 0 || m_buttons[static_cast<std::size_t>(button)]; }
    int RepaintFlags() const { return m_repaint; }
    void ClearRepaintFlags() { m_repaint = 0; }
    // Index into LoadedWaves() of the highlighted wave, -1 when none.
    int Highlighted() const { return m_highlighted; }
    // The two strip texts.
    std::string PaletteStripText() const { return m_fileName; }
    std::string LoadedStripText() const;

    // Panel notifications (codes 1, 6, 7, 8, 12).
    void Notify(int code, long argument);
    // A strip button clicked (only when enabled; Load always).
    // Load and Save run through the file chosen by the view (LoadCollection, SaveCollection).
    void Delete();
    void New();
    void Sort();
    void Add();
    void Reset();

    // Loads a collection: false (nothing changed) when the name does not end in "dwc", the
    // file does not exist, or it is not a valid collection (message shown).
    bool LoadCollection(const std::string& path);
    // Saves the palette: false (message shown, nothing else changed) on failure.
    bool SaveCollection(const std::string& path);
    // The Settings value LastDWCDirectory (the folder file dialogs start in) and its update.
    static std::string LastDirectory();
    static void RememberDirectory(const std::string& chosenFile);

    // The pop-up menu's states.
    bool CanBuildFromPalette() const { return !m_palette.empty(); }
    bool CanBuildFromLoaded() const;
    bool SynthFiltersChecked() const;
    void ToggleSynthFilters();

    // Gives the single-wave instrument to the selected channel unless a channel of this port
    // has it already; tells the keyboard and refills the loaded list.
    void AssignWaveInstrument();

private:
    void SetButton(int button, bool on);
    void FollowKeys();

    int m_port;
    int m_channel = 0;
    CPagesEngine* m_engine;
    CDWaveKeyboard* m_keyboard;
    CDWaveView& m_view;
    CPromptSeam* m_prompt;
    std::vector<LoadedWave> m_palette;
    std::string m_fileName;
    int m_highlighted = -1;
    int m_repaint = kDWaveRepaintPalette | kDWaveRepaintLoaded;
    std::array<bool, kDWaveButtons> m_buttons{};
};

}  // namespace orbi::host::pages
