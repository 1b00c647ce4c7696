#include "host/core/ui/key_locks.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace orbi::host::ui {

namespace {

// One connection per display name. One left behind when $DISPLAY changes stays open for
// the process's life: closing a connection to a server that has gone ends the process
// inside Xlib.
struct Connection {
    std::string name;
    Display* display = nullptr;
    Atom caps = None, num = None, scroll = None;
};

Connection& Current()
{
    // Never destroyed: the connections stay reachable until the process ends.
    static Connection& c = *new Connection;
    static auto& leftBehind = *new std::vector<Display*>;
    const char* env = std::getenv("DISPLAY");
    const std::string name = env ? env : "";
    if (name == c.name && (c.display || name.empty()))
        return c;
    if (c.display)
        leftBehind.push_back(c.display);
    c = Connection{name};
    if (name.empty())
        return c;
    int major = XkbMajorVersion, minor = XkbMinorVersion, reason = 0;
    c.display = XkbOpenDisplay(const_cast<char*>(name.c_str()), nullptr, nullptr, &major, &minor, &reason);
    if (!c.display)
        return c;
    c.caps = XInternAtom(c.display, "Caps Lock", False);
    c.num = XInternAtom(c.display, "Num Lock", False);
    c.scroll = XInternAtom(c.display, "Scroll Lock", False);
    return c;
}

bool Lit(Display* display, Atom indicator)
{
    Bool on = False;
    return indicator != None && XkbGetNamedIndicator(display, indicator, nullptr, &on, nullptr, nullptr) && on;
}

}  // namespace

KeyLockState ReadKeyLocks()
{
    Connection& c = Current();
    KeyLockState state;
    if (!c.display)
        return state;
    state.caps = Lit(c.display, c.caps);
    state.num = Lit(c.display, c.num);
    state.scroll = Lit(c.display, c.scroll);
    return state;
}

}  // namespace orbi::host::ui
