/*
 * Carries MIDI automation choices between the dialogs, the preset record and the engine. Open
 * turns a binding and its register into list selections; Ok reads them back, changes the engine
 * through FxInstance and leaves the outcome in m_fields, which ConfigureAutomation compares with
 * the caller's binding. Ok uses the register pointer Open stored, so Open has to run first.
 * ReapplyAutomation and ResetAll walk whole parameter lists instead, finding each register as an
 * offset into the parameter block.
 */
#include "plugins/effects/framework/fx_automation.h"

#include "platform/base/base.h"

namespace orbi::fxed {

namespace {
void Tell(const char* text) { orbi::UserPrompt(text, "", MB_OK | MB_ICONEXCLAMATION); }
}  // namespace

std::vector<std::string> AutomationDialogModel::ControllerList(const char* firstEntry)
{
    std::vector<std::string> list{firstEntry};
    for (int row = 0; row < kOfferedControllers; ++row)
        list.push_back(ControllerLongName(row));
    return list;
}

std::vector<std::string> AutomationDialogModel::PortList()
{
    return {"Corvane MidiOut : Port 1", "Corvane MidiOut : Port 2", "Corvane MidiOut : Port 3",
            "Corvane MidiOut : Port 4"};
}

std::vector<std::string> AutomationDialogModel::ChannelList()
{
    std::vector<std::string> list;
    for (int c = 1; c <= 16; ++c)
        list.push_back(std::to_string(c));
    return list;
}

void AutomationDialogModel::Open(tagFXBinding binding, std::uint8_t* reg)
{
    m_fields = binding;
    m_reg = reg;
    if (!reg)
        Tell("Invalid MAREG for automation");
    const std::uint8_t controller = BindingController(binding);
    // Row 0 is the "no controller" entry, so controller n sits at row n + 1: 7 selects row 8.
    // Controller 122 is a valid table row but is not offered, so it falls back to row 0 like 255.
    controllerSelection = controller == kNoController || controller >= kOfferedControllers ? 0 : controller + 1;
    // Port and channel are read from the register, not from the binding. The top bit of byte 1 is
    // masked off (0x83 gives port 3), and values outside the lists select entry 0.
    const int port = reg ? (LoadByte(reg, 1) & 0x7F) : 0;
    const int channel = reg ? LoadByte(reg, 2) : 0;
    portSelection = port <= 3 ? port : 0;
    channelSelection = channel <= 15 ? channel : 0;
}

AutomationDialogModel::Result AutomationDialogModel::Ok(bool haveComponent, FxInstance* instance,
                                                        const AutomationTexts& texts)
{
    if (!haveComponent) {
        Tell(texts.noComponent);
        return Result::Close;
    }
    const int s = controllerSelection;
    if (s < 0) {
        Tell("Please Select a controller first");
        return Result::StayOpen;
    }
    if (s >= 1 && s <= kOfferedControllers) {
        const int port = portSelection >= 0 && portSelection <= 3 ? portSelection : 0;
        const int channel = channelSelection >= 0 && channelSelection <= 15 ? channelSelection : 0;
        m_fields = {static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(s - 1)};
        if (instance && m_reg) {
            // An existing binding is removed first, so the add below does not meet a register
            // still reported as automated.
            if (instance->IsAutomated(m_reg))
                instance->RemoveAutomation(m_reg);
            instance->AddAutomation(m_reg, port, channel, s - 1);
        } else {
            Tell(texts.noInstance);
            m_fields.controller = kNoController;
        }
        return Result::Close;
    }
    // Row 0 arrives here and means removal. Without an instance the dialog stays open, while the
    // branch above closes it.
    if (!instance) {
        Tell("Invalid Instance pointer sorry");
        return Result::StayOpen;
    }
    if (m_reg && instance->IsAutomated(m_reg))
        instance->RemoveAutomation(m_reg);
    m_fields.controller = kNoController;
    return Result::Close;
}

bool ConfigureAutomation(tagFXBinding& binding, std::uint8_t* reg, const std::function<void(AutomationDialogModel&)>& run)
{
    AutomationDialogModel model;
    model.Open(binding, reg);
    if (run)
        run(model);
    const tagFXBinding now = model.Fields();
    // After a cancel m_fields still holds exactly what Open was given, even an out-of-range
    // controller, so the comparison finds no change.
    if (now.channel == binding.channel && now.port == binding.port && now.controller == binding.controller)
        return false;
    binding = now;
    return true;
}

void ReapplyAutomation(const FxRecord& record, std::uint8_t* block, FxInstance* instance,
                       const std::vector<AutomatedParam>& order)
{
    if (!block || !instance)
        return;
    for (const AutomatedParam& p : order) {
        // Nothing is removed beforehand. Controller 122 passes here although the dialog does not
        // offer it.
        const tagFXBinding b = RecordBinding(record, p.bindingOffset);
        const std::uint8_t controller = BindingController(b);
        if (controller == kNoController || b.port > 3 || b.channel > 15)
            continue;
        instance->AddAutomation(block + p.registerOffset, b.port, b.channel, controller);
    }
}

std::vector<std::string> ControllerSelectionModel::Texts(const FxRecord& record) const
{
    std::vector<std::string> texts;
    for (const SelectionRow& row : m_rows) {
        const std::uint8_t controller = BindingController(RecordBinding(record, row.param.bindingOffset));
        texts.push_back(controller == kNoController ? std::string("NOT SELECTED") : ControllerLongName(controller));
    }
    return texts;
}

bool ControllerSelectionModel::ResetAll(FxRecord& record, FxInstance* instance) const
{
    if (!instance)
        return false;
    std::uint8_t* block = instance->Block();
    if (!block) {
        Tell("Reset Automation Failed");
        return false;
    }
    std::vector<AutomatedParam> order = m_reset;
    if (order.empty())
        for (const SelectionRow& row : m_rows)
            order.push_back(row.param);
    for (const AutomatedParam& param : order) {
        std::uint8_t* reg = block + param.registerOffset;
        if (instance->IsAutomated(reg))
            instance->RemoveAutomation(reg);
    }
    // Byte 2 of the three-byte binding is the controller; channel and port keep their stored
    // values.
    for (const SelectionRow& row : m_rows)
        record[row.param.bindingOffset + 2] = kNoController;
    return true;
}

}  // namespace orbi::fxed
