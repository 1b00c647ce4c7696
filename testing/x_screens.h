// The program's windows on an X server at the screen sizes users have: a child process's Qt
// application on a display (the xcb platform), and a child run on a virtual X server of its own
// with a window manager at each size. Header only; needs Qt Widgets, GoogleTest and
// orbi_xvfb_fixture.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/child.h"
#include "testing/xvfb_server.h"

namespace orbi::testing {

struct ScreenSize {
    int width, height;
};
inline constexpr ScreenSize kUserScreens[] = {{1280, 960}, {1600, 1200}, {1920, 1080}};

// A child's application on the X server `display`.
inline std::unique_ptr<QApplication> XcbApplication(const std::string& display)
{
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "Orbihost";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

// Runs the child `child` on a virtual X server of its own with a window manager at each screen
// size users have; its arguments: the display, `args` of the size ("1280x960"), and the folder
// for that size's pictures under `shots`. `waitMs` bounds each start (a hang only).
inline void RunAtEachScreenSize(const char* child, const std::filesystem::path& shots,
                                const std::function<std::vector<std::string>(const std::string&)>& args, int waitMs)
{
    for (const ScreenSize& screen : kUserScreens) {
        const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
        SCOPED_TRACE(size);
        XvfbServer x;
        ASSERT_TRUE(x.Start(waitMs, screen.width, screen.height)) << "Xvfb did not start";
        ASSERT_TRUE(x.StartWindowManager(waitMs)) << "no window manager (openbox) on the display";
        const std::filesystem::path pictures = shots / size;
        std::filesystem::create_directories(pictures);
        std::vector<std::string> all{x.Display()};
        for (const std::string& a : args(size))
            all.push_back(a);
        all.push_back(pictures.string());
        EXPECT_EQ(RunChild(child, all), 0);
    }
}

}  // namespace orbi::testing
