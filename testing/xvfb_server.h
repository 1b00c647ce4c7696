// A virtual X server (Xvfb) of the test's own, on the first free display: for what the
// program reads from the desktop's X server, and for a program's windows driven by real X
// input (a window manager, keys and clicks). Stopped with the object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <sys/types.h>

namespace orbi::testing {

class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer() { Stop(); }

    // Starts the server (its one screen `width` x `height`) and waits (bounded) until it
    // names its display; false when it failed.
    bool Start(int waitMs = 30000, int width = 1280, int height = 960);
    void Stop();
    // A server another process started (a test's child driving its own windows there): input
    // and queries go to `display`; the server is not stopped here.
    void Connect(const std::string& display) { m_display = display; }
    const std::string& Display() const { return m_display; }
    // For a process on a server another started: window queries and input on `display`,
    // without owning the server; false when it cannot be opened.
    bool Attach(const std::string& display);

    // Through a connection of the test's own (as the user's keyboard does): locks or unlocks
    // Caps Lock and Num Lock, and lights or darkens the Scroll Lock indicator.
    bool SetLocks(bool caps, bool num, bool scroll);

    // A window manager (openbox) on the display, waited for (bounded) until it manages the
    // screen; false when there is none to start. Stopped with the server.
    bool StartWindowManager(int waitMs = 30000);

    // A top-level window, as the X server knows it.
    struct Window {
        unsigned long id = 0;  // 0: none
        int x = 0, y = 0, width = 0, height = 0;  // on the screen
    };
    // A shown top-level window whose title contains `title`, other than `besides`, waited
    // for (bounded).
    Window WaitForWindow(const std::string& title, int waitMs = 30000, unsigned long besides = 0);
    // Pixels as the screen shows them, 0xRRGGBB, row by row.
    struct Picture {
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;
        std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    };
    // The window manager's title bar over `window` (the top edge of its frame, as wide as the
    // frame); empty when the window has no frame.
    Picture TitleBar(const Window& window);
    // The screen's pixels in a rectangle; empty when it does not lie on the screen.
    Picture Screen(int x, int y, int width, int height);
    // The keyboard focus is on `window` (or inside it), waited for (bounded).
    bool WaitForFocus(unsigned long window, int waitMs = 30000);
    // The window that has the keyboard focus, once its title is `title` (bounded): of several
    // windows of one title, the one that takes the focus (a question, not a start picture).
    Window WaitForFocusedWindow(const std::string& title, int waitMs = 30000);

    // Counts the times the keyboard focus leaves `window` for another top-level window (a
    // dialog it shows), from this call on; FocusLeft() tells the count so far.
    bool WatchFocus(unsigned long window);
    int FocusLeft();

    // Real input through the XTest extension, as a keyboard and a mouse give it: to the window
    // that has the focus, or under the pointer. `keys` is one chord, keysym names joined by
    // '+' ("ctrl+s", "Delete", "Return"); false when a name is unknown.
    bool Keys(const std::string& keys);
    // A left click there; returns once the click has reached the window (false when it has
    // not within a bound).
    bool Click(int x, int y);
    // A click of `button` (1 left, 3 right) there with the keys of the chord `held` down
    // ("ctrl", "shift"; empty: none), returning at once: for the program's own process, which
    // waits for what the click does, and for a click that opens a menu (the menu holds the
    // pointer).
    bool ClickWith(int x, int y, int button, const std::string& held = {});
    // The left button pressed at (x0, y0), the pointer moved to (x1, y1) in steps and the button
    // released there (unless `hold`: ReleaseButton releases it), returning at once.
    bool Drag(int x0, int y0, int x1, int y1, bool hold = false);
    bool ReleaseButton();

private:
    void* Client();  // Display*, opened on first use
    // The key codes of a chord; false when a name is unknown.
    bool KeyCodes(const std::string& keys, std::vector<unsigned char>& codes);
    pid_t m_pid = -1;
    pid_t m_wm = -1;
    std::string m_display;
    void* m_client = nullptr;  // Display*
    unsigned long m_watched = 0;
    int m_focusLeft = 0;
};

}  // namespace orbi::testing
