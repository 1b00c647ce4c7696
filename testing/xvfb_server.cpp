/*
 * Runs a virtual X server as a child process, optionally with a window manager on it, and drives
 * it the way a user would: it finds windows, reads pixels, follows the focus and sends key and
 * mouse events. Start or Attach settles the display name. Client then opens one Xlib connection on
 * first use, which the other operations share and Stop closes. Since programs on the display react
 * in their own time, the waiting calls poll the server's state through WaitUntil instead of
 * sleeping for a fixed time. Input goes through the XTest extension, so the server treats it as
 * coming from real devices.
 */
#include "testing/xvfb_server.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawnp takes the child's environment as an argument: Start hands on this process's own,
// StartWindowManager a copy with another DISPLAY.
extern char** environ;

namespace orbi::testing {

namespace {

// Bounded by the clock: true once `done` holds.
bool WaitUntil(const std::function<bool()>& done, int waitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // The condition is tested before the clock, so it is looked at once even with a wait of 0, and
    // once more after the last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A shown window under `parent` (at any depth) whose name contains `title`, other than
// `besides`; 0 when none.
::Window FindShown(::Display* d, ::Window parent, const std::string& title, ::Window besides)
{
    ::Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, parent, &root, &up, &children, &count))
        return 0;
    ::Window found = 0;
    // Depth first, because a window manager that puts windows into frames leaves the program's own
    // window below the root's children. A window that is not viewable is skipped with all it
    // holds, since nothing inside it can be on the screen. The window `besides` is only ruled out
    // as a result; its children are still searched.
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(d, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        XTextProperty name{};
        if (XGetWMName(d, children[i], &name) && name.value) {
            if (children[i] != besides &&
                std::string(reinterpret_cast<const char*>(name.value), name.nitems).find(title) != std::string::npos)
                found = children[i];
            XFree(name.value);
        }
        if (!found)
            found = FindShown(d, children[i], title, besides);
    }
    if (children)
        XFree(children);
    return found;
}

// The window above `w` short of the root; 0 at the top or when it is gone.
::Window ParentOf(::Display* d, ::Window w)
{
    ::Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &up, &children, &count))
        return 0;
    if (children)
        XFree(children);
    // For the root itself `up` comes back as 0, so a walk that begins there ends as well.
    return up == root ? 0 : up;
}

// The window's place and size on the screen; id 0 when it is gone.
XvfbServer::Window Placed(::Display* d, ::Window w)
{
    XvfbServer::Window window;
    XWindowAttributes attributes{};
    ::Window child = 0;
    // The attributes give a position relative to the parent, which may be a frame, so the window's
    // own corner (0, 0) is translated to root coordinates. The id is set only after both requests
    // succeed, which is how callers tell a window that has gone.
    if (!XGetWindowAttributes(d, w, &attributes) ||
        !XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &window.x, &window.y, &child))
        return window;
    window.id = w;
    window.width = attributes.width;
    window.height = attributes.height;
    return window;
}

// A window can go between a look at the tree and the next request about it (a dialog that
// came and went): Xlib's own handler would end the test there.
int IgnoreXError(::Display*, XErrorEvent*) { return 0; }

}  // namespace

// Starts the server and waits until it reports its display number through a pipe. On a timeout the
// child's pid stays in m_pid, so Stop can still end it.
bool XvfbServer::Start(int waitMs, int width, int height)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const std::string fd = std::to_string(fds[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // With -displayfd the server picks a free display number itself, so servers running side by
    // side do not compete for one. The screen text is width, height and depth, as in
    // "1280x960x24".
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", screen.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child keeps only the writing end. Once the parent has closed its copy too, a server that
    // exits early gives end of file here instead of leaving the read to wait for the timeout.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        // After a failed spawn the pid's value is unspecified; -1 keeps Stop from signalling some
        // other process.
        m_pid = -1;
        ::close(fds[0]);
        return false;
    }
    // The server writes its display number and a newline once it takes connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // The wait applies to each byte, not to the whole number. A timeout, end of file or the
    // newline ends the loop; "99" and a newline give the display ":99".
    while (::poll(&p, 1, waitMs) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty())
        return false;
    m_display = ":" + number;
    return true;
}

