// A stand-in outside program for the frame's tests: writes its arguments, one a line, to the
// file named by ORBI_TEST_PROGRAM_FILE, then runs until that file is removed (or a minute has
// passed), so a test decides when it ends.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const char* file = std::getenv("ORBI_TEST_PROGRAM_FILE");
    if (!file)
        return 2;
    const std::string temporary = std::string(file) + ".tmp";
    {
        std::ofstream out(temporary);
        for (int i = 1; i < argc; ++i)
            out << argv[i] << "\n";
    }
    std::rename(temporary.c_str(), file);
    for (int i = 0; i < 6000 && ::access(file, F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}
