/*
 * Runs the strips of the Inputs page: a strip binds a left and a right mixer channel and turns
 * mouse, keyboard and popup choices into writes on their controls. Build binds the strips, and
 * Layout gives them the rectangles that the mouse methods and HelpHit test against. Press records
 * the touched part in m_hot, Drag and Release act on it for the selected strip, and Release or
 * RightPress hand back a PopupRequest for the caller to open. Changes mark drawing bits with Mark
 * and then ask for a Repaint. A control pointer can be null, so it is tested before use.
 */
#include "host/ports/dsp/input_strips.h"

#include <cstdio>

#include "host/core/strings/host_strings.h"

namespace orbi::dsp {

using host::FormatHostString;
using host::HostString;

namespace {

// Clamping comes before the narrowing cast; a bare cast would wrap, turning -1 into 255.
std::uint8_t Byte(int v) { return std::uint8_t(ClampLevel(v)); }

}  // namespace

CInputStrips::CInputStrips(CDspEngine* engine, CDspHost* host, CDspEditorList* editors,
                           CEffectInstanceModel* instances)
    : m_engine(engine), m_host(host), m_editors(editors), m_instances(instances)
{
}

void CInputStrips::Modified()
{
    if (m_host)
        m_host->SetDocumentModified();
}

// --- Building ----------------------------------------------------------------------------------

void CInputStrips::FreeInstrumentLists()
{
    for (InputStrip& st : m_strips) {
        st.instruments.clear();
        st.hasList = false;
    }
}

void CInputStrips::ResetStrips()
{
    // Mute and Solo stay with their saved volumes (new strips start without them): cleared
    // here, a muted strip's volumes would be lost with nothing left to unmute to.
    for (InputStrip& st : m_strips) {
        st.labelMode = false;
        st.label.clear();
        st.rightShown = false;
        st.dirty = true;
        st.dsp = true;
    }
    m_mask = kDrawAll;
    Repaint();
}

void CInputStrips::Build()
{
    if (m_instances) {
        m_instances->remembered[0] = false;
        m_instances->ClearPage(0);
    }
    FreeInstrumentLists();
    if (!m_engine || !m_engine->HasMixer()) {
        // A gone engine's controls are nobody's: the strips stay, writing nothing.
        for (InputStrip& st : m_strips)
            st.left = st.right = nullptr;
        MarkAll();
        Layout(m_cx, m_cy);
        return;
    }
    // Two channels make one strip, so 32 input channels give 16 strips if kMaxStrips allows; an
    // odd last channel is left out.
    const int n = std::min(m_engine->NumInputChannels() / 2, kMaxStrips);
    if (n == count() && n > 0) {
        // The strips stay, with their saved volumes and sends (a muted strip can still be
        // unmuted to what it had), on the controls of the engine that serves now.
        for (InputStrip& st : m_strips) {
            st.left = m_engine->InputControls(st.leftChannel);
            st.right = m_engine->InputControls(st.rightChannel);
            st.dirty = true;
            st.link = true;
        }
        m_mask = kDrawAll;
        ResetStrips();
        return;
    }
    // A different strip count starts afresh: saved volumes, mutes and labels go with the old
    // strips. Strip k takes channels 2k and 2k + 1, so strip 3 has channels 6 and 7.
    m_strips.assign(std::size_t(std::max(n, 0)), InputStrip{});
    for (int k = 0; k < count(); ++k) {
        InputStrip& st = m_strips[std::size_t(k)];
        st.leftChannel = 2 * k;
        st.rightChannel = 2 * k + 1;
        st.left = m_engine->InputControls(2 * k);
        st.right = m_engine->InputControls(2 * k + 1);
        st.dsp = st.link = st.dirty = true;
    }
    // A selection beyond the new end falls back to the first strip. With no strips at all 0 is
    // still out of range, which is why KeyDown and Char ask Valid first.
    if (m_selected >= count())
        m_selected = 0;
    ResetStrips();
    BuildInstrumentLists(false);
    m_mask = kDrawAll;
    Layout(m_cx, m_cy);
}

// Walks the 16 channels of each port and files each channel in use under the strip its routing
// byte names, so several instruments can land on one strip. Strips without any keep hasList false.
// Without an engine host the lists stay empty.
void CInputStrips::BuildInstrumentLists(bool repaintWhenVisible)
{
    FreeInstrumentLists();
    if (m_engine && m_engine->HasEngineHost()) {
        for (int p = 0; p < m_engine->NumPorts(); ++p) {
            BYTE routing[16] = {};
            if (!m_engine->ChannelRouting(p, routing))
                continue;
            for (int c = 0; c < 16; ++c) {
                // The routing byte is used as an index, so a value at or beyond the strip count is
                // skipped: with 16 strips, 0 to 15 pass and 16 does not.
                if (m_engine->IsChannelFree(p, c) || routing[c] >= count())
                    continue;
                InputStrip& st = m_strips[routing[c]];
                st.hasList = true;
                st.instruments.push_back({p, c, m_engine->InstrumentName(p, c)});
            }
        }
    }
    for (int s = 0; s < count(); ++s)
        Mark(s, kDrawPlate);
    if (repaintWhenVisible && m_visible)
        Repaint();
}

// --- Layout --------------------------------------------------------------------------------------

void CInputStrips::Layout(int cx, int cy)
{
    m_cx = cx;
    m_cy = cy;
    const int slotH = SkinH(14) / 4, cellW = SkinW(15) / 4, cellH = SkinH(15) / 8;
    // A strip is stacked from the top, and each part starts from the bottom edge of an earlier
    // one: inserts, sends, selector, buttons, pans, faders, output, plate. Changing one height
    // therefore moves what lies under it, and the order of these assignments matters.
    for (int i = 0; i < count(); ++i) {
        InputStrip& st = m_strips[std::size_t(i)];
        const int x0 = kStripWidth * i;
        st.strip = {x0, 0, x0 + kStripWidth, cy};
        for (int j = 0; j < 4; ++j)
            st.inserts[j] = MakeRect(x0 + 57 - SkinW(14) / 2, 1 + j * slotH, SkinW(14), slotH);
        const int cellsTop = st.inserts[3].bottom;
        // Eight cells form two columns of four: cell 5 is odd, so it sits on the right, in row 5 /
        // 2 = 2 counted from 0.
        for (int k = 0; k < 8; ++k) {
            const int x = (k % 2 == 0) ? x0 + 2 : x0 + 2 + cellW + 4;
            st.aux[k] = MakeRect(x, cellsTop + (k / 2) * cellH, cellW, cellH);
        }
        const int cellsBottom = cellsTop + 4 * cellH;
        st.selector = MakeRect(x0 + 57 - SkinW(22) / 2, cellsBottom + 2, SkinW(22), SkinH(22) / 2);
        st.buttons = MakeRect(x0 + 2, st.selector.bottom + 1, SkinW(16), SkinH(16) / 4);
        const int panTop = st.buttons.bottom + 2;
        st.panL = MakeRect(x0, panTop, SkinW(19), SkinH(19));
        st.panR = MakeRect(x0 + kStripWidth - SkinW(19), panTop, SkinW(19), SkinH(19));
        st.meterL = MakeRect(x0 + 4, st.panL.bottom + 8, SkinW(18), SkinH(18));
        st.meterR = MakeRect(x0 + 68, st.panL.bottom + 8, SkinW(18), SkinH(18));
        st.faderL = MakeRect(x0 + 18, st.panL.bottom + 2, SkinW(17), SkinH(17));
        st.faderR = MakeRect(x0 + 79, st.panL.bottom + 2, SkinW(17), SkinH(17));
        st.output = MakeRect(x0 + 57 - SkinW(20) / 2, st.faderL.bottom + 17, SkinW(20), SkinH(20));
        st.plate = MakeRect(x0, st.output.bottom, kStripWidth, SkinH(36));
        // Knobs where they are drawn (the window draws them there).
        for (bool right : {false, true}) {
            (right ? st.knobR : st.knobL) = FaderKnob(right ? st.faderR : st.faderL, faderTravel(), FaderValue(i, right));
            const Rect& p = right ? st.panR : st.panL;
            const kx::tagVChannel* b = right ? st.right : st.left;
            // A missing control counts as pan 0. Below, the product is formed before the division
            // to keep the fraction: with a travel of 20, pan 64 puts the knob 20 * 64 / 127 = 10
            // pixels in.
            const int pan = b ? b->pan.value : 0;
            (right ? st.panKnobR : st.panKnobL) =
                MakeRect(p.left + panTravel() * pan / 127, p.top, SkinW(9) / 2, SkinH(9));
        }
    }
    m_scroll.SetSizes(cx, count());
    m_mask = kDrawAll;
    for (InputStrip& st : m_strips)
        st.dirty = true;
    Repaint();
}


// --- Controls ------------------------------------------------------------------------------------

int CInputStrips::FaderValue(int s, bool right) const
{
    if (!Valid(s))
        return 0;
    const InputStrip& st = m_strips[std::size_t(s)];
    // Muting writes 0 into the control, so a muted strip answers with its saved volume and the
    // knob stays where it was.
    if (st.mute)
        return right ? st.savedVolR : st.savedVolL;
    const kx::tagVChannel* b = right ? st.right : st.left;
    return b ? b->volume.value : 0;
}

void CInputStrips::SetVolume(int s, int value, bool right, bool fromLink)
{
    if (!Valid(s))
        return;
    InputStrip& st = m_strips[std::size_t(s)];
    value = ClampLevel(value);
    kx::tagVChannel* b = right ? st.right : st.left;
    if (b) {
        // The old value has to be read before the write, as the linked side moves by the
        // difference and not to the same level: left going from 100 to 110 takes a right side at
        // 60 to 70. The inner call passes fromLink so that it does not move this side again.
        const int old = b->volume.value;
        b->volume.value = Byte(value);
        if (!fromLink && st.link) {
            kx::tagVChannel* other = right ? st.left : st.right;
            if (other)
                SetVolume(s, other->volume.value + (value - old), !right, true);
        }
    }
    Mark(s, right ? kDrawFaderR : (kDrawFaderL | kDrawFaderR));
    Modified();
    Repaint();
}

void CInputStrips::SetPan(int s, int value, bool right)
{
    if (!Valid(s))
        return;
    InputStrip& st = m_strips[std::size_t(s)];
    kx::tagVChannel* b = right ? st.right : st.left;
    if (!b)
        return;
    // Pan takes no notice of link: just the given side moves. The knob rectangle is worked out
    // again from the clamped value with the formula Layout uses; the two must agree, or the knob
    // would jump at the next layout.
    b->pan.value = Byte(value);
    (right ? st.panKnobR : st.panKnobL) =
        MakeRect((right ? st.panR : st.panL).left + panTravel() * b->pan.value / 127, (right ? st.panR : st.panL).top,
                 SkinW(9) / 2, SkinH(9));
    Mark(s, right ? kDrawPanR : kDrawPanL);
    Modified();
    Repaint();
}

// Toggles, so a caller that wants a given state must test st.mute first, as Solo does. Muting
// saves both volumes and writes 0 to the controls; unmuting writes the saved volumes back. A side
// without a control saves as 0.
void CInputStrips::Mute(int s)
{
    if (!Valid(s))
        return;
    InputStrip& st = m_strips[std::size_t(s)];
    st.mute = !st.mute;
    if (st.mute) {
        st.solo = false;
        // The saves must come before the zeroing, or 0 would be all there is to restore.
        st.savedVolL = st.left ? st.left->volume.value : 0;
        st.savedVolR = st.right ? st.right->volume.value : 0;
        if (st.left)
            st.left->volume.value = 0;
        if (st.right)
            st.right->volume.value = 0;
    } else {
        if (st.left)
            st.left->volume.value = Byte(st.savedVolL);
        if (st.right)
            st.right->volume.value = Byte(st.savedVolR);
    }
    Mark(s, 0x16 | kDrawFaderL | kDrawFaderR);
    Modified();
    Repaint();
}

// Keeps the soloed strips audible by muting the rest. Of strips 0, 1 and 2, soloing 0 mutes 1 and
// 2; soloing 1 as well unmutes it; releasing 0 mutes it because 1 is still soloed; releasing 1
// leaves no solo, and 0 and 2 are unmuted.
void CInputStrips::Solo(int s)
{
    if (!Valid(s))
        return;
    InputStrip& st = m_strips[std::size_t(s)];
    st.solo = !st.solo;
    if (st.solo) {
        if (st.mute)
            Mute(s);
        for (int o = 0; o < count(); ++o)
            if (!m_strips[std::size_t(o)].solo && !m_strips[std::size_t(o)].mute)
                Mute(o);
    } else {
        bool anySolo = false;
        for (const InputStrip& o : m_strips)
            anySolo = anySolo || o.solo;
        if (anySolo) {
            if (!st.mute)
                Mute(s);
        } else {
            for (int o = 0; o < count(); ++o)
                if (m_strips[std::size_t(o)].mute && !m_strips[std::size_t(o)].solo)
                    Mute(o);
        }
    }
    Mark(s, kDrawButtons);
    Repaint();
}

void CInputStrips::Link(int s) { Toggle(s, &InputStrip::link, kDrawButtons); }

void CInputStrips::ToggleSide(int s) { Toggle(s, &InputStrip::rightShown, kDrawInserts | kDrawAux | kDrawSelector); }

// Every strip is redrawn: the DSP switch changes what the whole page shows.
void CInputStrips::ToggleDsp(int s)
{
    if (!Valid(s))
        return;
    m_strips[std::size_t(s)].dsp = !m_strips[std::size_t(s)].dsp;
    MarkAll();
    Repaint();
}

void CInputStrips::SwitchSend(int s, int k)
{
    if (!Valid(s) || k < 0 || k > 7)
        return;
    InputStrip& st = m_strips[std::size_t(s)];
    // kSendOff is stored in the level itself, so the level has to be parked in saved first: a send
    // at 90 becomes kSendOff with 90 saved, and the next call writes 90 back.
    auto flip = [&](kx::tagVChannel* b, int* saved) {
        if (!b)
            return;
        if (b->send[k].value == kSendOff) {
            b->send[k].value = Byte(saved[k]);
        } else {
            saved[k] = b->send[k].value;
            b->send[k].value = kSendOff;
        }
    };
    if (st.link) {
        flip(st.left, st.savedAuxL);
        flip(st.right, st.savedAuxR);
    } else if (st.rightShown) {
        flip(st.right, st.savedAuxR);
    } else {
        flip(st.left, st.savedAuxL);
    }
    Mark(s, kDrawAux);
    Modified();
    Repaint();
}

// --- Mouse ---------------------------------------------------------------------------------------

void CInputStrips::Press(int x, int y, KeyMods)
{
    // The strip under the pointer becomes the selected one, and Drag and Release go on working
    // with it even when the pointer leaves it.
    const int s = SelectAt(x, 0x5660);
    if (s < 0)
        return;
    Mark(s, 0x5660);
    InputStrip& st = m_strips[std::size_t(s)];
    m_switchedOnPress = false;
    m_dragActive = false;
    m_dragStart = -1;
    auto capture = [&](int hot) {
        m_hot = hot;
        m_captured = true;
    };
    if (st.faderL.contains(x, y)) {
        capture(kHotFaderL);
    } else if (st.faderR.contains(x, y)) {
        capture(kHotFaderR);
    } else if (st.panL.contains(x, y)) {
        capture(kHotPanL);
    } else if (st.panR.contains(x, y)) {
        capture(kHotPanR);
    } else if (st.selector.contains(x, y)) {
        const bool rightHalf = x >= st.selector.left + st.selector.width() / 2;
        if (rightHalf != st.rightShown)
            capture(kHotSelector);
    } else if (st.buttons.contains(x, y)) {
        // Four equal buttons share the row: 60 pixels into a width of 100 gives 60 * 4 / 100 = 2,
        // the third. The min caps the result at 3, and the max avoids dividing by zero when the
        // width is 0.
        const int quarter = std::min(3, (x - st.buttons.left) * 4 / std::max(1, st.buttons.width()));
        capture(kHotDsp + quarter);
        Mark(s, kDrawButtons);
    } else if (st.output.contains(x, y)) {
        capture(kHotOutput);
    } else if (st.plate.contains(x, y)) {
        // The plate gets ready for typing without capturing the mouse, so Release returns early
        // and leaves m_hot at kHotLabel. The last 20 pixels on the right do not start editing.
        if (x < st.plate.right - 20)
            m_hot = kHotLabel;
    } else if (st.dsp) {
        for (int j = 0; j < 4; ++j)
            if (st.inserts[j].contains(x, y))
                capture(kHotSlot1 + j);
        for (int k = 0; k < 8; ++k)
            if (st.aux[k].contains(x, y)) {
                capture(kHotAux1 + k);
                const kx::tagVChannel* b = st.link ? st.left : (st.rightShown ? st.right : nullptr);
                if (b && b->send[k].value == kSendOff) {
                    SwitchSend(s, k);
                    // Tells Release that this click has already switched the send on; without it
                    // the release would switch it straight off again.
                    m_switchedOnPress = true;
                }
            }
    }
    Repaint();
}

void CInputStrips::Drag(int x, int y, KeyMods mods)
{
    if (!m_captured || !Valid(m_selected))
        return;
    const int s = m_selected;
    InputStrip& st = m_strips[std::size_t(s)];
    if (m_hot == kHotFaderL || m_hot == kHotFaderR) {
        const bool right = m_hot == kHotFaderR;
        const Rect& f = right ? st.faderR : st.faderL;
        int v = FaderValueAt(f.top, y, faderTravel());
        // Shift catches the fader near 96: 86 to 114 become 96, other values pass.
        if (mods.shift && v > 85 && v < 115)
            v = 96;
        SetVolume(s, v, right);
    } else if (m_hot == kHotPanL || m_hot == kHotPanR) {
        const bool right = m_hot == kHotPanR;
        const Rect& p = right ? st.panR : st.panL;
        // The knob is SkinW(9) / 2 wide, so taking off SkinW(9) / 4 puts its middle under the
        // pointer. With a travel of 20, 10 pixels in gives 10 * 127 / 20 = 63. Values beyond the
        // ends are clamped by SetPan.
        int v = (x - SkinW(9) / 4 - p.left) * 127 / panTravel();
        if (mods.shift && v > 45 && v < 75)
            v = 64;
        SetPan(s, v, right);
    } else if (m_hot >= kHotAux1 && m_hot < kHotAux1 + 8) {
        const int k = m_hot - kHotAux1;
        kx::tagVChannel* shown = st.shown();
        if (!shown || shown->send[k].value == kSendOff)
            return;
        // The start level is read at the first move rather than in Press, and by then a send that
        // Press switched on has its level back. m_dragActive also tells Release that this was a
        // drag, not a click.
        if (!m_dragActive) {
            m_dragStart = shown->send[k].value;
            m_dragActive = true;
        }
        const Rect& cell = st.aux[k];
        // One pixel outside the cell is one step: from 60, 15 pixels above the top gives 75 and 10
        // below the bottom gives 50. Back inside the cell the start level returns.
        int level = m_dragStart;
        if (y < cell.top)
            level = std::min(127, m_dragStart + (cell.top - y));
        else if (y >= cell.bottom)
            level = std::max(0, m_dragStart + (cell.bottom - y));
        // Linked sends are both set to the same level, unlike linked faders, which move by the
        // same difference.
        if (st.link) {
            if (st.left)
                st.left->send[k].value = Byte(level);
            if (st.right)
                st.right->send[k].value = Byte(level);
        } else {
            shown->send[k].value = Byte(level);
        }
        Modified();
    }
}

PopupRequest CInputStrips::Release(int x, int y)
{
    PopupRequest request;
    if (!m_captured)
        return request;
    m_captured = false;
    const int s = m_selected;
    if (!Valid(s)) {
        m_hot = kHotNone;
        return request;
    }
    InputStrip& st = m_strips[std::size_t(s)];
    const int hot = m_hot;
    if (hot >= kHotDsp && hot <= kHotLink) {
        // -1 stands for a release outside the row and equals no button, so sliding off before
        // letting go cancels the click.
        const int quarter = st.buttons.contains(x, y)
                                ? std::min(3, (x - st.buttons.left) * 4 / std::max(1, st.buttons.width()))
                                : -1;
        if (quarter == hot - kHotDsp) {
            m_hot = kHotNone;
            switch (hot) {
            case kHotDsp: ToggleDsp(s); break;
            case kHotMute: Mute(s); break;
            case kHotSolo: Solo(s); break;
            case kHotLink: Link(s); break;
            }
        }
    } else if (hot == kHotSelector) {
        const bool rightHalf = x >= st.selector.left + st.selector.width() / 2;
        if (st.selector.contains(x, y) && rightHalf != st.rightShown)
            ToggleSide(s);
    } else if (hot >= kHotAux1 && hot < kHotAux1 + 8) {
        const int k = hot - kHotAux1;
        // A drag, or a press that switched the send on, has done its work; neither may count as a
        // click as well.
        if (m_dragActive || m_switchedOnPress) {
            m_dragActive = false;
            m_dragStart = -1;
        } else if (st.aux[k].contains(x, y)) {
            // The last 15 pixels of the cell ask for the level popup, and just for a send that is
            // on; the rest of the cell toggles.
            if (x < st.aux[k].right - 15) {
                SwitchSend(s, k);
            } else if (st.shown() && st.shown()->send[k].value != kSendOff) {
                request.kind = PopupKind::SendLevel;
                request.strip = s;
                request.index = k;
                request.anchor = st.aux[k];
            }
        }
        m_switchedOnPress = false;
    } else if (hot >= kHotSlot1 && hot < kHotSlot1 + 4) {
        const int j = hot - kHotSlot1;
        if (st.inserts[j].contains(x, y) && !SlotAsksEffectList(st.inserts[j], x, s, j, request))
            OpenEffectForEditing(s, j);
    } else if (hot == kHotPanL || hot == kHotPanR) {
        Mark(s, hot == kHotPanL ? kDrawPanL : kDrawPanR);
    } else if (hot == kHotFaderL || hot == kHotFaderR) {
        Mark(s, kDrawFaderL | kDrawFaderR);
    } else if (hot == kHotOutput) {
        if (st.output.contains(x, y)) {
            request.kind = PopupKind::Output;
            request.strip = s;
            request.anchor = st.output;
        }
    }
    m_hot = kHotNone;
    Mark(s, kDrawAll);
    Repaint();
    return request;
}

// Names the controls an automation popup would work on and leaves the selection alone, since the
// strip is found with StripAt. A linked strip yields two targets, left first; otherwise first
// holds the one side and second is not set. A target's register is null when that side has no
// control.
PopupRequest CInputStrips::RightPress(int x, int y)
{
    PopupRequest request;
    const int s = StripAt(x);
    if (s < 0)
        return request;
    InputStrip& st = m_strips[std::size_t(s)];
    auto reg = [](kx::tagVChannel* b, int what) -> kx::tagMAREG* {
        if (!b)
            return nullptr;
        return what == 0 ? &b->volume : &b->pan;
    };
    const StageRef left{StageKind::Input, st.leftChannel}, right{StageKind::Input, st.rightChannel};
    auto controls = [&](int what, bool isRight, const Rect& anchor) {
        request.kind = PopupKind::Automation;
        request.strip = s;
        request.anchor = anchor;
        if (st.link) {
            request.first = {left, reg(st.left, what)};
            request.second = {right, reg(st.right, what)};
        } else {
            request.first = isRight ? AutomationTarget{right, reg(st.right, what)} : AutomationTarget{left, reg(st.left, what)};
        }
    };
    if (st.faderL.contains(x, y))
        controls(0, false, st.faderL);
    else if (st.faderR.contains(x, y))
        controls(0, true, st.faderR);
    else if (st.panL.contains(x, y))
        controls(1, false, st.panL);
    else if (st.panR.contains(x, y))
        controls(1, true, st.panR);
    else if (st.dsp) {
        for (int k = 0; k < 8; ++k) {
            if (!st.aux[k].contains(x, y))
                continue;
            kx::tagVChannel* shown = st.shown();
            // A send that is off is switched on first, so the targeted register holds its saved
            // level and not kSendOff.
            if (shown && shown->send[k].value == kSendOff)
                SwitchSend(s, k);
            request.kind = PopupKind::Automation;
            request.strip = s;
            request.index = k;
            request.anchor = st.aux[k];
            if (st.link) {
                request.first = {left, st.left ? &st.left->send[k] : nullptr};
                request.second = {right, st.right ? &st.right->send[k] : nullptr};
            } else {
                request.first = {st.shownStage(), shown ? &shown->send[k] : nullptr};
            }
        }
    }
    return request;
}

void CInputStrips::DoubleClick(int x, int y)
{
    const int s = StripAt(x);
    if (s < 0 || !m_strips[std::size_t(s)].plate.contains(x, y))
        return;
    m_strips[std::size_t(s)].labelMode = !m_strips[std::size_t(s)].labelMode;
    // The first press of the double click may have put m_hot at kHotLabel; clearing it stops the
    // typing, so the double click just switches between label and instruments.
    m_hot = kHotNone;
    Mark(s, 0x4660);
    Repaint();
}

// --- Keys ----------------------------------------------------------------------------------------

void CInputStrips::StepVolume(int s, int target)
{
    InputStrip& st = m_strips[std::size_t(s)];
    const bool right = st.rightShown;
    // Moves one step per pass through SetVolume, so a linked side follows. Levels run from 0 to
    // 127, so at most 127 steps are needed; the limit of 128 ends the loop even if the value never
    // reaches the target.
    for (int guard = 0; guard < 128; ++guard) {
        const kx::tagVChannel* b = right ? st.right : st.left;
        if (!b || b->volume.value == target)
            break;
        SetVolume(s, b->volume.value + (b->volume.value < target ? 1 : -1), right);
    }
}

void CInputStrips::StepPan(int s, int target)
{
    InputStrip& st = m_strips[std::size_t(s)];
    const bool right = st.rightShown;
    for (int guard = 0; guard < 128; ++guard) {
        const kx::tagVChannel* b = right ? st.right : st.left;
        if (!b || b->pan.value == target)
            break;
        SetPan(s, b->pan.value + (b->pan.value < target ? 1 : -1), right);
    }
}

void CInputStrips::KeyDown(Key key, KeyMods mods)
{
    if (!Valid(m_selected))
        return;
    const int s = m_selected;
    InputStrip& st = m_strips[std::size_t(s)];
    const bool right = st.rightShown;
    const kx::tagVChannel* b = right ? st.right : st.left;
    const int volume = b ? b->volume.value : 0;
    const int pan = b ? b->pan.value : 0;
    switch (key) {
    case Key::Tab: {
        const int old = m_selected;
        m_selected = NextStripForTab(old, count(), mods.shift, m_scroll, m_cx);
        Mark(old, 0x5660);
        Mark(m_selected, 0x5660);
        Repaint();
        break;
    }
    case Key::Up:
        Modified();
        if (volume < 127)
            SetVolume(s, volume + 1, right);
        break;
    case Key::Down:
        Modified();
        if (volume > 0)
            SetVolume(s, volume - 1, right);
        break;
    case Key::Home:
        Modified();
        if (volume < 127)
            StepVolume(s, mods.shift ? 96 : 127);
        break;
    case Key::End:
        Modified();
        StepVolume(s, 0);
        break;
    case Key::Left:
        if (pan > 0)
            SetPan(s, pan - 1, right);
        break;
    case Key::Right:
        if (pan < 127)
            SetPan(s, pan + 1, right);
        break;
    case Key::PageUp: StepPan(s, 127); break;
    case Key::PageDown: StepPan(s, 0); break;
    case Key::M:
        if (mods.ctrl)
            Mute(s);
        break;
    case Key::S:
        if (mods.ctrl)
            Solo(s);
        break;
    case Key::K:
        if (mods.ctrl)
            Link(s);
        break;
    case Key::F2:
        st.labelMode = true;
        m_hot = kHotLabel;
        Mark(s, kDrawPlate);
        Repaint();
        break;
    default: break;
    }
}

// Edits the label of the selected strip, where m_hot at kHotLabel means that typing is under way.
// A character not handled by an earlier branch starts the editing by itself, without a click or F2
// first. Escape ends the editing but keeps the text typed so far, since the label is changed in
// place.
void CInputStrips::Char(char c)
{
    if (!Valid(m_selected))
        return;
    const int s = m_selected;
    InputStrip& st = m_strips[std::size_t(s)];
    const bool editing = m_hot == kHotLabel;
    if (c == '\t') {
        // only redraws
    } else if (c == '\r' || c == '\n') {
        if (editing)
            m_hot = kHotNone;
        else
            st.labelMode = !st.labelMode;
    } else if (c == 27) {
        m_hot = kHotNone;
    } else if (c == '\b') {
        if (editing && !st.label.empty()) {
            st.label.pop_back();
            Modified();
        }
    } else {
        if (st.label.size() >= std::size_t(kLabelChars)) {
            if (m_host)
                m_host->Beep();
        } else {
            st.labelMode = true;
            m_hot = kHotLabel;
            st.label.push_back(c);
            Modified();
        }
    }
    Mark(s, kDrawPlate);
    Repaint();
}

void CInputStrips::FocusLost()
{
    if (m_hot == kHotLabel) {
        m_hot = kHotNone;
        Mark(m_selected, kDrawPlate);
        Repaint();
    }
}

// --- Effects and outputs -------------------------------------------------------------------------

std::string CInputStrips::EffectLabel(int channelNumber, int slot, EffectRef effect) const
{
    const int id = m_engine && effect ? m_engine->EffectId(effect) : -1;
    switch (id) {
    case 256: return FormatHostString(host::IDS_DSP_LABEL_REVERB, channelNumber, slot);
    case 257: return FormatHostString(host::IDS_DSP_LABEL_CHORUS, channelNumber, slot);
    case 258: return FormatHostString(host::IDS_DSP_LABEL_TAPDELAY, channelNumber, slot);
    case 259: return FormatHostString(host::IDS_DSP_LABEL_EQ, channelNumber, slot);
    default: break;
    }
    std::string name = HostString(host::IDS_DSP_UNKNOWN_EFFECT);
    // An id outside 256 to 259 gets its name from the installed effect with the same id; if none
    // can name it, the unknown-effect text stays.
    if (m_engine)
        for (int n = 0; n < m_engine->NumInstalledEffects(); ++n) {
            EffectRef installed = m_engine->InstalledEffect(n);
            std::string candidate;
            if (installed && m_engine->EffectId(installed) == id && m_engine->EffectName(installed, &candidate)) {
                name = candidate;
                break;
            }
        }
    return FormatHostString(host::IDS_DSP_LABEL_OTHER, channelNumber, name.c_str(), slot);
}

void CInputStrips::OpenEffectForEditing(int s, int slot)
{
    if (!Valid(s) || !m_engine || slot < 0 || slot > 3)
        return;
    InputStrip& st = m_strips[std::size_t(s)];
    EffectRef effect = m_engine->SlotEffect(st.shownStage(), slot);
    if (!effect || !m_editors)
        return;
    const int id = m_engine->EffectId(effect);
    CDspEditorItem* item = m_editors->FindForEffect(id);
    if (!item)
        return;
    // Numbers in the label count from 1: the right side of strip 3 is channel 2 * 3 + 1 + 1 = 8,
    // and slot 0 reads as 1.
    const std::string label = EffectLabel(2 * s + 1 + (st.rightShown ? 1 : 0), slot + 1, effect);
    Modified();
    if (m_instances) {
        // AddEditor ignores an instance it already lists, so opening the same effect twice just
        // selects it again. SelectEditor needs the entry, and ShowPage the current entry, so the
        // order is fixed.
        m_instances->AddEditor(item, effect, label, id - 256, 0);
        m_instances->SelectEditor(item, effect, 0);
        m_instances->ShowPage(ShowCommand::Show, 0);
    }
}

// Relies on the caller for a valid strip and an engine; it checks neither.
void CInputStrips::RemoveSlotEffect(int s, int slot, bool markModified)
{
    InputStrip& st = m_strips[std::size_t(s)];
    EffectRef effect = m_engine->SlotEffect(st.shownStage(), slot);
    if (!effect)
        return;
    // The editor goes first, so that no entry still refers to the effect when the engine removes
    // it.
    if (m_instances)
        m_instances->RemoveEditor(effect, 0);
    m_engine->RemoveEffect(st.shownStage());
    if (markModified)
        Modified();
}

void CInputStrips::ApplyEffectChoice(int s, int slot, const EffectChoiceItem& item)
{
    if (!Valid(s) || !m_engine || slot < 0 || slot > 3)
        return;
    InputStrip& st = m_strips[std::size_t(s)];
    if (item.data == kChoiceRemove) {
        RemoveSlotEffect(s, slot, true);
    } else if (item.data == kChoiceEffect && item.effect) {
        // Only the last insert can change: a filled slot followed by another is left alone.
        const bool lastOrFree = slot == 3 || !m_engine->SlotEffect(st.shownStage(), slot + 1);
        EffectRef held = m_engine->SlotEffect(st.shownStage(), slot);
        const int id = m_engine->EffectId(item.effect);
        // Choosing the effect the slot already holds changes nothing, so its settings survive.
        if (!lastOrFree || (held && m_engine->EffectId(held) == id))
            return;
        if (held)
            RemoveSlotEffect(s, slot, false);
        if (m_engine->AddEffect(st.shownStage(), DWORD(id)))
            Modified();
    }
    Mark(s, kDrawInserts);
    Repaint();
}

void CInputStrips::SetStripOutput(int s, int index)
{
    if (!Valid(s) || !m_engine)
        return;
    EnableMap map{};
    // Valid indexes count the enabled outputs: with 4 enabled, 0 to 3 pass. Without an engine host
    // or its map the count is 0 and every index is refused.
    const int active = m_engine->HasEngineHost() && m_engine->OutputEnableMap(&map) ? CountEnabled(map) : 0;
    if (index < 0 || index >= active) {
        if (m_host)
            m_host->Message(host::IDS_DSP_INVALID_OUTPUT);
        return;
    }
    InputStrip& st = m_strips[std::size_t(s)];
    // Both channels of the strip go to the same output, which is why OutputText asks for the left
    // one only.
    const bool ok = m_engine->SetOutput({StageKind::Input, st.leftChannel}, DWORD(index)) &&
                    m_engine->SetOutput({StageKind::Input, st.rightChannel}, DWORD(index));
    if (ok) {
        Modified();
        Mark(s, kDrawOutput);
        Repaint();
    } else if (m_host) {
        m_host->Message(host::IDS_DSP_OUTPUT_NOT_SET);
    }
}

// --- Texts ---------------------------------------------------------------------------------------

std::string CInputStrips::PlateText(int s) const
{
    if (!Valid(s))
        return {};
    const InputStrip& st = m_strips[std::size_t(s)];
    if (st.labelMode) {
        if (!st.label.empty())
            return st.label;
        if (s == m_selected && m_hot != kHotNone)
            return {};
        return HostString(host::IDS_DSP_TYPE_HERE);
    }
    if (st.instruments.empty())
        return HostString(host::IDS_DSP_EMPTY);
    if (st.instruments.size() == 1)
        return st.instruments[0].name.empty() ? HostString(host::IDS_DSP_UNKNOWN) : st.instruments[0].name;
    return HostString(host::IDS_DSP_MULTI_INSTR);
}

bool CInputStrips::PlateArrow(int s) const
{
    if (!Valid(s))
        return false;
    const InputStrip& st = m_strips[std::size_t(s)];
    // A label hides the instrument names, so even one instrument is worth an arrow; without a
    // label a single name is already on the plate and the arrow needs two.
    return st.labelMode ? !st.instruments.empty() : st.instruments.size() > 1;
}

std::string CInputStrips::OutputText(int s) const
{
    if (!Valid(s) || !m_engine || !m_engine->HasEngineHost())
        return {};
    EnableMap map{};
    if (!m_engine->OutputEnableMap(&map))
        return {};
    return dsp::OutputText(map, m_engine->GetOutput({StageKind::Input, m_strips[std::size_t(s)].leftChannel}));
}

std::string CInputStrips::ValueText(int s, bool right) const
{
    if (!Valid(s))
        return {};
    const kx::tagVChannel* b = right ? m_strips[std::size_t(s)].right : m_strips[std::size_t(s)].left;
    char text[8];
    // Reads the control and not the saved volume, so a muted strip shows 000 while its knob stays
    // up. Three digits with leading zeros: 7 becomes 007.
    std::snprintf(text, sizeof text, "%03d", b ? int(b->volume.value) : 0);
    return text;
}

bool CInputStrips::SlotFilled(int s, int slot) const
{
    return Valid(s) && m_engine && m_engine->SlotEffect(m_strips[std::size_t(s)].shownStage(), slot) != nullptr;
}

std::string CInputStrips::SlotText(int s, int slot) const
{
    if (!Valid(s) || !m_engine)
        return {};
    EffectRef effect = m_engine->SlotEffect(m_strips[std::size_t(s)].shownStage(), slot);
    std::string name;
    if (effect && m_engine->EffectName(effect, &name))
        return name;
    return HostString(host::IDS_DSP_EFFECT_EMPTY_SLOT);
}

std::string CInputStrips::AuxText(int s, int k) const
{
    if (!Valid(s) || !m_strips[std::size_t(s)].shown())
        return {};
    // The mask keeps the index within the eight sends; 8 would wrap to 0.
    const int v = m_strips[std::size_t(s)].shown()->send[k & 7].value;
    if (v == kSendOff)
        return HostString(host::IDS_DSP_AUX);
    char text[8];
    std::snprintf(text, sizeof text, "%03d", v);
    return text;
}

std::vector<std::string> CInputStrips::InstrumentMenu(int s) const
{
    std::vector<std::string> lines;
    if (Valid(s))
        for (const RoutedInstrument& r : m_strips[std::size_t(s)].instruments)
            lines.push_back(FormatHostString(host::IDS_DSP_INSTRUMENT_LINE, r.port, r.channel, r.name.c_str()));
    return lines;
}

UINT CInputStrips::HelpHit(int x, int y, int controlId) const
{
    const int s = StripAt(x);
    // A point that hits no part answers with the control's own id above 0x60000; part answers
    // start at 0x70000, so the two ranges stay apart while ids are below 0x10000.
    const UINT outside = 0x60000 + UINT(controlId);
    if (s < 0)
        return outside;
    const InputStrip& st = m_strips[std::size_t(s)];
    const auto help = [](UINT id) { return 0x70000 + id; };
    // Inserts and sends do not react while the strip's DSP switch is off, so they give no help
    // either.
    if (st.dsp) {
        for (const Rect& r : st.inserts)
            if (r.contains(x, y))
                return help(host::IDS_DSP_HELP_INPUT_EFFECTS);
        for (const Rect& r : st.aux)
            if (r.contains(x, y))
                return help(host::IDS_DSP_HELP_INPUT_AUXES);
    }
    if (st.selector.contains(x, y))
        return help(host::IDS_DSP_HELP_LR_TOGGLE);
    // The four button helps are reached by adding the quarter, so their string ids must follow
    // each other in button order, DSP, Mute, Solo, Link: quarter 2 gives IDS_DSP_HELP_DSP + 2.
    if (st.buttons.contains(x, y))
        return help(host::IDS_DSP_HELP_DSP +
                    UINT(std::min(3, (x - st.buttons.left) * 4 / std::max(1, st.buttons.width()))));
    if (st.panL.contains(x, y))
        return help(host::IDS_DSP_HELP_PAN_L);
    if (st.panR.contains(x, y))
        return help(host::IDS_DSP_HELP_PAN_R);
    if (st.faderL.contains(x, y))
        return help(host::IDS_DSP_HELP_SLIDER_L);
    if (st.faderR.contains(x, y))
        return help(host::IDS_DSP_HELP_SLIDER_R);
    if (st.output.contains(x, y))
        return help(host::IDS_DSP_HELP_OUTPUTS);
    if (st.plate.contains(x, y))
        return help(host::IDS_DSP_HELP_CHANNEL_LABEL);
    return outside;
}

// --- Notifications -------------------------------------------------------------------------------

void CInputStrips::MeterPoll()
{
    // The controls can change without passing through this class, so each tick compares them with
    // cached values and marks the parts that differ. One Repaint at the end covers all strips, and
    // a tick without changes asks for none.
    bool any = false;
    for (int s = 0; s < count(); ++s) {
        InputStrip& st = m_strips[std::size_t(s)];
        auto check = [&](int value, int& cache, int mask) {
            if (value != cache) {
                cache = value;
                Mark(s, mask);
                any = true;
            }
        };
        if (st.left) {
            check(st.left->volume.value, st.cachedVolL, kDrawMeterL | kDrawFaderL);
            check(st.left->pan.value, st.cachedPanL, kDrawPanL);
            check(st.left->meter, st.cachedMeterL, kDrawMeterL | kDrawFaderL);
        }
        if (st.right) {
            check(st.right->meter, st.cachedMeterR, kDrawMeterR | kDrawFaderR);
            check(st.right->volume.value, st.cachedVolR, kDrawMeterR | kDrawFaderR);
            check(st.right->pan.value, st.cachedPanR, kDrawPanR);
        }
        for (const kx::tagVChannel* b : {st.left, st.right})
            if (b)
                for (int k = 0; k < 8; ++k)
                    check(b->send[k].value, st.cachedAux[k], kDrawAux);
    }
    if (any)
        Repaint();
}

void CInputStrips::OnPanelNotify(int code, long)
{
    // A new configuration may change the controls themselves and so needs a full Build; the codes
    // that end in BuildInstrumentLists just renew the instrument lists, and repaint if the page is
    // visible.
    switch (code) {
    case kNotifyConfig: Build(); break;
    case kNotifyMeterTick: MeterPoll(); break;
    case kNotifyLoaded:
    case kNotifyFreed4:
    case kNotifyFreed5:
    case kNotifyProgram:
    case kNotifyRouting12:
    case kNotifyRouting:
    case kNotifyMetersResumed: BuildInstrumentLists(true); break;
    case kNotifyReset: FreeInstrumentLists(); break;
    case kNotifySectionApplied:
        MarkAll();
        BuildInstrumentLists(false);
        Repaint();
        break;
    case kNotifyShown:
        // Page 0 is this page's side of the instance popup: it is hidden along with the page and
        // comes back with it if it was open.
        if (m_instances)
            m_instances->OwnerShown(0);
        break;
    case kNotifyHidden:
        if (m_instances)
            m_instances->OwnerHidden(0);
        break;
    default: break;
    }
}

}  // namespace orbi::dsp