// Ends things in the reverse order of their making: window manager, connection, server. The
// connection has to close while the server still runs, because Xlib by default ends the whole
// process when it finds its connection broken. Each child is waited for so that none stays behind
// as a zombie, and the reset fields make a second call do nothing.
void XvfbServer::Stop()
{
    if (m_wm > 0) {
        ::kill(m_wm, SIGTERM);
        ::waitpid(m_wm, nullptr, 0);
    }
    m_wm = -1;
    if (m_client)
        XCloseDisplay(static_cast<::Display*>(m_client));
    m_client = nullptr;
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
}

// Uses a server that is already running elsewhere. m_pid is left alone, so Stop closes the
// connection but does not end that server. Refused while this object has a server or a connection
// of its own.
bool XvfbServer::Attach(const std::string& display)
{
    if (m_pid > 0 || m_client)
        return false;
    m_display = display;
    return Client() != nullptr;
}

// Opens the connection on first use and returns the same one afterwards; null without a display
// name or when opening fails, and a later call then tries again. The error handler it installs is
// process-wide, so it also covers other Xlib users in the same process.
void* XvfbServer::Client()
{
    if (!m_client && !m_display.empty()) {
        XSetErrorHandler(IgnoreXError);
        m_client = XOpenDisplay(m_display.c_str());
    }
    return m_client;
}

// Sets all three locks to the given states, switching off those passed as false. The result tells
// whether the keymap gives Num Lock a modifier; Caps Lock and the indicator are requested either
// way.
bool XvfbServer::SetLocks(bool caps, bool num, bool scroll)
{
    auto* d = static_cast<::Display*>(Client());
    if (!d)
        return false;
    // Num Lock has no fixed modifier bit as Caps Lock does, so the keymap is asked for it.
    const unsigned numMask = XkbKeysymToModifiers(d, XK_Num_Lock);
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask | numMask, (caps ? LockMask : 0u) | (num ? numMask : 0u));
    // Scroll Lock is set through its named indicator, not as a modifier.
    XkbSetNamedIndicator(d, XInternAtom(d, "Scroll Lock", False), True, scroll ? True : False, False, nullptr);
    XSync(d, False);
    return numMask != 0;
}


// Starts openbox on this display and waits until it manages the screen; true at once when it was
// started before. If the wait runs out, the process is still Stop's to end.
bool XvfbServer::StartWindowManager(int waitMs)
{
    auto* d = static_cast<::Display*>(Client());
    if (!d || m_wm > 0)
        return d && m_wm > 0;
    std::vector<std::string> env;
    // The inherited DISPLAY is dropped before the new one is added, so the child cannot pick up
    // the display the tests were started from.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.emplace_back(*e);
    env.push_back("DISPLAY=" + m_display);
    // These pointers reach into the strings of `env`, so they are taken only once that list is
    // complete, and it must stay unchanged until the spawn.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {"openbox", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&m_wm, "openbox", &actions, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_wm = -1;
        return false;
    }
    // A window manager names itself on the root window once it manages the screen.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    return WaitUntil(
        [&] {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            const bool set = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type,
                                                &format, &items, &after, &data) == Success &&
                             items == 1;
            if (data)
                XFree(data);
            return set;
        },
        waitMs);
}

// Matches any part of the title, unlike WaitForFocusedWindow, which wants all of it. The id can be
// 0 even after a find, when the window goes before Placed asks about it.
XvfbServer::Window XvfbServer::WaitForWindow(const std::string& title, int waitMs, unsigned long besides)
{
    auto* d = static_cast<::Display*>(Client());
    if (!d)
        return {};
    ::Window found = 0;
    if (!WaitUntil([&] { return (found = FindShown(d, DefaultRootWindow(d), title, besides)) != 0; }, waitMs))
        return {};
    return Placed(d, found);
}

