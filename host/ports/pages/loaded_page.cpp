/*
 * Turns the engine's loaded instruments into the sorted rows of a list, and turns clicks, menu
 * commands and panel notices into engine calls. Fill copies the engine's answer into m_rows
 * together with its stamp, and Refresh compares stamps so that an unchanged list is not read
 * again. Notify decides when to refresh and tells the view what to do with the result. Row numbers
 * passed in are positions in the sorted m_rows, so they lose their meaning after the next fill or
 * sort. The free functions make the channel, help file and patch name texts.
 */
#include "host/ports/pages/loaded_page.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/core/strings/host_strings.h"
#include "host/core/util/settings.h"
#include "platform/base/base.h"
#include "platform/riff/riff.h"

namespace orbi::host::pages {

namespace {

// The error_code overload does not throw for a path that cannot be examined; such a path counts as
// absent.
bool Exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Only the end is cut, so inner and leading blanks stay; a text of blanks alone becomes empty.
std::string TrimTrailingBlanks(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

// Bit number counted from 0, or -1 for an empty mask: 0x0014 gives 2.
int LowestBit(DWORD mask)
{
    for (int b = 0; b < 32; ++b)
        if (mask & (1u << b))
            return b;
    return -1;
}

}  // namespace

// Bits from 16 up are not looked at, and a mask without channels gives an empty text.
std::string ChannelListText(DWORD mask)
{
    std::string text;
    for (int c = 0; c < kChannels; ++c)
        if (mask & (1u << c)) {
            if (!text.empty())
                text += ", ";
            text += std::to_string(c + 1);
        }
    return text;
}

std::string InstrumentHelpFile(const std::string& path)
{
    // With fewer than three characters the unsigned subtraction below would wrap around.
    if (path.size() < 3)
        return {};
    // The dot belongs to the stem: "piano.gig" is cut to "piano." and then tried as "piano.chm"
    // before "piano.hlp".
    const std::string stem = path.substr(0, path.size() - 3);
    for (const char* ext : {"chm", "hlp"})
        if (Exists(stem + ext))
            return stem + ext;
    return {};
}

std::string PatchNameText(const std::vector<PagesInstrument>& instruments)
{
    // Collected in engine order; of equal bank and program the later one first.
    std::vector<const PagesInstrument*> order;
    for (auto it = instruments.rbegin(); it != instruments.rend(); ++it)
        order.push_back(&*it);
    // The sort has to be stable for the reverse walk to decide ties: A then B in the engine, both
    // bank 0 program 5, come out as B, A.
    std::stable_sort(order.begin(), order.end(), [](const PagesInstrument* a, const PagesInstrument* b) {
        return a->bank != b->bank ? a->bank < b->bank : a->program < b->program;
    });
    std::string text;
    bool first = true;
    long bank = 0;
    for (const PagesInstrument* i : order) {
        // The flag is needed besides the number because bank starts at 0: without it a first
        // instrument in bank 0 would get no header. Later headers begin with an extra line break,
        // which leaves an empty line between banks.
        if (first || i->bank != bank) {
            text += (first ? "Bank " : "\r\nBank ") + std::to_string(i->bank) + "\r\n============\r\n";
            bank = i->bank;
            first = false;
        }
        text += TrimTrailingBlanks(i->name) + "\r\n";
    }
    return text;
}

// The whole text is built before the file is touched. Its size is passed in bytes, so no
// terminator is written.
bool ExportPatchNames(const std::string& path, const std::vector<PagesInstrument>& instruments)
{
    const std::string text = PatchNameText(instruments);
    return orbi::riff::ReplaceFileContents(path, text.data(), text.size());
}

// Without an engine this leaves no rows and an empty stamp. The rows are copies, so later engine
// changes show only after another fill.
void CLoadedInstrumentsLogic::Fill()
{
    m_rows.clear();
    m_stamp.clear();
    if (!m_engine)
        return;
    m_stamp = m_engine->LoadedListStamp();  // before the rows: a change meanwhile shows next time
    for (PagesInstrument& i : m_engine->LoadedInstruments()) {
        // The handle identifies an instrument; when one is reported twice, the first report is
        // kept.
        const bool listed = std::any_of(m_rows.begin(), m_rows.end(),
                                        [&](const PagesInstrument& r) { return r.handle == i.handle; });
        if (!listed)
            m_rows.push_back(std::move(i));
    }
    // The rows arrive in engine order, so the chosen column and direction are applied again after
    // each fill.
    SortRows();
}

bool CLoadedInstrumentsLogic::Refresh()
{
    // An empty stamp never counts as unchanged, so a cleared list, or an engine that cannot tell,
    // leads to a fill.
    if (m_engine && !m_stamp.empty() && m_engine->LoadedListStamp() == m_stamp)
        return false;
    Fill();
    return true;
}

// A row out of range gives an empty text, while an unknown column on a valid row gives a message
// text.
std::string CLoadedInstrumentsLogic::CellText(int row, int column) const
{
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return {};
    const PagesInstrument& i = m_rows[static_cast<std::size_t>(row)];
    switch (column) {
    case 0:
        return i.name;
    case 1:
        return std::to_string(i.bank);
    case 2:
        return std::to_string(i.program);
    case 3:
    case 4:
    case 5:
    case 6:
        // Columns 3 to 6 show ports 0 to 3.
        return ChannelListText(i.channels[static_cast<std::size_t>(column - 3)]);
    default:
        return HostString(IDS_LOADED_INVALID_COLUMN);
    }
}

std::string CLoadedInstrumentsLogic::ColumnHeader(int column)
{
    switch (column) {
    case 0:
        return HostString(IDS_LOADED_COL_NAME);
    case 1:
        return HostString(IDS_LOADED_COL_BANK);
    case 2:
        return HostString(IDS_LOADED_COL_PROGRAM);
    default:
        // Ports are numbered from 1 here: column 3 gives 1 and column 6 gives 4. From column 7 on
        // the header is empty.
        return column < kLoadedColumns ? FormatHostString(IDS_LOADED_COL_PORT, column - 2) : std::string();
    }
}

// A click on the current sort column flips the direction, another column starts ascending. The
// range check also protects Compare, which derives a port index from m_sortColumn.
void CLoadedInstrumentsLogic::ClickColumn(int column)
{
    if (column < 0 || column >= kLoadedColumns)
        return;
    if (column == m_sortColumn) {
        m_descending = !m_descending;
    } else {
        m_sortColumn = column;
        m_descending = false;
    }
    SortRows();
}

int CLoadedInstrumentsLogic::Compare(const PagesInstrument& a, const PagesInstrument& b) const
{
    int c = 0;
    if (m_sortColumn == 0) {
        // Byte order, so capitals sort before small letters: "Zither" comes before "alto".
        c = std::strcmp(a.name.c_str(), b.name.c_str());
    } else {
        // The decimal value at the start of each cell's text.
        const auto value = [&](const PagesInstrument& i) -> long long {
            switch (m_sortColumn) {
            case 1:
                return i.bank;
            case 2:
                return i.program;
            default: {
                const DWORD mask = i.channels[static_cast<std::size_t>(m_sortColumn - 3)];
                const int first = LowestBit(mask & 0xFFFFu);
                // A port column sorts by its lowest channel only: mask 0x8002, shown as "2, 16",
                // has lowest bit 1 and counts as 2. Without channels the value is 0, which comes
                // first when ascending.
                return first < 0 ? 0 : first + 1;
            }
            }
        };
        const long long va = value(a), vb = value(b);
        c = va < vb ? -1 : va > vb ? 1 : 0;
    }
    // strcmp promises only a sign, so the result is brought to -1, 0 or 1 before it may be
    // negated.
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
    return m_descending ? -c : c;
}

// Rows that compare equal keep their present order in both directions, so sorting by bank and then
// by name leaves equal names in bank order.
void CLoadedInstrumentsLogic::SortRows()
{
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [this](const PagesInstrument& a, const PagesInstrument& b) { return Compare(a, b) < 0; });
}

bool CLoadedInstrumentsLogic::Assign(int row, int channel)
{
    if (!m_engine || row < 0 || row >= static_cast<int>(m_rows.size()) || channel < 0 || channel >= kChannels)
        return false;
    const PagesInstrument& i = m_rows[static_cast<std::size_t>(row)];
    // The bank goes first, since in MIDI a bank selection takes effect with the program change
    // after it. The answer returned is that of the program change.
    m_engine->SetChannelBank(m_port, channel, static_cast<DWORD>(i.bank));
    return m_engine->ProgramChange(m_port, channel, static_cast<int>(i.program));
}

// m_channel, set by notice 7, is used without Shift and also when no channel of the port is free.
bool CLoadedInstrumentsLogic::DoubleClick(int row, bool shift)
{
    int channel = m_channel;
    if (shift && m_engine)
        for (int c = 0; c < kChannels; ++c)
            if (m_engine->IsChannelFree(m_port, c)) {
                channel = c;
                break;
            }
    return Assign(row, channel);
}

void CLoadedInstrumentsLogic::UnloadSelected(const std::vector<int>& rows)
{
    if (!m_engine)
        return;
    // m_rows is left alone until all deletions are done, because each number in rows refers to the
    // order the user saw.
    for (int row : rows)
        if (row >= 0 && row < static_cast<int>(m_rows.size()))
            m_engine->DeleteInstrument(m_rows[static_cast<std::size_t>(row)].handle);
    Fill();
}

void CLoadedInstrumentsLogic::UnloadAll()
{
    if (!m_engine)
        return;
    m_engine->Reset(1);
    Fill();
}

void CLoadedInstrumentsLogic::UnloadUnmapped()
{
    if (!m_engine)
        return;
    // The engine is asked again instead of using m_rows, so the attachments are current. The loop
    // runs over the returned copy, which deletions do not disturb.
    for (const PagesInstrument& i : m_engine->LoadedInstruments()) {
        const bool mapped = std::any_of(i.channels.begin(), i.channels.end(), [](DWORD m) { return (m & 0xFFFFu) != 0; });
        if (!mapped)
            m_engine->DeleteInstrument(i.handle);
    }
    Fill();
}

LoadedMenuState CLoadedInstrumentsLogic::MenuState(int row) const
{
    LoadedMenuState s;
    const bool onRow = row >= 0 && row < static_cast<int>(m_rows.size());
    s.edit = onRow;
    s.unloadSelected = onRow;
    // The test of onRow must come first, as it guards the index. The help file is looked up on
    // disk at each call.
    s.help = onRow && !InstrumentHelpFile(m_rows[static_cast<std::size_t>(row)].path).empty();
    s.unloadAll = !m_rows.empty();
    s.exportNames = !m_rows.empty();
    s.unloadUnmapped = true;
    return s;
}

void CLoadedInstrumentsLogic::EditTarget(int row, int& port, int& channel) const
{
    port = channel = -1;
    if (row < 0 || row >= static_cast<int>(m_rows.size()))
        return;
    const PagesInstrument& i = m_rows[static_cast<std::size_t>(row)];
    // With masks {0, 0x0104, 0, 0x0001} the search stops at port 1 and gives channel 2; port 3 is
    // not reached.
    for (int p = 0; p < kPorts; ++p)
        if (i.channels[static_cast<std::size_t>(p)] & 0xFFFFu) {
            port = p;
            channel = LowestBit(i.channels[static_cast<std::size_t>(p)] & 0xFFFFu);
            return;
        }
}

namespace {
// Meter ticks (UpdateTimer, 100 ms and up) a program change is waited for: the engine
// applies one within a few blocks.
constexpr int kProgramChangeTicks = 20;
}  // namespace

// May refill or clear m_rows itself before it answers, so row numbers held by the caller can be
// stale afterwards.
LoadedListAction CLoadedInstrumentsLogic::Notify(int code, long argument)
{
    switch (code) {
    case 1:
    case 10:
    case 3:
    case 4:
    case 16:
    case 18:
        return Refresh() ? LoadedListAction::kRefill : LoadedListAction::kNone;
    case 5:
        // Only the low 16 bits of the argument count; when they are all zero the engine is not
        // asked.
        if ((static_cast<unsigned long>(argument) & 0xFFFFu) && Refresh())
            return LoadedListAction::kRefill;
        return LoadedListAction::kNone;
    case 7:
        // Other values are ignored, which keeps m_channel a valid channel index.
        if (argument >= 0 && argument < kChannels)
            m_channel = static_cast<int>(argument);
        return LoadedListAction::kNone;
    case 6:
        // A program change the engine had not applied at its notice: looked for at the
        // next meter ticks, until the list shows it or the ticks run out.
        if (m_programTicks > 0) {
            // Each notice 6 uses up one tick, whether or not the list has changed.
            --m_programTicks;
            if (Refresh()) {
                m_programTicks = 0;
                return LoadedListAction::kRefill;
            }
        }
        return LoadedListAction::kNone;
    case 8:
        // A program change may move attachments: the rows are read again for the repaint.
        m_programTicks = Refresh() ? 0 : kProgramChangeTicks;
        return LoadedListAction::kRepaint;
    case 17:
        // The stamp goes too, so the next Refresh reads the list again.
        Clear();
        return LoadedListAction::kClear;
    default:
        return LoadedListAction::kNone;
    }
}

std::string CLoadedInstrumentsLogic::LastExportDirectory()
{
    const std::string folder = ReadSettingString("LastPatchExportDir", "");
    std::error_code ec;
    // A remembered folder that is gone or cannot be examined is answered like none at all, without
    // an exception.
    return !folder.empty() && std::filesystem::is_directory(folder, ec) ? folder : std::string();
}

void CLoadedInstrumentsLogic::RememberExportDirectory(const std::string& folder)
{
    WriteSettingString("LastPatchExportDir", folder);
}

}  // namespace orbi::host::pages
