// Msgpump32: the engine message server.
#include <csignal>
#include <cstdio>
#include <string>

#include "msgserver/msgpump.h"

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread inherits the mask: only the server's
    // signal watch takes SIGTERM and SIGINT.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    using namespace orbi::msgpump;
    Options options;
    const std::string wrong = ParseOptions(argc, argv, options);
    if (!wrong.empty() || options.help) {
        if (!wrong.empty())
            std::fprintf(stderr, "Msgpump32: %s\n", wrong.c_str());
        std::fputs(kUsage, wrong.empty() ? stdout : stderr);
        return wrong.empty() ? 0 : 2;
    }

    if (options.stop)
        return StopRunningServer();

    // Nobody is there to answer a question: the command line answers it.
    orbi::SetPromptHandler([answer = options.crashAnswer](const orbi::PromptRequest& request) {
        std::string text = request.text;
        for (std::size_t at; (at = text.find('\r')) != std::string::npos;)
            text.erase(at, 1);
        std::fprintf(stderr, "Msgpump32: [%s] %s\nMsgpump32: answered %s\n", request.caption.c_str(), text.c_str(),
                     answer == IDYES ? "Yes" : "No");
        return answer;
    });
    return Run(options);
}
