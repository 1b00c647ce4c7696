// A stand-in outside program for the frame's tests: runs until the file named by
// ORBI_TEST_PROGRAM_FILE is removed (or a minute has passed), so a test decides when it ends.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

int main()
{
    const char* file = std::getenv("ORBI_TEST_PROGRAM_FILE");
    if (!file)
        return 2;
    std::ofstream(file) << "running";
    for (int i = 0; i < 6000 && ::access(file, F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
}
