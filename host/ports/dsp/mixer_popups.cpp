/*
 * Builds the lists and runs the state behind the mixer's popups: effect choice, aux send level,
 * MIDI automation and output choice, plus the placing of a popup on its page. The two choice
 * popups take a ready list in Show, and a pick goes through Finish, which closes the popup and
 * then calls `apply` with the remembered strip. The other two work on what Show gave them: the
 * send popup writes channel bytes at each change, while the automation popup touches the engine
 * only in Ok.
 */
#include "host/ports/dsp/mixer_popups.h"

#include <cstdio>

#include "host/core/strings/host_strings.h"

namespace orbi::dsp {

using host::HostString;

// --- Effect choice -------------------------------------------------------------------------------

std::vector<EffectChoiceItem> BuildEffectChoice(const CDspEngine* engine, const CDspEditorList* editors,
                                                StageRef stage, int slot, PageVariant variant)
{
    std::vector<EffectChoiceItem> items;
    const bool mixer = engine && engine->HasMixer();
    if (mixer && slot >= 0 && slot < 4 && engine->SlotEffect(stage, slot)) {
        // The last slot has no successor, so slot 3 counts as having nothing after it. On the
        // Inputs page, slot 1 filled with slot 2 also filled gives just the notice line, without
        // any effects; other pages then lose only the remove line and still list the effects.
        const bool nextFull = slot < 3 && engine->SlotEffect(stage, slot + 1);
        if (nextFull && variant == PageVariant::Inputs) {
            items.push_back({kChoiceLastInsertOnly, nullptr, HostString(host::IDS_DSP_LAST_INSERT_ONLY)});
            return items;
        }
        if (!nextFull)
            items.push_back({kChoiceRemove, nullptr, HostString(host::IDS_DSP_REMOVE_EFFECT)});
    }
    if (mixer && editors) {
        for (int n = 0; n < engine->NumInstalledEffects(); ++n) {
            EffectRef effect = engine->InstalledEffect(n);
            std::string name;
            if (!effect || !engine->EffectName(effect, &name))
                continue;
            // An installed effect that has no editor in the list is not offered.
            if (editors->FindForEffect(engine->EffectId(effect)))
                items.push_back({kChoiceEffect, effect, name});
        }
    }
    // The list is never returned empty, so the popup has at least one line to show.
    if (items.empty())
        items.push_back({kChoiceNone, nullptr, HostString(host::IDS_DSP_NO_EFFECTS)});
    return items;
}

void CEffectChoicePopup::Show(std::vector<EffectChoiceItem> items, int strip, int slot)
{
    m_items = std::move(items);
    m_strip = strip;
    m_slot = slot;
    m_keyStep = false;
    m_handled = false;
    selection = m_items.empty() ? -1 : 0;
    visible = true;
}

void CEffectChoicePopup::Finish(const EffectChoiceItem& item)
{
    // `item` may refer to an element of m_items, so clearing the list would leave it dangling. All
    // state is settled before `apply` runs, so a focus loss arriving during that call finds the
    // popup hidden and does nothing.
    const EffectChoiceItem chosen = item;  // the list is emptied below
    visible = false;
    m_items.clear();
    selection = -1;
    m_handled = true;
    if (apply)
        apply(m_strip, m_slot, chosen);
}

void CEffectChoicePopup::SelectionChanged(int index)
{
    selection = index;
    // A change flagged as a key step only moves the highlight. The flag is used up here, so the
    // next unflagged change picks the line.
    if (m_keyStep) {
        m_keyStep = false;
        return;
    }
    if (index >= 0 && index < int(m_items.size()))
        Finish(m_items[std::size_t(index)]);
}

void CEffectChoicePopup::Activate(int index)
{
    if (index >= 0 && index < int(m_items.size()))
        Finish(m_items[std::size_t(index)]);
}

void CEffectChoicePopup::CloseOrOutside() { Finish(EffectChoiceItem{}); }

void CEffectChoicePopup::FocusLost()
{
    if (!visible)
        return;
    // Without a strip there is nothing to apply to, so the popup just hides; otherwise losing
    // focus ends like closing it, with a default item handed to `apply`.
    if (m_handled || m_strip < 0) {
        visible = false;
        return;
    }
    Finish(EffectChoiceItem{});
}

// --- Aux send level ------------------------------------------------------------------------------

void CAuxSendLevelPopup::Show(kx::tagVChannel* shown, kx::tagVChannel* left, kx::tagVChannel* right, int k, bool link)
{
    m_shown = shown;
    // Both sides are kept only when linked; unlinked, edits go to the shown channel alone.
    m_left = link ? left : nullptr;
    m_right = link ? right : nullptr;
    // The mask keeps the index within 0-7: 9 would become 1.
    m_k = k & 7;
    m_link = link;
    visible = true;
}

int CAuxSendLevelPopup::Level() const { return m_shown ? m_shown->send[m_k].value : 0; }

bool CAuxSendLevelPopup::PreTicked() const { return m_shown && m_shown->postFader[m_k] == 0; }

void CAuxSendLevelPopup::TogglePre()
{
    if (!m_shown)
        return;
    // The new state comes from the shown channel and is written to both linked sides, so sides
    // that differed end up equal.
    const std::uint8_t next = m_shown->postFader[m_k] == 0 ? 1 : 0;
    if (m_link && m_left && m_right) {
        m_left->postFader[m_k] = next;
        m_right->postFader[m_k] = next;
    } else {
        m_shown->postFader[m_k] = next;
    }
    if (host)
        host->SetDocumentModified();
    if (repaint)
        repaint();
}

void CAuxSendLevelPopup::SetLevel(int level)
{
    if (!m_shown)
        return;
    if (host)
        host->SetDocumentModified();
    // Clamping must come before the cast: Left at level 0 asks for -1, which as a bare byte would
    // be 255, the value of kSendOff.
    const auto v = std::uint8_t(ClampLevel(level));
    if (m_link && m_left && m_right) {
        m_left->send[m_k].value = v;
        m_right->send[m_k].value = v;
    } else {
        m_shown->send[m_k].value = v;
    }
    if (repaint)
        repaint();
}

void CAuxSendLevelPopup::Key(orbi::dsp::Key key)
{
    switch (key) {
    case Key::End: SetLevel(0); break;
    case Key::Home: SetLevel(127); break;
    case Key::Left: SetLevel(Level() - 1); break;
    case Key::Up: SetLevel(Level() + 1); break;
    default: break;
    }
}

void CAuxSendLevelPopup::FocusLost()
{
    m_left = m_right = nullptr;
    visible = false;
}

// --- MIDI automation -------------------------------------------------------------------------------

std::function<std::vector<std::string>()> CMidiAutomationPopup::controllerNames;

std::vector<std::string> CMidiAutomationPopup::ControllerItems()
{
    // The "none" line takes index 0, so list indexes run one above controller numbers.
    std::vector<std::string> items{HostString(host::IDS_DSP_AUTOMATION_NONE)};
    if (controllerNames)
        for (std::string& name : controllerNames())
            items.push_back(std::move(name));
    return items;
}

void CMidiAutomationPopup::Show(CDspEngine* engine, AutomationTarget first, AutomationTarget second)
{
    m_engine = engine;
    m_first = first;
    m_second = second;
    // Zeros stand for no automation. Only the first target fills the fields: a register automated
    // by controller 7 shows as index 8.
    controller = port = channel = 0;
    if (first.reg) {
        if (engine && engine->IsAutomated(first.stage, first.reg))
            controller = first.reg->controller + 1;
        port = first.reg->binding & kx::kMaregPortMask;
        channel = first.reg->channel;
    }
    visible = true;
}

// Returns whether the engine was changed. `c` is the list index, so 0 removes an existing
// automation and 8 binds controller 7.
bool CMidiAutomationPopup::Apply(const AutomationTarget& target, int c, int p, int m)
{
    if (!m_engine || !target.reg)
        return false;
    const bool automated = m_engine->IsAutomated(target.stage, target.reg);
    if (c != 0) {
        if (automated && target.reg->controller == c - 1 && (target.reg->binding & kx::kMaregPortMask) == p &&
            target.reg->channel == m)
            return false;
        // The old binding goes first, so the register is rebound rather than bound twice.
        if (automated)
            m_engine->RemoveAutomation(target.stage, target.reg);
        m_engine->AddAutomation(target.stage, target.reg, BYTE(p), BYTE(m), BYTE(c - 1));
        return true;
    }
    if (automated) {
        m_engine->RemoveAutomation(target.stage, target.reg);
        return true;
    }
    return false;
}

bool CMidiAutomationPopup::Ok(int c, int p, int m)
{
    if (!m_first.reg)
        return visible = false, true;
    // The same controller, port and channel: nothing changes and the popup stays open.
    if (c != 0 && m_engine && m_engine->IsAutomated(m_first.stage, m_first.reg) &&
        m_first.reg->controller == c - 1 && (m_first.reg->binding & kx::kMaregPortMask) == p &&
        m_first.reg->channel == m)
        return false;
    bool changed = Apply(m_first, c, p, m);
    // Apply stands left of the `||` on purpose: the other way round, a change to the first target
    // would skip the second.
    if (m_second.reg)
        changed = Apply(m_second, c, p, m) || changed;
    // Choosing none for a register without automation closes the popup but leaves the document
    // unmarked.
    if (changed && host)
        host->SetDocumentModified();
    visible = false;
    return true;
}

// --- Output choice -------------------------------------------------------------------------------

std::vector<OutputChoiceItem> BuildOutputChoice(const CDspEngine* engine)
{
    std::vector<OutputChoiceItem> items;
    EnableMap map{};
    if (engine && engine->HasEngineHost() && engine->OutputEnableMap(&map)) {
        const std::string adapter = engine->ActiveAdapterName();
        // Each enabled map entry is a stereo pair: entry 2 reads "Outputs 5,6". The 1 in `data`
        // marks a real output, the 0 below a mere notice.
        for (int e = 0; e < kEnableMapEntries; ++e)
            if (map[std::size_t(e)] == 1) {
                char text[64];
                std::snprintf(text, sizeof text, " Outputs %d,%d", 2 * e + 1, 2 * e + 2);
                items.push_back({1, adapter + text});
            }
    }
    if (items.empty())
        items.push_back({0, HostString(host::IDS_DSP_NO_OUTPUTS)});
    return items;
}

void COutputChoicePopup::Show(std::vector<OutputChoiceItem> items, int strip, DWORD current, bool hasBlock)
{
    m_items = std::move(items);
    m_strip = strip;
    m_keyStep = false;
    m_handled = false;
    selection = -1;
    // An output number beyond the list, or a missing block, leaves nothing selected.
    if (hasBlock && current < m_items.size())
        selection = int(current);
    visible = true;
}

void COutputChoicePopup::Finish(int index)
{
    // The "Sorry no outputs available" line is no output: nothing is applied.
    const bool real = index >= 0 && index < int(m_items.size()) && m_items[std::size_t(index)].data != 0;
    m_handled = true;
    visible = false;
    m_items.clear();
    selection = -1;
    if (real && apply)
        apply(m_strip, index);
}

// Unlike the effect list, an index outside the list still closes this popup, though Finish then
// applies nothing.
void COutputChoicePopup::SelectionChanged(int index)
{
    selection = index;
    if (m_keyStep) {
        m_keyStep = false;
        return;
    }
    Finish(index);
}

void COutputChoicePopup::Activate(int index) { Finish(index); }

// Losing focus cancels: `apply` is not called.
void COutputChoicePopup::FocusLost()
{
    if (!visible)
        return;
    visible = false;
    m_items.clear();
    selection = -1;
}

// The anchor is in page coordinates, so the scroll is taken off first. With anchor 900, scroll
// 100, page width 1000 and popup width 300, x starts at 800, would end at 1100, and becomes 690. A
// popup that fits exactly stays put.
PopupPlace PlacePopup(int anchorX, int anchorBottom, int scroll, int pageWidth, int pageHeight, int popupWidth,
                      int popupHeight)
{
    PopupPlace p{anchorX - scroll, anchorBottom};
    if (p.x + popupWidth > pageWidth)
        p.x = pageWidth - popupWidth - 10;
    if (p.y + popupHeight > pageHeight)
        p.y = pageHeight - popupHeight - 14;
    return p;
}

}  // namespace orbi::dsp
