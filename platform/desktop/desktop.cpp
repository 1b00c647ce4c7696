#include "platform/desktop/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace orbi::desktop {

namespace {

constexpr long kMostListItems = 65536;  // windows of one stacking list
constexpr long kMostTitleWords = 16384;  // 64 KiB of title

// A window that goes away between the list and its properties makes requests about it fail
// (BadWindow): expected here, and never the end of the process, as Xlib's own handler makes it.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

struct Property {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned char* data = nullptr;
    Property() = default;
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;
    ~Property()
    {
        if (data)
            XFree(data);
    }
};

// False when the window has no such property (or is gone).
bool Read(Display* display, Window window, Atom name, long mostWords, Property& p)
{
    unsigned long after = 0;
    return XGetWindowProperty(display, window, name, 0, mostWords, False, AnyPropertyType, &p.type, &p.format,
                              &p.items, &after, &p.data) == Success &&
           p.type != None && p.data != nullptr;
}

std::string Latin1ToUtf8(const unsigned char* text, unsigned long length)
{
    std::string out;
    for (unsigned long i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

struct Atoms {
    Atom stacking, pid, netName, utf8;
};

// The window's title: _NET_WM_NAME, else WM_NAME in its own encoding.
std::string Title(Display* display, Window window, const Atoms& atoms)
{
    {
        Property p;
        if (Read(display, window, atoms.netName, kMostTitleWords, p) && p.type == atoms.utf8 && p.format == 8)
            return std::string(reinterpret_cast<const char*>(p.data), p.items);
    }
    Property p;
    if (!Read(display, window, XA_WM_NAME, kMostTitleWords, p) || p.format != 8)
        return {};
    if (p.type == atoms.utf8)
        return std::string(reinterpret_cast<const char*>(p.data), p.items);
    if (p.type == XA_STRING)
        return Latin1ToUtf8(p.data, p.items);
    // Compound text and the like.
    XTextProperty text{p.data, p.type, p.format, p.items};
    char** list = nullptr;
    int count = 0;
    std::string title;
    if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success && list) {
        if (count > 0 && list[0])
            title = list[0];
        XFreeStringList(list);
    }
    return title;
}

// Whether the window says it runs on another machine (its process id then means nothing here).
bool FromElsewhere(Display* display, Window window, const std::string& host)
{
    Property p;
    if (host.empty() || !Read(display, window, XA_WM_CLIENT_MACHINE, 1024, p) || p.format != 8)
        return false;
    std::string machine(reinterpret_cast<const char*>(p.data), p.items);
    while (!machine.empty() && machine.back() == '\0')
        machine.pop_back();
    return machine != host;
}

}  // namespace

std::vector<TopLevelWindow> TopLevelWindows()
{
    std::vector<TopLevelWindow> windows;
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return windows;
    Display* display = XOpenDisplay(name);
    if (!display)
        return windows;
    char hostBuffer[HOST_NAME_MAX + 1] = {};
    const std::string host = ::gethostname(hostBuffer, sizeof hostBuffer - 1) == 0 ? hostBuffer : "";
    const Atoms atoms{XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False),
                      XInternAtom(display, "_NET_WM_PID", False), XInternAtom(display, "_NET_WM_NAME", False),
                      XInternAtom(display, "UTF8_STRING", False)};
    // The error handler is the process's: one caller at a time sets it and puts it back.
    static std::mutex handlerLock;
    const std::lock_guard lock(handlerLock);
    const auto previous = XSetErrorHandler(IgnoreError);
    for (int screen = 0; screen < ScreenCount(display); ++screen) {
        Property list;
        if (!Read(display, RootWindow(display, screen), atoms.stacking, kMostListItems, list) || list.type != XA_WINDOW ||
            list.format != 32)
            continue;
        // Xlib hands 32-bit items over as longs; the list runs from the bottom up.
        const auto* ids = reinterpret_cast<const unsigned long*>(list.data);
        for (unsigned long i = list.items; i-- > 0;) {
            const Window window = ids[i];
            Property pid;
            if (!Read(display, window, atoms.pid, 1, pid) || pid.type != XA_CARDINAL || pid.format != 32 ||
                pid.items != 1)
                continue;
            const unsigned long id = *reinterpret_cast<const unsigned long*>(pid.data);
            if (id == 0 || id > 0xFFFFFFFFul || FromElsewhere(display, window, host))
                continue;
            windows.push_back({static_cast<std::uint32_t>(id), Title(display, window, atoms)});
        }
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return windows;
}

}  // namespace orbi::desktop
