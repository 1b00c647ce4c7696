// Stands in for a converter program in tests. What it does comes from the environment
// variable ORBI_FAKE_CONVERTER:
//   hang    writes its process id to "<input>.pid", then sleeps for a minute
//   exit:N  exits with code N
//   signal  ends itself with SIGKILL
//   args    writes its arguments, one a line, to "<input>.args" and exits with 0
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* what = std::getenv("ORBI_FAKE_CONVERTER");
    const std::string input = argc > 1 ? argv[1] : "";
    if (!what)
        return 99;
    if (!std::strcmp(what, "hang")) {
        std::ofstream(input + ".pid") << ::getpid() << '\n';
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    if (!std::strncmp(what, "exit:", 5))
        return std::atoi(what + 5);
    if (!std::strcmp(what, "signal")) {
        std::raise(SIGKILL);
        return 0;
    }
    if (!std::strcmp(what, "args")) {
        std::ofstream out(input + ".args");
        for (int i = 1; i < argc; ++i)
            out << argv[i] << '\n';
        return 0;
    }
    return 98;
}
