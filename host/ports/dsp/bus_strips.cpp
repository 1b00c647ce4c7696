/*
 * Turns mouse, keyboard and panel notifications for two pages of mixer strips into changes of
 * engine state, and marks the parts to draw again. On both pages Build, run on a configuration
 * notification, ties strips to engine memory, and Layout sets the rectangles that later hit tests
 * use. Press records the control in m_hot and m_captured, Drag turns fader movement into SetLevel
 * calls, and Release carries out the buttons. SetLevel writes the engine's byte in place and moves
 * the partner of a linked pair by the same amount. The meter tick compares engine values with
 * remembered ones and repaints when they differ.
 */
#include "host/ports/dsp/bus_strips.h"

#include <cstdio>
#include <cstring>

#include "host/core/strings/host_strings.h"

namespace orbi::dsp {

using host::FormatHostString;
using host::HostString;

namespace {

// Up, Down, Home and End of the Aux Busses and Master pages: Link turned on, the left level
// moved (the right follows). `level` is the left level the key starts from. False for other keys.
template <class Page>
bool LinkedLevelKey(Page& page, int s, bool& linked, int level, Key key, KeyMods mods)
{
    // Walks to the target one unit at a time through SetLevel, so a linked right level follows at
    // each step. The guard ends the loop when the level can't move, as for a bus without a control
    // block, where Level stays 0 and SetLevel does nothing; 128 rounds are enough for the whole
    // range of 0 to 127.
    auto step = [&](int target) {
        for (int guard = 0; guard < 128 && page.Level(s, false) != target; ++guard)
            page.SetLevel(s, page.Level(s, false) + (page.Level(s, false) < target ? 1 : -1), false);
    };
    switch (key) {
    case Key::Up:
        // At 127 the key is still reported as handled, but neither the level nor Link changes.
        if (level < 127) {
            // Set before SetLevel, which reads this same flag through the strip to decide whether
            // the right level moves too.
            linked = true;
            page.SetLevel(s, level + 1, false);
        }
        return true;
    case Key::Down:
        if (level > 0) {
            linked = true;
            page.SetLevel(s, level - 1, false);
        }
        return true;
    case Key::Home:
        if (level < 127) {
            linked = true;
            // With Shift the target is 96, which can also mean going down: from 100 the level
            // takes four steps to 96.
            step(mods.shift ? 96 : 127);
        }
        return true;
    case Key::End:
        // Unlike the other keys, End doesn't look at the level first, so Link is turned on even
        // when the left level is already 0.
        linked = true;
        step(0);
        return true;
    default: return false;
    }
}

}  // namespace

// === Aux busses ======================================================================================

CAuxBusStrips::CAuxBusStrips(CDspEngine* engine, CDspHost* host, CDspEditorList* editors,
                             CEffectInstanceModel* instances)
    : m_engine(engine), m_host(host), m_editors(editors), m_instances(instances)
{
}

void CAuxBusStrips::Build()
{
    if (m_instances) {
        // 1 is this page's number in the instance model, and each call this class makes to the
        // model passes it.
        m_instances->remembered[1] = false;
        m_instances->ClearPage(1);
    }
    if (!m_engine || !m_engine->HasMixer()) {
        // Without a mixer the page is emptied, but Layout still runs so that the scroll range
        // drops to no strips and the page is repainted.
        m_strips.clear();
        Layout(m_cx, m_cy);
        return;
    }
    const int n = std::min(m_engine->NumAuxBusses(), kMaxStrips);
    // An unchanged bus count keeps the strips with their rectangles and selection; they are drawn
    // afresh and Link is turned back on in all of them.
    if (n == count() && n > 0) {
        for (AuxBusStrip& st : m_strips)
            st.dirty = st.linked = true;
        m_mask = kDrawAll;
        Repaint();
        return;
    }
    // A negative count would become a huge size_t, so it is raised to 0 first.
    m_strips.assign(std::size_t(std::max(n, 0)), AuxBusStrip{});
    for (int b = 0; b < count(); ++b) {
        m_strips[std::size_t(b)].bus = b;
        m_strips[std::size_t(b)].block = m_engine->BusControls(b);
    }
    // The selected strip may no longer exist after a change to fewer busses.
    if (m_selected >= count())
        m_selected = 0;
    m_mask = kDrawAll;
    // The new strips have no rectangles yet, so they are laid out for the last known page size.
    Layout(m_cx, m_cy);
}

void CAuxBusStrips::Layout(int cx, int cy)
{
    m_cx = cx;
    m_cy = cy;
    // Skin 14 covers the four insert slots as one picture, so one slot is a quarter of its height.
    const int slotH = SkinH(14) / 4;
    for (int b = 0; b < count(); ++b) {
        AuxBusStrip& st = m_strips[std::size_t(b)];
        const int x0 = kStripWidth * b;
        st.strip = {x0, 0, x0 + kStripWidth, cy};
        for (int j = 0; j < 4; ++j)
            st.inserts[j] = MakeRect(x0 + 57 - SkinW(14) / 2, 1 + j * slotH, SkinW(14), slotH);
        // From here down each control hangs from the bottom of the one above: inserts, link,
        // faders, output, plate. The assignments must keep this order, because each reads a
        // rectangle set before it.
        st.link = MakeRect(x0 + 2, st.inserts[3].bottom + 2, SkinW(16) / 4, SkinH(16) / 4);
        st.faderL = MakeRect(x0 + 18, st.link.bottom + 2, SkinW(17), SkinH(17));
        st.faderR = MakeRect(x0 + 79, st.link.bottom + 2, SkinW(17), SkinH(17));
        st.output = MakeRect(x0 + 57 - SkinW(20) / 2, st.faderL.bottom + 20, SkinW(20), SkinH(20));
        st.plate = MakeRect(x0, st.output.bottom + 4, kStripWidth, SkinH(36));
        // The knobs come after the faders because their place is worked out from the fader
        // rectangle and the current level.
        for (bool right : {false, true})
            (right ? st.knobR : st.knobL) = FaderKnob(right ? st.faderR : st.faderL, faderTravel(), Level(b, right));
        st.dirty = true;
    }
    m_scroll.SetSizes(cx, count());
    m_mask = kDrawAll;
    Repaint();
}


// A strip without a control block reads as level 0, so callers needn't test for the block
// themselves.
int CAuxBusStrips::Level(int s, bool right) const
{
    if (!Valid(s) || !m_strips[std::size_t(s)].block)
        return 0;
    const kx::tagABus* b = m_strips[std::size_t(s)].block;
    return right ? b->returnRight.value : b->returnLeft.value;
}

// Sets one return level and, when linked, moves the other by the same difference. With left 100
// and right 90, setting left to 110 makes right 100. The nested call passes fromLink, which stops
// it from moving the first level again.
void CAuxBusStrips::SetLevel(int s, int value, bool right, bool fromLink)
{
    if (!Valid(s))
        return;
    AuxBusStrip& st = m_strips[std::size_t(s)];
    if (!st.block)
        return;
    // Clamped before the difference is taken, so the partner moves by what this level really moved
    // and not by what was asked for.
    value = ClampLevel(value);
    kx::tagMAREG& reg = right ? st.block->returnRight : st.block->returnLeft;
    // Must be read before the write below, since the partner's move is the new value minus this
    // one.
    const int old = reg.value;
    reg.value = std::uint8_t(value);
    if (!fromLink && st.linked) {
        const kx::tagMAREG& other = right ? st.block->returnLeft : st.block->returnRight;
        SetLevel(s, other.value + (value - old), !right, true);
    }
    Modified();
    // A left change marks both faders. In a linked change one of the two calls is for the left, so
    // both get drawn whichever side began it.
    Mark(s, right ? kDrawFaderR : (kDrawFaderL | kDrawFaderR));
    Repaint();
}

void CAuxBusStrips::Link(int s) { Toggle(s, &AuxBusStrip::linked, kDrawLinkButton); }

void CAuxBusStrips::Press(int x, int y)
{
    const int s = SelectAt(x, kDrawFaderL | kDrawFaderR);
    if (s < 0)
        return;
    AuxBusStrip& st = m_strips[std::size_t(s)];
    // Only a hit on a control captures the mouse. A press elsewhere in the strip just selects it,
    // and Drag and Release then do nothing because m_captured stays false.
    auto capture = [&](int hot) {
        m_hot = hot;
        m_captured = true;
    };
    if (st.faderL.contains(x, y))
        capture(kHotFaderL);
    else if (st.faderR.contains(x, y))
        capture(kHotFaderR);
    else if (st.link.contains(x, y)) {
        // The button is only marked here; Link itself toggles in Release.
        capture(kHotLink);
        Mark(s, kDrawLinkButton);
    } else if (st.output.contains(x, y))
        capture(kHotOutput);
    else
        for (int j = 0; j < 4; ++j)
            if (st.inserts[j].contains(x, y))
                capture(kHotSlot1 + j);
    // A press on the output box adds no fader marks; Release marks the whole strip anyway.
    if (m_hot != kHotOutput)
        Mark(s, kDrawFaderL | kDrawFaderR);
    Repaint();
}

void CAuxBusStrips::Drag(int, int y, KeyMods mods)
{
    // Slots, Link and the output box also capture the mouse, but they wait for the release, so a
    // drag concerns the two faders alone.
    if (!m_captured || !Valid(m_selected) || (m_hot != kHotFaderL && m_hot != kHotFaderR))
        return;
    AuxBusStrip& st = m_strips[std::size_t(m_selected)];
    const bool right = m_hot == kHotFaderR;
    const Rect& f = right ? st.faderR : st.faderL;
    int v = FaderValueAt(f.top, y, faderTravel());
    // Shift makes the fader snap to 96 from 86 to 114: 110 becomes 96, while 85 and 115 are kept
    // as they are.
    if (mods.shift && v > 85 && v < 115)
        v = 96;
    SetLevel(m_selected, v, right);
}

// Finishes the press. What needs a menu isn't done here but returned as a request for the caller,
// with the strip and the rectangle to open it at.
PopupRequest CAuxBusStrips::Release(int x, int y)
{
    PopupRequest request;
    if (!m_captured)
        return request;
    m_captured = false;
    const int s = m_selected;
    // Copied so that the capture state can be reset first; the early return below then leaves no
    // control held.
    const int hot = m_hot;
    m_hot = kHotNone;
    // A configuration notification between press and release can have emptied the page.
    if (!Valid(s))
        return request;
    AuxBusStrip& st = m_strips[std::size_t(s)];
    if (hot >= kHotSlot1 && hot < kHotSlot1 + 4) {
        const int j = hot - kHotSlot1;
        // A release outside the pressed slot cancels it. Inside, SlotAsksEffectList either fills
        // the request for a list of effects or returns false, and then the slot's effect is opened
        // for editing.
        if (st.inserts[j].contains(x, y) && !SlotAsksEffectList(st.inserts[j], x, s, j, request))
            OpenEffectForEditing(s, j);
    } else if (hot == kHotLink) {
        Link(s);
    } else if (hot == kHotOutput && st.output.contains(x, y)) {
        request.kind = PopupKind::Output;
        request.strip = s;
        request.anchor = st.output;
    }
    Mark(s, kDrawAll);
    Repaint();
    return request;
}

PopupRequest CAuxBusStrips::RightPress(int x, int y)
{
    PopupRequest request;
    const int s = StripAt(x);
    // The request points at registers inside the control block, so without a block there is
    // nothing to offer.
    if (s < 0 || !m_strips[std::size_t(s)].block)
        return request;
    AuxBusStrip& st = m_strips[std::size_t(s)];
    const StageRef stage = Stage(s);
    kx::tagMAREG* left = &st.block->returnLeft;
    kx::tagMAREG* right = &st.block->returnRight;
    if (st.faderL.contains(x, y)) {
        request.first = {stage, left};
        if (st.linked)
            request.second = {stage, right};
        request.anchor = st.faderL;
    } else if (st.faderR.contains(x, y)) {
        // A linked pair is given as left then right, the same order as from the left fader, so
        // both faders ask for the same pair. Unlinked, the right register stands alone as the
        // first.
        if (st.linked) {
            request.first = {stage, left};
            request.second = {stage, right};
        } else {
            request.first = {stage, right};
        }
        request.anchor = st.faderR;
    } else {
        // Anywhere but on a fader the request goes back as it was created.
        return request;
    }
    request.kind = PopupKind::Automation;
    request.strip = s;
    return request;
}

void CAuxBusStrips::KeyDown(Key key, KeyMods mods)
{
    if (!Valid(m_selected))
        return;
    const int s = m_selected;
    auto& st = m_strips[std::size_t(s)];
    // A handled level key ends here, so the keys below are tried only when the helper returns
    // false.
    if (LinkedLevelKey(*this, s, st.linked, st.cachedL, key, mods))  // as the level poll last read it
        return;
    if (key == Key::Tab) {
        const int old = m_selected;
        m_selected = NextStripForTab(old, count(), mods.shift, m_scroll, m_cx);
        // Both the strip left and the strip entered are marked, since the selection changes on
        // both.
        Mark(old, kDrawFaderL | kDrawFaderR | kDrawOutput);
        Mark(m_selected, kDrawFaderL | kDrawFaderR | kDrawOutput);
        Repaint();
    } else if (key == Key::K && mods.ctrl) {
        Link(s);
    }
}

// Goes from slot to effect, from effect to id and from id to editor item, and gives up quietly
// where a link of this chain is absent, as for an empty slot.
void CAuxBusStrips::OpenEffectForEditing(int s, int slot)
{
    if (!Valid(s) || !m_engine || !m_editors || slot < 0 || slot > 3)
        return;
    EffectRef effect = m_engine->SlotEffect(Stage(s), slot);
    if (!effect)
        return;
    const int id = m_engine->EffectId(effect);
    CDspEditorItem* item = m_editors->FindForEffect(id);
    if (!item || !m_instances)
        return;
    // A temporary Inputs page object, made with the engine alone, just to build the label in the
    // same way as that page does.
    CInputStrips labels(m_engine, nullptr, nullptr, nullptr);
    // Bus 0 gives 1, bus 1 gives 3 and bus 2 gives 5 as the first number; the slot is counted from
    // 1.
    const std::string label = labels.EffectLabel(2 * m_strips[std::size_t(s)].bus + 1, slot + 1, effect);
    m_instances->AddEditor(item, effect, label, id - 256, 1);
    m_instances->SelectEditor(item, effect, 1);
    m_instances->ShowPage(ShowCommand::Show, 1);
}

// Expects a valid strip and an engine, which ApplyEffectChoice has checked before calling. An
// empty slot returns before the document is marked as modified.
void CAuxBusStrips::RemoveSlotEffect(int s, int slot)
{
    EffectRef effect = m_engine->SlotEffect(Stage(s), slot);
    if (!effect)
        return;
    Modified();
    // The window's entry is looked up by the effect, so it goes before the engine drops that
    // effect.
    if (m_instances)
        m_instances->RemoveEditor(effect, 1);
    m_engine->RemoveEffect(Stage(s));
}

void CAuxBusStrips::ApplyEffectChoice(int s, int slot, const EffectChoiceItem& item)
{
    if (!Valid(s) || !m_engine || slot < 0 || slot > 3)
        return;
    const StageRef stage = Stage(s);
    if (item.data == kChoiceRemove) {
        RemoveSlotEffect(s, slot);
    } else if (item.data == kChoiceEffect && item.effect) {
        // As on the Inputs page, only the bus's last insert (or its next free slot) changes,
        // so the slots shown, the engine's and the effect window's entries stay in agreement.
        const bool lastOrFree = slot == 3 || !m_engine->SlotEffect(stage, slot + 1);
        EffectRef held = m_engine->SlotEffect(stage, slot);
        const int id = m_engine->EffectId(item.effect);
        // With slots 0 and 1 filled, a choice for slot 0 is refused and one for slot 1 replaces
        // its effect. Choosing the effect already held changes nothing and doesn't mark the
        // document.
        if (!lastOrFree || (held && m_engine->EffectId(held) == id))
            return;
        // The held effect is taken out first, so that the new one added to the stage follows the
        // remaining inserts.
        if (held)
            RemoveSlotEffect(s, slot);
        Modified();
        m_engine->AddEffect(stage, DWORD(id));
    }
    Mark(s, kDrawInserts);
    Repaint();
}

void CAuxBusStrips::SetStripOutput(int s, int index)
{
    if (!Valid(s) || !m_engine || !m_engine->HasEngineHost())
        return;
    EnableMap map{};
    // If the map can't be read, the count is 0 and any index is refused with the message below.
    const int active = m_engine->OutputEnableMap(&map) ? CountEnabled(map) : 0;
    // The index counts enabled outputs, not all outputs: with three enabled, 0 to 2 are accepted.
    if (index < 0 || index >= active) {
        if (m_host)
            m_host->Message(host::IDS_DSP_INVALID_OUTPUT);
        return;
    }
    // The document is marked as modified only after the engine has accepted the output.
    if (m_engine->SetOutput(Stage(s), DWORD(index))) {
        Modified();
        Mark(s, kDrawOutput);
        Repaint();
    } else if (m_host) {
        m_host->Message(host::IDS_DSP_OUTPUT_NOT_SET);
    }
}

std::string CAuxBusStrips::PlateText(int s) const
{
    // Busses count from 0 inside and from 1 on the plate, so bus 0 shows as 1.
    return Valid(s) ? FormatHostString(host::IDS_DSP_AUX_BUS, m_strips[std::size_t(s)].bus + 1) : std::string();
}

std::string CAuxBusStrips::OutputText(int s) const
{
    if (!Valid(s) || !m_engine || !m_engine->HasEngineHost())
        return {};
    EnableMap map{};
    if (!m_engine->OutputEnableMap(&map))
        return {};
    // Qualified because inside the class the plain name finds this member function and hides the
    // one in the namespace.
    return dsp::OutputText(map, m_engine->GetOutput(Stage(s)));
}

std::string CAuxBusStrips::SlotText(int s, int slot) const
{
    if (!Valid(s) || !m_engine)
        return {};
    EffectRef effect = m_engine->SlotEffect(Stage(s), slot);
    std::string name;
    if (effect && m_engine->EffectName(effect, &name))
        return name;
    // Shown for an empty slot and also for an effect whose name the engine can't give.
    return HostString(host::IDS_DSP_EFFECT_EMPTY_SLOT);
}

UINT CAuxBusStrips::HelpHit(int x, int y, int controlId) const
{
    const int s = StripAt(x);
    if (s >= 0) {
        const AuxBusStrip& st = m_strips[std::size_t(s)];
        for (const Rect& r : st.inserts)
            if (r.contains(x, y))
                return 0x70000 + host::IDS_DSP_HELP_AUX_EFFECTS;
        if (st.link.contains(x, y))
            return 0x70000 + host::IDS_DSP_HELP_AUX_LINK;
        if (st.faderL.contains(x, y))
            return 0x70000 + host::IDS_DSP_HELP_AUX_SLIDER_L;
        if (st.faderR.contains(x, y))
            return 0x70000 + host::IDS_DSP_HELP_AUX_SLIDER_R;
        if (st.output.contains(x, y))
            return 0x70000 + host::IDS_DSP_HELP_AUX_OUTPUTS;
    }
    // Points between controls, on the plate or outside the strips fall back to the help for the
    // control id passed in, in the 0x60000 range instead of 0x70000.
    return 0x60000 + UINT(controlId);
}

// Catches level changes however they were made, since SetLevel doesn't update the cached values.
// It also refreshes cachedL, from which the arrow keys start.
void CAuxBusStrips::LevelPoll()
{
    bool any = false;
    for (int s = 0; s < count(); ++s) {
        AuxBusStrip& st = m_strips[std::size_t(s)];
        if (!st.block)
            continue;
        if (st.block->returnLeft.value != st.cachedL) {
            st.cachedL = st.block->returnLeft.value;
            Mark(s, kDrawFaderL | kDrawFaderR);
            any = true;
        }
        if (st.block->returnRight.value != st.cachedR) {
            st.cachedR = st.block->returnRight.value;
            // A strip that is already dirty is waiting to be drawn, so a change of the right level
            // adds no new mark; the cache has been updated all the same.
            if (!st.dirty) {
                Mark(s, kDrawFaderL | kDrawFaderR);
                any = true;
            }
        }
    }
    if (any)
        Repaint();
}

void CAuxBusStrips::OnPanelNotify(int code, long)
{
    switch (code) {
    case kNotifyConfig: Build(); break;
    case kNotifyMeterTick: LevelPoll(); break;
    case kNotifyShown:
        m_scroll.SetSizes(m_cx, count());
        // Everything is marked again when the page appears, whatever was drawn before it was
        // hidden.
        m_mask = kDrawAll;
        Repaint();
        if (m_instances)
            m_instances->OwnerShown(1);
        break;
    case kNotifyHidden:
        if (m_instances)
            m_instances->OwnerHidden(1);
        break;
    default: break;
    }
}

// === Master outputs ==================================================================================

CMasterStrips::CMasterStrips(CDspEngine* engine, CDspHost* host) : m_engine(engine), m_host(host) {}

void CMasterStrips::Painted()
{
    for (int s = 0; s < count(); ++s) {
        MasterOutputStrip& st = m_strips[std::size_t(s)];
        // Strips that aren't dirty weren't drawn, so they keep the older meter levels and
        // MeterPoll can still see a difference.
        if (st.dirty) {
            st.drawnMeterL = MeterLevel(s, false);
            st.drawnMeterR = MeterLevel(s, true);
        }
    }
    // Must come after the loop, because it clears the dirty flags that the loop reads.
    CStripSet::Painted();
}

// Makes the strips anew on each configuration, since they hold pointers straight into the hardware
// output block. If the engine, its host, the mixer, the block or the enable map isn't available,
// the page ends up with no strips.
void CMasterStrips::Build()
{
    m_strips.clear();
    if (m_engine && m_engine->HasEngineHost() && m_engine->HasMixer()) {
        EnableMap map{};
        kx::tagKXHwOutput* hw = m_engine->HwOutput();
        if (hw && m_engine->OutputEnableMap(&map)) {
            std::uint32_t pairs;
            // Copied bytewise, so the read doesn't depend on the field's type or alignment.
            std::memcpy(&pairs, reinterpret_cast<const std::uint8_t*>(hw) + offsetof(kx::tagKXHwOutput, activeOutputs), 4);
            // Limited while still unsigned and before doubling, so a very large count can't turn
            // negative or overflow.
            const int registers = int(std::min<std::uint32_t>(pairs, kx::kMaxOutputs)) * 2;
            // Never more strips than the 32 registers and meter values hold.
            const int n = std::min({CountEnabled(map), registers / 2, kMaxStrips});
            // A byte pointer, so that the offsets below count bytes and not whole blocks.
            auto* base = reinterpret_cast<std::uint8_t*>(hw);
            for (int e = 0; e < n; ++e) {
                MasterOutputStrip st;
                // Level registers are 8 bytes apart and a pair takes 16: strip 2 has its left
                // level at offset 32 and its right at 40.
                st.levelL = base + offsetof(kx::tagKXHwOutput, outputLevel) + 16 * e;
                st.levelR = base + offsetof(kx::tagKXHwOutput, outputLevel) + 16 * e + 8;
                // Meters are 4-byte values in left, right order: strip 2 uses offsets 16 and 20.
                st.meterLValue = reinterpret_cast<std::uint32_t*>(base + offsetof(kx::tagKXHwOutput, meters) + 4 * (2 * e));
                st.meterRValue = reinterpret_cast<std::uint32_t*>(base + offsetof(kx::tagKXHwOutput, meters) + 4 * (2 * e + 1));
                // Registers and meters go by the strip's number e, but the plate names the
                // hardware pair. If pairs 0 and 2 are enabled, strip 1 has k = 2 and reads "
                // Outputs 5,6".
                const int k = NthEnabled(map, e);
                char text[64];
                std::snprintf(text, sizeof text, " Outputs %d,%d", 2 * k + 1, 2 * k + 2);
                st.plateText = text;
                m_strips.push_back(std::move(st));
            }
        }
    }
    if (m_selected >= count())
        m_selected = 0;
    m_mask = kDrawAll;
    Layout(m_cx, m_cy);
}

void CMasterStrips::Layout(int cx, int cy)
{
    m_cx = cx;
    m_cy = cy;
    for (int e = 0; e < count(); ++e) {
        MasterOutputStrip& st = m_strips[std::size_t(e)];
        const int x0 = kStripWidth * e;
        // The strips begin below the page header, so everything is shifted down by kMasterHeader,
        // and the link button, from which the other controls hang, starts at y = 56.
        st.strip = {x0, kMasterHeader, x0 + kStripWidth, cy + kMasterHeader};
        st.link = MakeRect(x0, kMasterHeader + 1, SkinW(16) / 4, SkinH(16) / 4);
        st.meterL = MakeRect(x0 + 4, st.link.bottom + 14, SkinW(18), SkinH(18));
        st.meterR = MakeRect(x0 + 68, st.link.bottom + 14, SkinW(18), SkinH(18));
        st.faderL = MakeRect(x0 + 18, st.link.bottom + 8, SkinW(38), SkinH(38));
        st.faderR = MakeRect(x0 + 79, st.link.bottom + 8, SkinW(38), SkinH(38));
        st.plate = MakeRect(x0, st.faderL.bottom + 22, kStripWidth, SkinH(36));
        for (bool right : {false, true})
            (right ? st.knobR : st.knobL) = FaderKnob(right ? st.faderR : st.faderL, faderTravel(), Level(e, right));
        st.dirty = true;
    }
    m_scroll.SetSizes(cx, count());
    m_mask = kDrawAll;
    Repaint();
}


int CMasterStrips::Level(int s, bool right) const
{
    if (!Valid(s))
        return 0;
    const std::uint8_t* p = right ? m_strips[std::size_t(s)].levelR : m_strips[std::size_t(s)].levelL;
    // A strip without a register reads as 0.
    return p ? *p : 0;
}

int CMasterStrips::MeterLevel(int s, bool right) const
{
    if (!Valid(s))
        return 0;
    const std::uint32_t* p = right ? m_strips[std::size_t(s)].meterRValue : m_strips[std::size_t(s)].meterLValue;
    if (!p)
        return 0;
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    // Compared as unsigned before the conversion to int: 0xFFFFFFFF gives 127 and not -1.
    return int(std::min<std::uint32_t>(v, 127));
}

std::string CMasterStrips::HeaderText() const
{
    // Without an engine host the header is still formatted, with an empty adapter name.
    const std::string adapter = m_engine && m_engine->HasEngineHost() ? m_engine->ActiveAdapterName() : std::string();
    return FormatHostString(host::IDS_DSP_ZRIF_COMPATIBLE, adapter.c_str());
}

bool CMasterStrips::HeaderLampLit() const
{
    return m_engine && m_engine->HasEngineHost() && m_engine->IsActiveHardwareZRIF();
}

void CMasterStrips::SetLevel(int s, int value, bool right, bool fromLink)
{
    if (!Valid(s))
        return;
    MasterOutputStrip& st = m_strips[std::size_t(s)];
    std::uint8_t* mine = right ? st.levelR : st.levelL;
    std::uint8_t* other = right ? st.levelL : st.levelR;
    // Returns before the document is marked, since nothing can be written.
    if (!mine)
        return;
    value = ClampLevel(value);
    const int old = *mine;
    *mine = std::uint8_t(value);
    // Every change of a level the performance keeps marks the document, linked or not.
    if (m_host)
        m_host->SetDocumentModified();
    // Right follows left by the difference and the other way round: left from 100 to 90 takes
    // right from 110 to 100. Passing fromLink ends the exchange after this one call.
    if (!fromLink && st.linked && other)
        SetLevel(s, *other + (value - old), !right, true);
    Mark(s, right ? kDrawFaderR : (kDrawFaderL | kDrawFaderR));
    Repaint();
}

void CMasterStrips::Link(int s) { Toggle(s, &MasterOutputStrip::linked, kDrawMasterLink); }

void CMasterStrips::Press(int x, int y)
{
    const int s = SelectAt(x, kDrawFaderL | kDrawFaderR);
    if (s < 0)
        return;
    MasterOutputStrip& st = m_strips[std::size_t(s)];
    if (st.link.contains(x, y)) {
        m_hot = kHotMasterLink;
        m_captured = true;
        Mark(s, kDrawMasterLink);
    } else if (st.faderL.contains(x, y)) {
        m_hot = kHotFaderL;
        m_captured = true;
    } else if (st.faderR.contains(x, y)) {
        m_hot = kHotFaderR;
        m_captured = true;
    }
    // Done for a press anywhere in the strip, so that one which only selects it is drawn too.
    Mark(s, kDrawFaderL | kDrawFaderR);
    Repaint();
}

void CMasterStrips::Drag(int, int y, KeyMods mods)
{
    if (!m_captured || !Valid(m_selected) || (m_hot != kHotFaderL && m_hot != kHotFaderR))
        return;
    MasterOutputStrip& st = m_strips[std::size_t(m_selected)];
    const bool right = m_hot == kHotFaderR;
    const Rect& f = right ? st.faderR : st.faderL;
    int v = FaderValueAt(f.top, y, faderTravel());
    // Shift snaps to full level near the top: 116 to 126 become 127, while 115 stays.
    if (mods.shift && v > 115 && v < 127)
        v = 127;
    SetLevel(m_selected, v, right);
}

void CMasterStrips::Release(int, int)
{
    if (!m_captured)
        return;
    m_captured = false;
    // Only the link button acts on release; a fader has already been set by Drag.
    if (m_hot == kHotMasterLink)
        Link(m_selected);
    m_hot = kHotNone;
    Mark(m_selected, kDrawFaderL | kDrawFaderR | kDrawMasterLink);
    Repaint();
}

void CMasterStrips::KeyDown(Key key, KeyMods mods)
{
    if (!Valid(m_selected))
        return;
    const int s = m_selected;
    auto& st = m_strips[std::size_t(s)];
    // Starts from the level in the register at this moment, where the Aux Busses page passes its
    // cached value.
    if (LinkedLevelKey(*this, s, st.linked, Level(s, false), key, mods))
        return;
    if (key == Key::Tab) {
        const int old = m_selected;
        m_selected = NextStripForTab(old, count(), mods.shift, m_scroll, m_cx);
        Mark(old, kDrawFaderL | kDrawFaderR);
        Mark(m_selected, kDrawFaderL | kDrawFaderR);
        Repaint();
    } else if (key == Key::K && mods.ctrl) {
        Link(s);
    }
}

UINT CMasterStrips::HelpHit(int x, int y, int controlId) const
{
    const int s = StripAt(x);
    if (s >= 0) {
        const MasterOutputStrip& st = m_strips[std::size_t(s)];
        if (st.link.contains(x, y))
            return 0x70000 + host::IDS_DSP_HELP_MASTER_LINK;
        if (st.faderL.contains(x, y))
            return 0x70000 + host::IDS_DSP_HELP_MASTER_SLIDER_L;
        if (st.faderR.contains(x, y))
            return 0x70000 + host::IDS_DSP_HELP_MASTER_SLIDER_R;
    }
    // StripAt looks at x alone, so a point in the header can find a strip, but no control
    // rectangle reaches up there and it ends here.
    return 0x60000 + UINT(controlId);
}

// Compares with the levels recorded in Painted and doesn't update them, so a changed strip is
// marked again on each tick until it has been painted.
void CMasterStrips::MeterPoll()
{
    bool any = false;
    for (int s = 0; s < count(); ++s) {
        MasterOutputStrip& st = m_strips[std::size_t(s)];
        // Every change is drawn, the fall to 0 too.
        if (MeterLevel(s, false) != st.drawnMeterL || MeterLevel(s, true) != st.drawnMeterR) {
            Mark(s, 0x780);
            any = true;
        }
    }
    if (any)
        Repaint();
}

void CMasterStrips::OnPanelNotify(int code, long)
{
    switch (code) {
    case kNotifyConfig: Build(); break;
    case kNotifyMeterTick: MeterPoll(); break;
    case kNotifyShown:
        m_scroll.SetSizes(m_cx, count());
        m_mask = kDrawAll;
        // Makes the next Painted record the meter levels of all strips, not just those that
        // changed while the page was hidden.
        for (MasterOutputStrip& st : m_strips)
            st.dirty = true;
        Repaint();
        break;
    default:
        // Any other notification draws what is still marked.
        if (m_mask)
            Repaint();
        break;
    }
}

}  // namespace orbi::dsp
