/*
 * Holds the arithmetic and small state machines that the strip pages share. Sizes and offsets go
 * in and rectangles, source rows or scroll positions come out, with drawing left to the painter
 * passed in. The list popup moves from Show to a single applied entry or a plain Hide.
 * ApplyControlValue is the path from a moved control to the snapshot and then to the engine.
 */
#include "host/ports/midimix/page_common.h"

#include <algorithm>

#include "host/core/strings/host_strings.h"
#include "host/core/ui/rules/skin_table.h"
#include "host/ports/midimix/midi_controller_table.h"

namespace orbi::host::midimix {

int SkinWidth(int bitmap)
{
    const SkinBitmapInfo* info = SkinBitmapAt(bitmap);
    return info ? info->width : 0;
}

int SkinHeight(int bitmap)
{
    const SkinBitmapInfo* info = SkinBitmapAt(bitmap);
    return info ? info->height : 0;
}

int StripAt(int x)
{
    // Tested before dividing, because -5 / 57 truncates to 0 and would hit the first strip. The
    // one-pixel gap belongs to the strip on its left: x 56 gives 0, x 57 gives 1.
    if (x < 0 || x >= kStripsWidth)
        return -1;
    return x / kStripPitch;
}

int ClampScroll(int offset, int cx)
{
    // Kept at 0 or above because std::clamp needs a lower bound no greater than the upper one. A
    // page 600 wide may scroll up to 312.
    const int limit = std::max(0, kStripsWidth - cx);
    return std::clamp(offset, 0, limit);
}

ScrollBarSetup SetupScrollBar(int cx, int& offset)
{
    ScrollBarSetup bar;
    if (cx < kStripsWidth) {
        offset = ClampScroll(offset, cx);
        bar.enabled = true;
        bar.minimum = 0;
        // The maximum is the last pixel, not the width: with a page of 600, 911 - 600 + 1 = 312 is
        // the furthest position, the same as ClampScroll's limit.
        bar.maximum = kStripsWidth - 1;
        bar.page = cx;
        bar.position = offset;
    } else {
        offset = 0;
    }
    return bar;
}

int ScrollBy(int offset, int pixels, int cx)
{
    return ClampScroll(offset + pixels, cx);
}

KeyboardPlace PlaceKeyboard(int cx, int cy, int stripBottom)
{
    KeyboardPlace place;
    // An exact fit still shows the Keyboard, and the drawing area then ends right at the strips'
    // bottom.
    if (cy < stripBottom + kKeyboardHeight) {
        place.drawingBottom = cy;
        return place;
    }
    place.visible = true;
    place.rect = {0, cy - kKeyboardHeight, cx, cy};
    place.drawingBottom = cy - kKeyboardHeight;
    return place;
}

Point PlacePopup(const Rect& pageOnScreen, const Rect& label, int popupWidth, int popupHeight)
{
    Point p{pageOnScreen.left + label.right, pageOnScreen.top + label.bottom};
    if (p.x + popupWidth > pageOnScreen.right)
        p.x = pageOnScreen.right - popupWidth - 10;
    if (p.y + popupHeight > pageOnScreen.bottom)
        p.y = pageOnScreen.bottom - popupHeight - 14;
    return p;
}

int StretchedRow(const StretchSpec& spec, int destHeight, int y)
{
    if (destHeight <= spec.height || y < spec.top)
        return std::min(y, spec.height - 1);
    // Bottom rows are counted from the end. For the fader track drawn 190 tall, y 70 gives 160 -
    // (190 - 70) = 40.
    if (y >= destHeight - spec.bottom)
        return spec.height - (destHeight - y);
    // In the same track y 45 gives 30 + 15 % 10 = 35, and y 69 gives 39, which meets row 40
    // without a seam.
    return spec.top + (y - spec.top) % std::max(1, spec.band);
}

void DrawStretched(CPagePainter& p, int bitmap, int srcX, const StretchSpec& spec, const Rect& dest, int from, int to)
{
    const int height = dest.Height();
    from = std::max(from, 0);
    to = std::min(to, height);
    // Runs of rows that lie one after another in the source: one copy each.
    for (int y = from; y < to;) {
        const int src = StretchedRow(spec, height, y);
        int run = 1;
        // A track 190 tall needs four copies: rows 0-39, 40-49, 50-59 and 60-189, the last running
        // on from the band into the bottom part.
        while (y + run < to && StretchedRow(spec, height, y + run) == src + run)
            ++run;
        p.DrawBitmap(bitmap, srcX, src, {dest.left, dest.top + y, dest.right, dest.top + y + run});
        y += run;
    }
}

int FaderGrowth(int cy, bool keyboardOwned, int stripBottom)
{
    const int room = cy - (keyboardOwned ? kKeyboardHeight : 0) - 2 - stripBottom;
    // Dividing before multiplying rounds down to whole steps: a room of 135 gives 120. Negative
    // room gives 0.
    return room < kFaderGrowStep ? 0 : std::min(room, kMaxFaderGrowth) / kFaderGrowStep * kFaderGrowStep;
}

Rect FaderReadout(const Rect& track)
{
    return {track.left + 23, track.top + 7, track.right - 2, track.top + 21};
}

Rect FaderSlide(const Rect& track)
{
    return {track.left, track.top + 24, track.right, track.bottom};
}

Rect LabelTextBox(const Rect& label)
{
    return {label.left + 4, label.top, label.right - 3 - SkinWidth(11), label.bottom};
}

void CListPopupLogic::Show(std::vector<std::string> entries, int current)
{
    m_entries = std::move(entries);
    m_opened = current;
    m_selection = current >= 0 && current < static_cast<int>(m_entries.size()) ? current : -1;
    m_applied = false;
    m_moveOnly = false;
    m_shown = true;
}

void CListPopupLogic::OnSelectionChange(int entry)
{
    if (!m_shown || entry < 0 || entry >= static_cast<int>(m_entries.size()))
        return;
    m_selection = entry;
    // The flag covers one selection change, so the next change without an arrow key applies.
    if (m_moveOnly) {
        m_moveOnly = false;
        return;
    }
    ApplyEntry(entry);
}

void CListPopupLogic::OnEnter()
{
    if (m_shown && m_selection >= 0)
        ApplyEntry(m_selection);
}

void CListPopupLogic::OnDoubleClick()
{
    OnEnter();
}

void CListPopupLogic::OnFocusLost()
{
    if (!m_shown)
        return;
    // A negative opening entry means nothing was current, so there is nothing to put back.
    if (!m_applied && m_opened >= 0)
        ApplyEntry(m_opened);
    else
        Hide();
}

void CListPopupLogic::OnClick(int x, int y)
{
    if (m_shown && x >= 270 && x < 290 && y >= 0 && y < 14)
        Hide();
}

void CListPopupLogic::Hide()
{
    m_shown = false;
    m_entries.clear();
    m_selection = -1;
    m_moveOnly = false;
}

void CListPopupLogic::ApplyEntry(int entry)
{
    m_applied = true;
    // Hidden before the callback runs, so a focus loss during it finds the popup closed and does
    // not apply again, and the callback may call Show without being undone here.
    Hide();
    if (m_apply)
        m_apply(entry);
}

bool ApplyControlValue(CMidiMixEngine* engine, int port, BYTE* cells, int cell, int row, int channel, int value,
                       std::uint8_t& stored)
{
    const int v = ClampToRow(row, value);
    const bool hasCell = cells && cell >= 0;
    // Compared after clamping, so dragging on past the row's limit sends nothing more. Without a
    // cell the check is skipped and an equal value goes out again.
    if (hasCell && v == stored)
        return false;
    if (RowStoresValue(row)) {
        if (hasCell)
            cells[cell] = static_cast<BYTE>(v);
        stored = static_cast<std::uint8_t>(v);
    } else if (!hasCell) {
        stored = static_cast<std::uint8_t>(v);
    }
    // Comes after the storing, so controls still move when there is no engine.
    if (!engine)
        return true;
    const RowMessages msgs = MessagesForRow(row, channel, v);
    for (int i = 0; i < msgs.count; ++i)
        engine->SendShortMidiCommand(port, msgs.messages[i].status, msgs.messages[i].data1, msgs.messages[i].data2);
    return true;
}

std::vector<std::string> ControllerPopupEntries()
{
    std::vector<std::string> entries;
    entries.reserve(kControllerRows);
    // Table order makes the entry number equal to the row number.
    for (const MidiControllerRecord& r : MidiControllerTable)
        entries.emplace_back(r.longName);
    return entries;
}

std::vector<std::string> RoutingPopupEntries(int inputs)
{
    std::vector<std::string> entries;
    // An odd last input is left out: 5 inputs give the pairs 1, 2 and 3, 4.
    const int pairs = std::max(1, inputs / 2);
    for (int i = 0; i < pairs; ++i) {
        entries.push_back(FormatHostString(IDS_MIDIMIX_ROUTING_ENTRY, 2 * i + 1, 2 * i + 2));
    }
    return entries;
}

}  // namespace orbi::host::midimix
