/*
 * Paints the three DSP station pages strip by strip through a CSkinPainter: input strips, aux bus
 * strips and master strips. Each Paint function reads the page's redraw mask, lays the background
 * first if asked, then walks the strips and draws the parts whose mask bits are set. A strip that
 * is not dirty is passed over unless the background was repainted. The pages are taken as const,
 * so the mask and the dirty flags are still set when painting ends. The helpers in the unnamed
 * namespace draw the parts that the pages have in common.
 */
#include "host/ports/dsp/dsp_draw.h"

#include <cstdio>

namespace orbi::dsp {

namespace {

// Moves each edge inwards by its own amount; a negative amount moves it outwards, which the
// channel numbers beside the selector rely on.
Rect Inset(const Rect& r, int l, int t, int rr, int b) { return {r.left + l, r.top + t, r.right - rr, r.bottom - b}; }

std::string Three(int v)
{
    // Pads with zeros to three digits, so 7 becomes "007"; snprintf cuts longer output to fit the
    // buffer.
    char text[8];
    std::snprintf(text, sizeof text, "%03d", v);
    return text;
}

// `height` is used as the bottom coordinate, not as an extent below `top`, so a caller that passes
// a `top` has to add it to `height` as well.
void Background(CSkinPainter& p, int count, int width, int height, int top = 0)
{
    p.Tile(6, {0, top, width, height});
    for (int i = 0; i < count; ++i) {
        // Two grey columns close each strip on its right: strip 0 covers x 0 to 113 and gets them
        // at 112 and 113.
        const int right = kStripWidth * (i + 1);
        p.Column(right - 2, top, height, 128);
        p.Column(right - 1, top, height, 189);
    }
}

// A fader: scale, knob (right half for the selected strip), value plate below the scale.
void Fader(CSkinPainter& p, int scale, const Rect& fader, int travel, int knobValue, int shownValue, bool selected,
           bool right, int x0)
{
    // The knob position and the printed number come in separately because an input strip may show
    // a knob value that differs from the block's volume.
    p.Copy(scale, {0, 0, SkinW(scale), SkinH(scale)}, fader.left, fader.top);
    const Rect knob = FaderKnob(fader, travel, knobValue);
    const int half = SkinW(2) / 2;
    p.Copy(2, MakeRect(selected ? half : 0, 0, half, SkinH(2)), knob.left, knob.top);
    // The left fader's plate starts 2 pixels into the strip; the right one ends 12 pixels before
    // the strip's right edge.
    const int plateX = right ? x0 + kStripWidth - SkinW(21) - 12 : x0 + 2;
    p.Copy(21, {0, 0, SkinW(21), SkinH(21)}, plateX, fader.bottom);
    p.Text(MakeRect(plateX, fader.bottom + 1, SkinW(21), SkinH(21)), Three(shownValue), 1, kStripTextColour,
           TextAlign::Center, false);
}

// A meter: the lit part from the right half at the bottom, the rest from the left half.
void Meter(CSkinPainter& p, const Rect& meter, int level)
{
    const int h = SkinH(18), half = SkinW(18) / 2;
    // Scales 0..127 to bitmap rows, rounding down: with a bitmap 100 rows high, level 64 lights 64
    // * 100 / 127 = 50 rows. The clamp keeps a level outside the range from reading beyond the
    // bitmap.
    const int lit = std::clamp(level, 0, 127) * h / 127;
    // Both pieces keep their source row as their row on the meter, so the two halves join without
    // a shift. The tests skip an empty copy at either end of the range.
    if (h - lit > 0)
        p.Copy(18, MakeRect(0, 0, half, h - lit), meter.left, meter.top);
    if (lit > 0)
        p.Copy(18, MakeRect(half, h - lit, half, lit), meter.left, meter.top + h - lit);
}

// A button of row `row` of skin 16: column 0 off, 1 off and pressed, 2 on, 3 on and pressed.
void Button(CSkinPainter& p, int row, bool on, bool pressed, int x, int y)
{
    const int w = SkinW(16) / 4, h = SkinH(16) / 4;
    // The two states add up to the column: on and pressed gives 2 + 1 = 3.
    const int column = (on ? 2 : 0) + (pressed ? 1 : 0);
    p.Copy(16, MakeRect(column * w, row * h, w, h), x, y);
}

// Draws the plate in two pieces so that its right border shows at different widths: all but the
// last 4 pixels come from the left of the bitmap, the last 4 from x 336. A plate 110 wide takes
// columns 0 to 105 and then 336 to 339.
void Plate(CSkinPainter& p, const Rect& plate)
{
    const int w = plate.width();
    p.Copy(36, MakeRect(0, 0, w - 4, SkinH(36)), plate.left, plate.top);
    p.Copy(36, MakeRect(336, 0, 4, SkinH(36)), plate.right - 4, plate.top);
}

// Draws four slots, so `slots` must point to at least four rectangles. The callback gives the
// filled state and the text for each index, which lets input and bus pages share this code.
void Slots(CSkinPainter& p, const Rect* slots, const std::function<std::pair<bool, std::string>(int)>& slot)
{
    const int h = SkinH(14) / 4;
    for (int j = 0; j < 4; ++j) {
        const auto [filled, text] = slot(j);
        // The bitmap is four cells high; an empty slot uses cell 0 and a filled one cell 2.
        p.Copy(14, MakeRect(0, filled ? 2 * h : 0, SkinW(14), h), slots[j].left, slots[j].top);
        p.Text(Inset(slots[j], 12, 2, 42, 2), text, 1, kStripTextColour, TextAlign::Left);
    }
}

}  // namespace

void PaintInputStrips(const CInputStrips& page, CSkinPainter& p, int width, int height)
{
    const int mask = page.mask();
    // The background goes first because it covers the strips. It also makes the loop visit strips
    // that are not dirty, yet their parts still depend on their own mask bits.
    if (mask & kDrawBackground)
        Background(p, page.count(), width, height);
    const int cellW = SkinW(15) / 4, cellH = SkinH(15) / 8;
    for (int i = 0; i < page.count(); ++i) {
        const InputStrip& st = page.strip(i);
        if (!st.dirty && !(mask & kDrawBackground))
            continue;
        const bool selected = i == page.selected();
        const int x0 = st.strip.left;
        // shown() can be null, so it is tested here and again before the sends are read through
        // it.
        if ((mask & kDrawInserts) && st.dsp && st.shown())
            Slots(p, st.inserts, [&](int j) { return std::pair<bool, std::string>{page.SlotFilled(i, j), page.SlotText(i, j)}; });
        if ((mask & kDrawAux) && st.dsp && st.shown())
            for (int k = 0; k < 8; ++k) {
                const bool on = st.shown()->send[k].value != kSendOff;
                // The cell row follows the send number; a send that is on uses column 0, one that
                // is off column 2.
                p.Copy(15, MakeRect(on ? 0 : 2 * cellW, (k % 8) * cellH, cellW, cellH), st.aux[k].left, st.aux[k].top);
                p.Text(Inset(st.aux[k], 18, 4, 16, 4), page.AuxText(i, k), 1, kStripTextColour, TextAlign::Center, false);
            }
        if ((mask & kDrawSelector) && st.dsp) {
            const int h = SkinH(22) / 2;
            p.Copy(22, MakeRect(0, st.rightShown ? h : 0, SkinW(22), h), st.selector.left, st.selector.top);
            // Widened by 25 pixels on both sides, so that the left-aligned and right-aligned
            // numbers start outside the selector bitmap. Strip 3 shows 7 and 8.
            const Rect wide = Inset(st.selector, -25, 0, -25, 0);
            p.Text(wide, std::to_string(2 * i + 1), 4, kWhite, TextAlign::Left);
            p.Text(wide, std::to_string(2 * i + 2), 4, kWhite, TextAlign::Right);
        }
        if (mask & kDrawButtons) {
            // The order here must match the rows of skin 16 and the hot codes counted up from
            // kHotDsp, since `b` indexes all of them.
            const bool on[4] = {st.dsp, st.mute, st.solo, st.link};
            const int xs[4] = {x0 + 2, x0 + 30, x0 + 58, x0 + 86};
            for (int b = 0; b < 4; ++b)
                Button(p, b, on[b], selected && page.hot() == kHotDsp + b, xs[b], st.buttons.top);
        }
        // The two sides are drawn independently; a side without a control block is skipped, as
        // pan, meter and fader all read from it.
        for (bool right : {false, true}) {
            const kx::tagVChannel* block = right ? st.right : st.left;
            if (!block)
                continue;
            if (mask & (right ? kDrawPanR : kDrawPanL)) {
                const Rect& pan = right ? st.panR : st.panL;
                p.Copy(19, {0, 0, SkinW(19), SkinH(19)}, pan.left, pan.top);
                const int half = SkinW(9) / 2;
                // The knob moves right in proportion to the value: with a travel of 60, value 64
                // puts it 60 * 64 / 127 = 30 pixels from the left.
                p.Copy(9, MakeRect(selected ? half : 0, 0, half, SkinH(9)),
                       pan.left + page.panTravel() * block->pan.value / 127, pan.top);
            }
            if (mask & (right ? kDrawMeterR : kDrawMeterL))
                Meter(p, right ? st.meterR : st.meterL, block->meter);
            if (mask & (right ? kDrawFaderR : kDrawFaderL))
                Fader(p, 17, right ? st.faderR : st.faderL, page.faderTravel(), page.FaderValue(i, right),
                      block->volume.value, selected, right, x0);
        }
        if (mask & kDrawOutput) {
            p.Copy(20, {0, 0, SkinW(20), SkinH(20)}, st.output.left, st.output.top);
            p.Text(Inset(st.output, 8, 2, 8, 2), page.OutputText(i), 1, kStripTextColour, TextAlign::Center);
        }
        if (mask & kDrawPlate) {
            Plate(p, st.plate);
            const std::uint32_t colour = selected ? kBlack : kGrey96;
            const std::string text = page.PlateText(i);
            if (selected && page.editingLabel() && st.labelMode) {
                // The painter answers the text's width, which places the caret 2 pixels after the
                // last character.
                const int w = p.Text(Inset(st.plate, 4, 0, 20, 0), text, 4, colour, TextAlign::Left);
                p.Caret(MakeRect(st.plate.left + 4 + w + 2, st.plate.top + 2, 2, 12));
            } else {
                p.Text(Inset(st.plate, 4, 0, 20, 0), text, 4, colour, TextAlign::Center);
                // Only the selected strip clears the caret. If the others did too, a strip painted
                // later in the loop would remove the caret just set for the label being edited.
                if (selected)
                    p.Caret({});
            }
            // Drawn after the text, in the 20 pixels that the text's inset keeps free on the
            // right.
            if (page.PlateArrow(i))
                p.ArrowRight(Inset(st.plate, 0, 2, 2, 0));
        }
    }
}

// Works like the input page, but reads values from the page by bus and side instead of from a
// control block. Knob and number therefore take the same level.
void PaintAuxBusStrips(const CAuxBusStrips& page, CSkinPainter& p, int width, int height)
{
    const int mask = page.mask();
    if (mask & kDrawBackground)
        Background(p, page.count(), width, height);
    for (int b = 0; b < page.count(); ++b) {
        const AuxBusStrip& st = page.strip(b);
        if (!st.dirty && !(mask & kDrawBackground))
            continue;
        const bool selected = b == page.selected();
        const int x0 = st.strip.left;
        if (mask & kDrawInserts)
            Slots(p, st.inserts, [&](int j) { return std::pair<bool, std::string>{page.SlotFilled(b, j), page.SlotText(b, j)}; });
        if (mask & kDrawLinkButton)
            Button(p, 3, st.linked, selected && page.hot() == kHotLink, x0 + 4, st.link.top);
        for (bool right : {false, true})
            if (mask & (right ? kDrawFaderR : kDrawFaderL))
                Fader(p, 17, right ? st.faderR : st.faderL, page.faderTravel(), page.Level(b, right),
                      page.Level(b, right), selected, right, x0);
        if (mask & kDrawOutput) {
            p.Copy(20, {0, 0, SkinW(20), SkinH(20)}, st.output.left, st.output.top);
            p.Text(Inset(st.output, 8, 2, 8, 2), page.OutputText(b), 1, kStripTextColour, TextAlign::Center);
        }
        if (mask & kDrawBusPlate) {
            Plate(p, st.plate);
            p.Text(st.plate, page.PlateText(b), 4, kGrey96, TextAlign::Center);
        }
    }
}

void PaintMasterStrips(const CMasterStrips& page, CSkinPainter& p, int width, int height)
{
    const int mask = page.mask();
    // The strips begin below the header, so the bottom edge is moved down by the header's height
    // together with the top.
    if (mask & kDrawBackground)
        Background(p, page.count(), width, height + kMasterHeader, kMasterHeader);
    // The header belongs to the whole page: it follows its mask bit alone, whatever the strips'
    // dirty flags say.
    if (mask & kDrawHeader) {
        p.Tile(7, {0, 0, width, kMasterHeader});
        p.CopyResource(kHardwareFrameBitmap, {0, 0, 901, kMasterHeader}, 0, 0);
        // The maximum keeps the text rectangle from getting a negative width when the page is
        // narrower than 35 pixels.
        p.Text(MakeRect(35, 35, std::max(0, width - 35), 16), page.HeaderText(), 1, kBlack, TextAlign::Left);
        p.CopyResource(kLampBitmap, MakeRect(0, page.HeaderLampLit() ? 0 : 17, 17, 17), 15, 32);
    }
    for (int e = 0; e < page.count(); ++e) {
        const MasterOutputStrip& st = page.strip(e);
        if (!st.dirty && !(mask & kDrawBackground))
            continue;
        const bool selected = e == page.selected();
        const int x0 = st.strip.left;
        if (mask & kDrawMasterPlate) {
            Plate(p, st.plate);
            p.Text(st.plate, st.plateText, 4, kGrey96, TextAlign::Center);
        }
        if (mask & kDrawMasterLink)
            Button(p, 3, st.linked, selected && page.hot() == kHotMasterLink, x0 + 2, st.link.top);
        // Same fader drawing as on the other pages, but with skin 38 as the scale.
        for (bool right : {false, true})
            if (mask & (right ? kDrawFaderR : kDrawFaderL))
                Fader(p, 38, right ? st.faderR : st.faderL, page.faderTravel(), page.Level(e, right), page.Level(e, right),
                      selected, right, x0);
        for (bool right : {false, true})
            if (mask & (right ? kDrawMeterR : kDrawMeterL))
                Meter(p, right ? st.meterR : st.meterL, page.MeterLevel(e, right));
    }
}

}  // namespace orbi::dsp
