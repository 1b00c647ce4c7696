// The desktop's top-level windows as the window manager lists them (X11: its stacking list
// _NET_CLIENT_LIST_STACKING, each window's _NET_WM_PID and its title), for a caller that asks
// which window of a process lies on top. Without an X display, or a window manager that
// keeps the list, there are none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orbi::desktop {

struct TopLevelWindow {
    std::uint32_t pid = 0;  // the process that shows it
    std::string title;      // UTF-8, as the window names itself
};

// The top-level windows of processes on this machine that name their process, topmost
// first. One connection to $DISPLAY for the call; a window that goes away meanwhile is
// left out. Any thread.
std::vector<TopLevelWindow> TopLevelWindows();

}  // namespace orbi::desktop
