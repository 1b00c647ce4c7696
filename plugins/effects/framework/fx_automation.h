// MIDI automation of effect parameters: the automation dialog's logic (183), the controller
// selection dialog's logic (180), and renewing a record's bindings in the engine. A binding
// lives in the engine, in the register (tagMAREG bytes 1-3) and in the preset record.
#pragma once

#include <string>
#include <vector>

#include "plugins/effects/framework/fx_core.h"

namespace orbi::fxed {

// One automatable parameter as a dialog or a renewal walks them: its binding in the record,
// its register in the block.
struct AutomatedParam {
    std::size_t bindingOffset;    // in the preset record
    std::uint32_t registerOffset;  // in the parameter block
};

// The texts of the automation dialog that differ between editors.
struct AutomationTexts {
    const char* firstEntry = "No Automation";                    // row 0 of the controller list
    const char* noComponent = "Sorry, could not map controller.";  // OK without a current component
    const char* noInstance = "Invalid Effects Interface, Sorry";   // a controller chosen without instance
};

// The automation dialog (183) on one parameter.
class AutomationDialogModel {
public:
    enum class Result { Close, StayOpen };
    // Loads the fields from the binding; a null register is told ("Invalid MAREG for
    // automation") and the dialog still shows, its port and channel at 0.
    void Open(tagFXBinding binding, std::uint8_t* reg);

    // The lists and their selections.
    // The first entry ("No Automation") and rows 0-121.
    static std::vector<std::string> ControllerList(const char* firstEntry = AutomationTexts{}.firstEntry);
    static std::vector<std::string> PortList();
    static std::vector<std::string> ChannelList();
    int controllerSelection = -1;
    int portSelection = 0;
    int channelSelection = 0;

    // OK (or a double-click in the controller list). `haveComponent` false: no current component.
    Result Ok(bool haveComponent, FxInstance* instance, const AutomationTexts& texts = {});

    // The working fields (255: no controller).
    tagFXBinding Fields() const { return m_fields; }

private:
    tagFXBinding m_fields{};
    std::uint8_t* m_reg = nullptr;
};

// Runs the dialog (the window's part): `run` shows it modally on the model; the answer is
// whether the binding changed.
bool ConfigureAutomation(tagFXBinding& binding, std::uint8_t* reg, const std::function<void(AutomationDialogModel&)>& run);

// Adds the engine binding of every parameter in `order` whose record binding names a
// controller; a stored port above 3 or channel above 15 is skipped.
void ReapplyAutomation(const FxRecord& record, std::uint8_t* block, FxInstance* instance,
                       const std::vector<AutomatedParam>& order);

// The controller selection dialog (180): one list box per parameter.
struct SelectionRow {
    int listId;
    const char* label;
    AutomatedParam param;
};
class ControllerSelectionModel {
public:
    // `resetOrder`: the registers in the order Reset All walks them (empty: the rows' order).
    explicit ControllerSelectionModel(std::vector<SelectionRow> rows, std::vector<AutomatedParam> resetOrder = {})
        : m_rows(std::move(rows)), m_reset(std::move(resetOrder))
    {
    }
    // The text of each list box: the long name (uncut) or "NOT SELECTED".
    std::vector<std::string> Texts(const FxRecord& record) const;
    // "Reset All": removes every automated register's binding and clears the controllers.
    // False (and "Reset Automation Failed" told) when the instance gives no block.
    bool ResetAll(FxRecord& record, FxInstance* instance) const;
    const std::vector<SelectionRow>& Rows() const { return m_rows; }

private:
    std::vector<SelectionRow> m_rows;
    std::vector<AutomatedParam> m_reset;
};

}  // namespace orbi::fxed
