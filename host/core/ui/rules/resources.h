// The main program's menu, tool bar and accelerator resources by number: plain
// descriptions that the windows build their menus and bars from. Windows of the program
// register theirs at start-up; a number without a resource finds nothing.
#pragma once

#include <string>
#include <vector>

#include "host/core/ui/rules/menu_rules.h"

namespace orbi::host {

// Menu item flags.
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_SEPARATOR = 0x0800;

struct MenuItemTemplate {
    std::string text;  // "&Open...", with "&" before the mnemonic
    UINT id = 0;       // command id; 0 for separators and popups
    UINT flags = 0;
    std::vector<MenuItemTemplate> items;  // a popup's items
};

// A menu: its top-level items are the popups a menu bar shows as buttons.
struct MenuTemplate {
    std::vector<MenuItemTemplate> items;
};

// A tool bar: the size of one image of its bitmap (a bitmap of the same number holds the
// images side by side) and one command id per item, 0 for a separator.
struct ToolBarTemplate {
    int imageWidth = 16;
    int imageHeight = 15;
    std::vector<WORD> commands;
};

void RegisterMenuResource(UINT id, MenuTemplate menu);
void RegisterToolBarResource(UINT id, ToolBarTemplate toolBar);
void RegisterAcceleratorResource(UINT id, AcceleratorTable table);

// Null when the number has no resource of that kind.
const MenuTemplate* FindMenuResource(UINT id);
const ToolBarTemplate* FindToolBarResource(UINT id);
const AcceleratorTable* FindAcceleratorResource(UINT id);

}  // namespace orbi::host