// Takes the strip above the window that the frame's top edge covers, side borders included. A
// window at (100, 80), 400 wide, with extents 1, 1, 20, 5 gives a picture at (99, 60) of 402 by
// 20.
XvfbServer::Picture XvfbServer::TitleBar(const Window& window)
{
    Picture picture;
    auto* d = static_cast<::Display*>(Client());
    if (!d || !window.id)
        return picture;
    // The window manager's frame around the window: left, right, top, bottom.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
    if (XGetWindowProperty(d, window.id, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
            Success ||
        !data)
        return picture;
    // Xlib hands out format 32 properties as an array of long, whatever the size of long. With any
    // other shape the extents stay 0, and the zero height makes Screen return an empty picture.
    long frame[4] = {0, 0, 0, 0};
    if (format == 32 && count == 4)
        std::memcpy(frame, data, sizeof frame);
    XFree(data);
    const int x = window.x - static_cast<int>(frame[0]), y = window.y - static_cast<int>(frame[2]);
    const int width = window.width + static_cast<int>(frame[0] + frame[1]), height = static_cast<int>(frame[2]);
    return Screen(x, y, width, height);
}

// Copies a part of the screen row by row, so the pixel at (column, row) is at row * width +
// column, holding its low 24 bits. An empty picture means a bad rectangle or a refused request,
// such as one reaching past the screen's edge.
XvfbServer::Picture XvfbServer::Screen(int x, int y, int width, int height)
{
    Picture picture;
    auto* d = static_cast<::Display*>(Client());
    if (!d || width <= 0 || height <= 0 || x < 0 || y < 0)
        return picture;
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return picture;
    picture.width = width;
    picture.height = height;
    picture.pixels.reserve(static_cast<std::size_t>(width * height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            picture.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xFFFFFF));
    XDestroyImage(image);
    return picture;
}

bool XvfbServer::WaitForFocus(unsigned long window, int waitMs)
{
    auto* d = static_cast<::Display*>(Client());
    if (!d || !window)
        return false;
    return WaitUntil(
        [&] {
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            // The focus is on the window or on one of its own windows.
            while (focus != 0 && focus != PointerRoot && focus != window)
                focus = ParentOf(d, focus);
            return focus == window;
        },
        waitMs);
}

// The nearest named window decides: if its title differs, this look fails even when a window
// further up would match, and the next look starts again from the current focus.
XvfbServer::Window XvfbServer::WaitForFocusedWindow(const std::string& title, int waitMs)
{
    auto* d = static_cast<::Display*>(Client());
    if (!d)
        return {};
    ::Window found = 0;
    const bool focused = WaitUntil(
        [&] {
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(d, &focus, &revert);
            // The focus is on a window of the program or inside one: the nearest named one.
            for (::Window w = focus; w != 0 && w != PointerRoot; w = ParentOf(d, w)) {
                XTextProperty name{};
                if (XGetWMName(d, w, &name) && name.value) {
                    const bool same = std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title;
                    XFree(name.value);
                    found = same ? w : 0;
                    return same;
                }
            }
            return false;
        },
        waitMs);
    return focused ? Placed(d, found) : Window{};
}

// Starts a new count for one window, replacing the one watched before. The sync makes sure the
// server has the event selection before the caller does anything that moves the focus.
bool XvfbServer::WatchFocus(unsigned long window)
{
    auto* d = static_cast<::Display*>(Client());
    if (!d || !window)
        return false;
    XSelectInput(d, window, FocusChangeMask);
    XSync(d, False);
    m_watched = window;
    m_focusLeft = 0;
    return true;
}

// Returns the total since WatchFocus, not since the last call: events are taken off the queue and
// added up. The sync first brings in what the server has already sent, and the check does not
// block.
int XvfbServer::FocusLeft()
{
    auto* d = static_cast<::Display*>(Client());
    if (!d)
        return m_focusLeft;
    XSync(d, False);
    XEvent event;
    while (XCheckWindowEvent(d, m_watched, FocusChangeMask, &event))
        // Out to another window's tree: not a move inside the window, nor one that only
        // follows the pointer or a grab.
        if (event.type == FocusOut && event.xfocus.mode == NotifyNormal && event.xfocus.detail != NotifyInferior &&
            event.xfocus.detail != NotifyPointer)
            ++m_focusLeft;
    return m_focusLeft;
}

// Splits at '+' and turns each part into a key code: "ctrl+s" becomes the codes of Control_L and
// s. Other names must be X keysym names. An unknown name, or a key the keymap lacks, fails the
// whole text, so callers send nothing for it.
bool XvfbServer::KeyCodes(const std::string& keys, std::vector<unsigned char>& codes)
{
    auto* d = static_cast<::Display*>(Client());
    if (!d)
        return false;
    codes.clear();
    for (std::size_t from = 0; from <= keys.size();) {
        std::size_t to = keys.find('+', from);
        if (to == std::string::npos)
            to = keys.size();
        std::string name = keys.substr(from, to - from);
        from = to + 1;
        if (name == "ctrl")
            name = "Control_L";
        else if (name == "shift")
            name = "Shift_L";
        else if (name == "alt")
            name = "Alt_L";
        const KeySym sym = XStringToKeysym(name.c_str());
        const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
        if (code == 0)
            return false;
        codes.push_back(code);
    }
    return true;
}

// Presses in the order given and releases in reverse, so modifiers enclose the key: Control_L
// down, s down, s up, Control_L up. The last XTest argument is a delay, and CurrentTime is 0
// there, meaning none.
bool XvfbServer::Keys(const std::string& keys)
{
    auto* d = static_cast<::Display*>(Client());
    std::vector<KeyCode> codes;
    if (!d || !KeyCodes(keys, codes))
        return false;
    for (KeyCode code : codes)
        XTestFakeKeyEvent(d, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    return true;
}

// Clicks with any button while `held` keys are down. It returns once the server has processed the
// events, which may be before the program gets them; Click waits for more.
bool XvfbServer::ClickWith(int x, int y, int button, const std::string& held)
{
    auto* d = static_cast<::Display*>(Client());
    std::vector<KeyCode> keys;
    if (!d || (!held.empty() && !KeyCodes(held, keys)))
        return false;
    for (KeyCode code : keys)
        XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(d, static_cast<unsigned>(button), False, CurrentTime);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    return true;
}

bool XvfbServer::Drag(int x0, int y0, int x1, int y1, bool hold)
{
    auto* d = static_cast<::Display*>(Client());
    if (!d)
        return false;
    XTestFakeMotionEvent(d, -1, x0, y0, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    constexpr int kSteps = 8;
    // Each point is worked out from the start, so rounding does not add up and the last one is
    // exactly (x1, y1): from 10 to 50 the steps are 15, 20 and so on to 50.
    for (int i = 1; i <= kSteps; ++i)
        XTestFakeMotionEvent(d, -1, x0 + (x1 - x0) * i / kSteps, y0 + (y1 - y0) * i / kSteps, CurrentTime);
    if (!hold)
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    return true;
}

// Ends a Drag made with `hold`, at wherever the pointer is now.
bool XvfbServer::ReleaseButton()
{
    auto* d = static_cast<::Display*>(Client());
    if (!d)
        return false;
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    return true;
}

bool XvfbServer::Click(int x, int y)
{
    auto* d = static_cast<::Display*>(Client());
    if (!d || !ClickWith(x, y, 1))
        return false;
    // A window manager holds the pointer on a press until it hands the click on to the
    // window, while keys go on at once: the click has reached the window once the pointer
    // can be taken again.
    return WaitUntil(
        [&] {
            if (XGrabPointer(d, DefaultRootWindow(d), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                             CurrentTime) != GrabSuccess)
                return false;
            XUngrabPointer(d, CurrentTime);
            XSync(d, False);
            return true;
        },
        30000);
}

}  // namespace orbi::testing
