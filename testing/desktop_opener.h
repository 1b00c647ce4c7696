// A stand-in for the desktop's opener: an executable "xdg-open" in a folder of its own put
// first on PATH (for this process and the programs it starts), which appends every target it
// is handed, one a line, to a log. PATH is restored when the object goes.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace orbi::testing {

class DesktopOpenerDouble {
public:
    DesktopOpenerDouble()
    {
        char pattern[] = "/tmp/orbi-opener-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        m_folder = made ? made : "";
        m_log = m_folder + "/opened.log";
        const std::string script = m_folder + "/xdg-open";
        {
            std::ofstream out(script);
            out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << m_log << "'\n";
        }
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        if (const char* path = std::getenv("PATH")) {
            m_hadPath = true;
            m_oldPath = path;
        }
        const std::string path = m_folder + (m_hadPath ? ":" + m_oldPath : std::string());
        ::setenv("PATH", path.c_str(), 1);
    }
    ~DesktopOpenerDouble()
    {
        if (m_hadPath)
            ::setenv("PATH", m_oldPath.c_str(), 1);
        else
            ::unsetenv("PATH");
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }
    DesktopOpenerDouble(const DesktopOpenerDouble&) = delete;
    DesktopOpenerDouble& operator=(const DesktopOpenerDouble&) = delete;

    // The targets opened so far, in order.
    std::vector<std::string> Opened() const
    {
        std::vector<std::string> lines;
        std::ifstream in(m_log);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Waits (bounded) until `count` targets have been opened; the targets seen by then, in the
    // order the openers wrote them (openers started together may finish in any order).
    std::vector<std::string> WaitForOpened(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::vector<std::string> seen = Opened();
        while (seen.size() < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            seen = Opened();
        }
        return seen;
    }

private:
    std::string m_folder;
    std::string m_log;
    std::string m_oldPath;
    bool m_hadPath = false;
};

}  // namespace orbi::testing
