// The loaded instruments page's logic (CLoadedInstrumentsLogic): the rows of every instrument
// the engine holds with its bank, program and attached channels on the four ports, their
// texts and sorting, assigning an instrument to a channel of this port, unloading, the
// context menu's states, the help file, and the patch-name export. Its Qt view
// (CLoadedInstrumentsTab) shows the list and calls in here. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "host/ports/pages/pages_engine.h"

namespace orbi::host::pages {

inline constexpr int kLoadedColumns = 7;

// "1, 2, 16": the 1-based channels of a 16-bit mask, ascending.
std::string ChannelListText(DWORD mask);
// The help file of an instrument file: its last three characters replaced by "chm", else
// "hlp"; empty when neither exists.
std::string InstrumentHelpFile(const std::string& instrumentPath);

// The patch-name export: the names of `instruments` by bank, then program, under one header
// per bank, CRLF lines; instruments of equal bank and program listed later come first.
std::string PatchNameText(const std::vector<PagesInstrument>& instruments);
// Writes the text into `path` (a new file renamed over the old one); false when it cannot.
bool ExportPatchNames(const std::string& path, const std::vector<PagesInstrument>& instruments);

// What a notification asks of the list.
enum class LoadedListAction { kNone, kRefill, kRepaint, kClear };

// The context menu's commands and their states.
inline constexpr int kCmdEdit = 32797;
inline constexpr int kCmdHelp = 32826;
inline constexpr int kCmdUnloadSelected = 32844;
inline constexpr int kCmdUnloadAll = 32843;
inline constexpr int kCmdUnloadUnmapped = 32861;
inline constexpr int kCmdExport = 32833;
struct LoadedMenuState {
    bool edit = false, help = false, unloadSelected = false, unloadAll = false, unloadUnmapped = true, exportNames = false;
};

class CLoadedInstrumentsLogic {
public:
    CLoadedInstrumentsLogic(int port, CPagesEngine* engine) : m_port(port), m_engine(engine) {}

    int Port() const { return m_port; }
    int SelectedChannel() const { return m_channel; }
    const std::vector<PagesInstrument>& Rows() const { return m_rows; }

    // Rebuilds the rows from the engine (engine order, each instrument once).
    void Fill();
    // Fills when the engine's list changed since the last fill (always when the engine
    // cannot tell); true when it filled.
    bool Refresh();
    void Clear()
    {
        m_rows.clear();
        m_stamp.clear();
    }
    std::string CellText(int row, int column) const;
    static std::string ColumnHeader(int column);

    // A header click; the rows are re-sorted. Initialisation clicks column 0 once.
    void ClickColumn(int column);
    int SortColumn() const { return m_sortColumn; }
    bool Descending() const { return m_descending; }
    // Three-way comparison of two rows by the sort column and direction.
    int Compare(const PagesInstrument& a, const PagesInstrument& b) const;

    // Double click (Shift: the first free channel of the port, else the selected one).
    bool DoubleClick(int row, bool shift);
    // A drop the host resolved onto `channel` of this port.
    bool Assign(int row, int channel);

    void UnloadSelected(const std::vector<int>& rows);
    void UnloadAll();
    void UnloadUnmapped();

    LoadedMenuState MenuState(int clickedRow) const;
    // The port and channel the editor opens an instrument on: the lowest attached port and
    // its lowest channel, -1 and -1 when attached nowhere.
    void EditTarget(int row, int& port, int& channel) const;

    // Panel notifications; the view does what the answer says.
    LoadedListAction Notify(int code, long argument);

    // The Settings value LastPatchExportDir and its update.
    static std::string LastExportDirectory();
    static void RememberExportDirectory(const std::string& folder);

private:
    void SortRows();

    int m_port;
    int m_channel = 0;
    CPagesEngine* m_engine;
    std::vector<PagesInstrument> m_rows;
    std::vector<DWORD> m_stamp;  // the engine's list at the last fill; empty: fill again
    // Meter ticks left in which a program change not yet seen in the engine is looked for:
    // its notice comes before the engine attaches the instrument to the channel.
    int m_programTicks = 0;
    int m_sortColumn = 0;
    bool m_descending = false;
};

}  // namespace orbi::host::pages
