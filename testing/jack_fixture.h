// A private JACK server for tests: `jackd -n NAME -d dummy` (the dummy backend keeps time
// like a card, without one) started by the test and made this process's default server
// (JACK_DEFAULT_SERVER), so the JACK card here and the processes started afterwards find it.
#pragma once

#include <string>
#include <sys/types.h>

namespace orbi::testing {

class JackServer {
public:
    // With `start` false the server's name is made the default server's and nothing runs yet:
    // StartAgain starts it.
    JackServer(unsigned rate, unsigned periodFrames, bool start = true);
    ~JackServer();  // stops the server, forgets its name and lets another test start one
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Empty once the server answers; else why not (no jackd here, or one that never answered).
    const std::string& problem() const { return m_problem; }
    const std::string& name() const { return m_name; }
    // jackd's process (-1 when none runs): a test may stop it (SIGSTOP) to make it not answer.
    pid_t pid() const { return m_pid; }

    // Waits (bounded by `ms`) until `frames` samples louder than `above` (of full scale; 0:
    // any that is not silence) have come out of the JACK port `source` ("client:port"), read
    // through a port of the test's own.
    bool WaitSound(const std::string& source, unsigned frames, int ms = 30000, float above = 0.0f) const;

    // What `jack_bufsize` does: the server's period becomes `frames`; true once it says so.
    bool SetBufferSize(unsigned frames) const;
    // Stops the server (its clients are told it shut down) and waits for its end.
    void Stop();
    // Starts it again under the same name and format (with `periodFrames`, at that period);
    // empty once it answers, else why not.
    std::string StartAgain(unsigned periodFrames = 0);
    // Stops it and starts it again at once (a restart that may come while the last one is
    // still starting); empty once jackd runs, or, with `waitAnswer`, once it answers; else why
    // not.
    std::string RestartNow(bool waitAnswer = false);

private:
    void Spawn(bool waitAnswer = true);
    pid_t m_pid = -1;
    unsigned m_rate = 0, m_period = 0;
    std::string m_name;
    std::string m_problem;
};

// A client of the test's own on the default JACK server under exactly `name`, for as long as
// this lives: another client asking for that name does not get it meanwhile.
class JackClientName {
public:
    explicit JackClientName(const std::string& name);
    ~JackClientName();
    JackClientName(const JackClientName&) = delete;
    JackClientName& operator=(const JackClientName&) = delete;
    bool held() const { return m_client != nullptr; }
    void Release();

private:
    void* m_client = nullptr;
};

}  // namespace orbi::testing
