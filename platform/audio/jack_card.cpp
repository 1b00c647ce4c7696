// The JACK card: listed when a JACK (or PipeWire-JACK) server answers; one output port per
// channel, connected to the server's physical playback ports. The server's process
// callback is the card's period; buffer-size and rate changes reach the client as format
// changes, the server's end as the card's loss (libjack calls both from its own
// notification thread, never from the process callback).
//
// A client whose server went away is never deactivated or closed: its process thread may be
// telling the gone server it closes, holding the client's request lock, and deactivating
// cancels that thread wherever it is; the lock stays held by a thread that no longer exists
// and the close then waits for it for ever. Such a client is parked for the process's life.
//
// libjack frees every client of the process at the first open after their server went away,
// clients another thread is still using included. Every libjack call of ours therefore holds one
// lock, from a look's open to its close, and each client learns of its server's end by a shutdown
// callback: a client of a server that went away is parked, never touched again.
//
// libjack runs its threads with asynchronous cancellation and cancels the process thread when
// a client deactivates: a cancel landing inside a callback would cut it off anywhere (the
// station's spin lock held, or std::terminate where it unwinds a noexcept frame). Each
// callback therefore runs with cancellation off; a cancel that came meanwhile acts as the
// callback returns, in a frame that may be unwound.
#include <jack/jack.h>
#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <string>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/audio/internal.h"

namespace orbi::audio {
namespace {

using namespace detail;

// The card's client always has this name, so its ports are always "Orbi:out_N" (another
// client of that name, such as one of ours a late call has not closed yet, makes the open
// fail); a look at the server is a client of its own name.
constexpr const char* kClientName = "Orbi";
constexpr const char* kLookName = "Orbi-look";

void QuietJack(const char*) {}

template <typename F>
int Uncancelled(F&& run)
{
    int old = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    const int result = run();
    pthread_setcancelstate(old, nullptr);
    return result;
}

jack_client_t* OpenClient(bool forCard, jack_status_t* why = nullptr)
{
    if (!JackServerMayAnswer()) {
        if (why)
            *why = jack_status_t(JackFailure | JackServerFailed);
        return nullptr;
    }
    // Set at every open, never once: libjack stays in the process when a module holding this
    // code is unloaded and loaded again, and must not keep an earlier copy's function.
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
    jack_status_t status{};
    const jack_options_t options = forCard ? jack_options_t(JackNoStartServer | JackUseExactName) : JackNoStartServer;
    jack_client_t* client = jack_client_open(forCard ? kClientName : kLookName, options, &status);
    if (why)
        *why = status;
    return client;
}

class JackCard;

// What libjack's callbacks are given, with the client and its ports: shared with the threads
// that make the card's libjack calls, it outlives the card when a call outlives its bound or
// the client is parked.
struct Link {
    std::atomic<JackCard*> card{nullptr};
    std::atomic<bool> lost{false};
    std::atomic<int> inside{0};  // callbacks running now
    // Written by the open's call before the card reads them; the card's ports (by channel).
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> ports;
    ino_t server = 0;  // the socket of the jackd it was opened on (0: not known)
};

std::optional<ino_t> ServerListening();

// Whether a client's server went away: told by its shutdown callback, or seen by its socket
// (a jackd that ended or a new one in its place, whose shutdown may not have been told yet:
// one that ends during an activation tells none). A client found so is marked lost.
bool Gone(Link& link)
{
    if (link.lost.load())
        return true;
    if (link.server == 0)
        return false;
    const std::optional<ino_t> now = ServerListening();
    if (now && *now == link.server)
        return false;
    link.lost.store(true);
    return true;
}

std::mutex g_parkedLock;
std::vector<std::shared_ptr<Link>> g_parked;

void Park(std::shared_ptr<Link> link)
{
    std::lock_guard lock(g_parkedLock);
    g_parked.push_back(std::move(link));
}

// How long a libjack call (or a look at the server) is waited for.
constexpr auto kCallBound = std::chrono::milliseconds(2000);

// Held by every libjack call on a client and by every open (see the top of the file).
std::timed_mutex g_jackLock;

// Runs `run` holding g_jackLock; false, without running it, when the lock is not had in time.
template <typename F>
bool Serialized(F&& run)
{
    std::unique_lock hold(g_jackLock, kCallBound);
    if (!hold.owns_lock())
        return false;
    run();
    return true;
}

// A look's shutdown callback (the card's own also tells the card).
void MarkLost(void* link)
{
    static_cast<Link*>(link)->lost.store(true);
}

// Ends a client nothing else uses, holding g_jackLock: closed, or parked once its server went
// away. Holding the lock, no open can free it before the close.
void CloseOrPark(const std::shared_ptr<Link>& link)
{
    if (!link->client)
        return;
    if (Gone(*link)) {
        Park(link);
        return;
    }
    jack_client_close(link->client);
    link->client = nullptr;
}

// A look at the server on a client of its own, holding g_jackLock: `look` runs on the open
// client; false when the server does not answer.
bool Look(const std::function<void(jack_client_t*)>& look)
{
    auto link = std::make_shared<Link>();
    link->client = OpenClient(false);
    if (!link->client)
        return false;
    link->server = ServerListening().value_or(0);
    jack_on_shutdown(link->client, MarkLost, link.get());
    look(link->client);
    CloseOrPark(link);
    return true;
}

// Fault injection for tests, each variable read once and holding "<call>:<n>[,<call>:<n>...]"
// (calls of a kind counted from 1 in this process): ORBI_FAULT_JACK_SLOW makes the n-th call of
// that kind (open, start, stop, close, probe, look) answer only after its bound has passed, as
// libjack does on a machine too loaded to answer in time; ORBI_FAULT_JACK_NO_CLIENT makes the
// n-th name look (look) get no client from a server that runs, as a loaded jackd answers.
bool FaultForTest(const char* variable, const char* call)
{
    static std::mutex lock;
    static std::map<std::string, std::string> lists;
    static std::map<std::string, int> counts;
    std::lock_guard hold(lock);
    const auto [list, fresh] = lists.try_emplace(variable);
    if (fresh) {
        const char* faults = std::getenv(variable);
        list->second = faults && *faults ? std::string(",") + faults + "," : std::string();
    }
    if (list->second.empty())
        return false;
    const int n = ++counts[std::string(variable) + "/" + call];
    return list->second.find("," + std::string(call) + ":" + std::to_string(n) + ",") != std::string::npos;
}

// Whether a client of the server has the card's name, holding g_jackLock: none when a server
// may run but gave the look no client.
std::optional<bool> NameTaken()
{
    bool taken = false;
    const bool looked = !FaultForTest("ORBI_FAULT_JACK_NO_CLIENT", "look") && Look([&](jack_client_t* client) {
        char* uuid = jack_get_uuid_for_client_name(client, kClientName);
        taken = uuid != nullptr;
        jack_free(uuid);
    });
    if (!looked && JackServerMayAnswer())
        return std::nullopt;
    return taken;
}

// The card a callback serves, null once the card let go of the link; the card waits for a
// callback holding it to return before it goes.
class Inside {
public:
    explicit Inside(void* link) : m_link(*static_cast<Link*>(link))
    {
        m_link.inside.fetch_add(1);
        m_card = m_link.card.load();
    }
    ~Inside() { m_link.inside.fetch_sub(1); }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    JackCard* card() const { return m_card; }
    Link& link() const { return m_link; }

private:
    Link& m_link;
    JackCard* m_card;
};

// Lets go of a link: no callback reaches the card once this returns (a running one never waits).
void Detach(Link& link)
{
    link.card.store(nullptr);
    while (link.inside.load() != 0)
        std::this_thread::yield();
}

// Ends a client the card let go of: a lost one is parked, any other deactivated and closed.
// Called where waiting on libjack holds nothing of the engine's.
void Release(const std::shared_ptr<Link>& link)
{
    const bool ran = Serialized([&] {
        if (link->client && !Gone(*link))
            jack_deactivate(link->client);
        CloseOrPark(link);
    });
    if (!ran)
        Park(link);
}

enum class Ran { InTime, Late, NotRun };

// Runs `work` on a thread of its own, waited for at most kCallBound: libjack can wait for ever
// on a server that is restarting or stopped, and the card is driven where the engine's control
// lock is held and where a stop waits. A call that outlives the bound runs on by itself and
// then runs `late`. SIGPIPE is blocked there, and so in the threads libjack starts from it: a
// write to a server that went away is an error, not the end of the process.
Ran WithinBound(const char* call, std::function<void()> work, std::function<void()> late = {})
{
    const bool slow = FaultForTest("ORBI_FAULT_JACK_SLOW", call);
    struct Pending {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false, abandoned = false;
    };
    auto p = std::make_shared<Pending>();
    try {
        std::thread([p, slow, work = std::move(work), late = std::move(late)] {
            pthread_setname_np(pthread_self(), "orbi-jack-call");
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            if (slow) {
                std::unique_lock hold(p->lock);
                p->done.wait(hold, [&] { return p->abandoned; });
            }
            work();
            std::unique_lock hold(p->lock);
            p->finished = true;
            p->done.notify_all();
            const bool abandoned = p->abandoned;
            hold.unlock();
            if (abandoned && late)
                late();
        }).detach();
    } catch (const std::system_error&) {
        return Ran::NotRun;
    }
    std::unique_lock hold(p->lock);
    if (p->done.wait_for(hold, kCallBound, [&] { return p->finished; }))
        return Ran::InTime;
    p->abandoned = true;
    p->done.notify_all();
    return Ran::Late;
}

constexpr const char* kNoAnswerInTime = "the JACK server does not answer in time";

std::mutex g_problemLock;
std::string g_problem;  // why the last look, or the card's last open or start, found JACK unplayable

void SetProblem(std::string why)
{
    std::lock_guard hold(g_problemLock);
    g_problem = std::move(why);
}


class JackCard final : public Card {
    // What the card's open found.
    struct Opened {
        unsigned rate = 0, period = 0;
        std::string problem;
    };

public:
    explicit JackCard(CardInfo info) : m_info(std::move(info)) {}
    ~JackCard() override { JackCard::Close(); }

    const CardInfo& Info() const override { return m_info; }

    std::string Open(const Stream& stream, Client* client) override
    {
        if (m_link)
            return "the card is open";
        std::string problem = CheckStream(stream, m_info.channels);
        if (!problem.empty())
            return problem;
        if (!client)
            return "no client";
        auto link = std::make_shared<Link>();
        auto opened = std::make_shared<Opened>();
        const unsigned channels = m_info.channels, rate = stream.rate, period = m_info.periodFrames;
        const Ran ran = WithinBound(
            "open", [link, opened, channels, rate, period] {
                if (!Serialized([&] { OpenCard(link, *opened, channels, rate, period); }))
                    opened->problem = kNoAnswerInTime;
            },
            [link] { Release(link); });
        if (ran != Ran::InTime)
            return Unplayable(kNoAnswerInTime);
        if (!opened->problem.empty())
            return Unplayable(opened->problem);
        m_rate = opened->rate;
        m_period = opened->period;
        m_copier.Setup(stream, m_info.channels, m_period);
        m_client = client;
        m_scale = stream.bitWidth == 16 ? 1.0f / 32768.0f : 1.0f / 2147483648.0f;
        m_ports = link->ports;
        m_position = 0;
        m_stats.periods = m_stats.xruns = m_stats.frames = 0;
        m_link = std::move(link);
        m_link->card.store(this);
        return {};
    }

    std::string Start() override
    {
        if (!m_link)
            return "the card is not open";
        if (m_active)
            return {};
        auto link = m_link;
        auto started = std::make_shared<bool>(false);
        const Ran ran = WithinBound(
            "start", [link, started] {
                Serialized([&] {
                    // A client whose server went away may have been freed by a later open.
                    if (Gone(*link))
                        return;
                    if (jack_activate(link->client) != 0) {
                        Gone(*link);  // a server that ended meanwhile: the client is parked, never closed
                        return;
                    }
                    *started = true;
                    const char** physical = jack_get_ports(link->client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                                           JackPortIsPhysical | JackPortIsInput);
                    for (std::size_t c = 0; physical && physical[c] && c < link->ports.size(); ++c)
                        jack_connect(link->client, jack_port_name(link->ports[c]), physical[c]);
                    jack_free(physical);
                });
            },
            [link] { Release(link); });
        if (ran != Ran::InTime) {
            LetGo(ran);
            return Unplayable(kNoAnswerInTime);
        }
        if (!*started)
            return Unplayable("the JACK client does not start");
        // A server that went away before the card was attached told nobody.
        if (Lost())
            return "the JACK server is gone";
        m_active = true;
        return {};
    }

    void Stop() override
    {
        // The process callback has ended when jack_deactivate returns; a lost client's
        // server calls it no more.
        if (m_link && m_active && !Lost()) {
            auto link = m_link;
            auto stopped = std::make_shared<bool>(false);
            const Ran ran = WithinBound(
                "stop", [link, stopped] {
                    *stopped = Serialized([&] {
                        if (!Gone(*link))
                            jack_deactivate(link->client);
                    });
                },
                [link] { Release(link); });
            if (ran != Ran::InTime)
                LetGo(ran);
            else if (!*stopped)
                LetGo(Ran::NotRun);
        }
        m_active = false;
    }

    void Close() override
    {
        Stop();
        if (m_link) {
            std::shared_ptr<Link> link = m_link;
            Detach(*link);
            const auto close = [link] {
                if (!Serialized([&] { CloseOrPark(link); }))
                    Park(link);
            };
            if (Lost())
                Park(link);
            else if (WithinBound("close", close) == Ran::NotRun)
                Park(link);
        }
        m_link.reset();
        m_ports.clear();
        m_client = nullptr;
    }

    Stats GetStats() const override
    {
        Stats s;
        s.periods = m_stats.periods.load();
        s.xruns = m_stats.xruns.load();
        s.framesWritten = m_stats.frames.load();
        return s;
    }

private:
    // Opens the card's client with its ports and callbacks, holding g_jackLock.
    static void OpenCard(const std::shared_ptr<Link>& link, Opened& opened, unsigned channels, unsigned rate,
                         unsigned period)
    {
        jack_status_t status{};
        link->client = OpenClient(true, &status);
        if (link->client)
            link->server = ServerListening().value_or(0);
        if (!link->client) {
            char text[80];
            if ((status & JackNameNotUnique) || NameTaken().value_or(false))
                std::snprintf(text, sizeof text, "another JACK client is named \"%s\"", kClientName);
            else
                std::snprintf(text, sizeof text, "the JACK server does not answer (status 0x%x)",
                              static_cast<unsigned>(status));
            opened.problem = text;
            return;
        }
        jack_on_shutdown(link->client, Shutdown, link.get());
        opened.rate = jack_get_sample_rate(link->client);
        opened.period = jack_get_buffer_size(link->client);
        if (opened.rate != rate || opened.period != period)
            opened.problem = "the JACK server's format has changed";
        for (unsigned c = 0; c < channels && opened.problem.empty(); ++c) {
            const std::string name = "out_" + std::to_string(c + 1);
            jack_port_t* port =
                jack_port_register(link->client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            if (!port)
                opened.problem = "no JACK port " + name;
            link->ports.push_back(port);
        }
        if (!opened.problem.empty()) {
            CloseOrPark(link);
            return;
        }
        jack_set_process_callback(link->client, Process, link.get());
        jack_set_buffer_size_callback(link->client, BufferSize, link.get());
        jack_set_sample_rate_callback(link->client, SampleRate, link.get());
    }

    bool Lost() const { return m_link && m_link->lost.load(); }

    // Why the card cannot play a server that runs: said where sound goes meanwhile.
    static std::string Unplayable(std::string why)
    {
        SetProblem(why);
        return why;
    }

    // A call on the client outlived its bound (or never ran): the card lets go of the client,
    // which the call ends once it returns (or which is parked), and is closed.
    void LetGo(Ran ran)
    {
        Detach(*m_link);
        if (ran == Ran::NotRun)
            Park(m_link);
        m_link.reset();
        m_ports.clear();
        m_client = nullptr;
        m_active = false;
    }

    static int Process(jack_nframes_t frames, void* link)
    {
        return Uncancelled([&] {
            const Inside in(link);
            return in.card() ? in.card()->Play(frames) : 0;
        });
    }
    int Play(jack_nframes_t frames) noexcept
    {
        if (frames != m_copier.frames()) {
            // Between a buffer-size change and the restart it asks for: silence.
            for (jack_port_t* port : m_ports)
                std::memset(jack_port_get_buffer(port, frames), 0, sizeof(float) * frames);
            m_stats.xruns.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
        m_client->Period(m_position);
        const std::uint8_t* data = m_copier.Copy(m_position);
        const unsigned channels = m_copier.channels();
        const bool narrow = m_copier.sampleBytes() == 2;
        for (unsigned c = 0; c < m_ports.size(); ++c) {
            auto* out = static_cast<float*>(jack_port_get_buffer(m_ports[c], frames));
            for (jack_nframes_t f = 0; f < frames; ++f) {
                const std::size_t i = std::size_t(f) * channels + c;
                if (narrow) {
                    std::int16_t v;
                    std::memcpy(&v, data + 2 * i, 2);
                    out[f] = float(v) * m_scale;
                } else {
                    std::int32_t v;
                    std::memcpy(&v, data + 4 * i, 4);
                    out[f] = float(v) * m_scale;
                }
            }
        }
        m_position = m_copier.Next(m_position);
        m_stats.periods.fetch_add(1, std::memory_order_relaxed);
        m_stats.frames.fetch_add(frames, std::memory_order_relaxed);
        return 0;
    }

    static int BufferSize(jack_nframes_t frames, void* link)
    {
        return Uncancelled([&] {
            const Inside in(link);
            JackCard* card = in.card();
            if (card && frames != card->m_period && card->m_client) {
                card->m_period = frames;
                card->m_client->FormatChanged(card->m_rate, frames);
            }
            return 0;
        });
    }

    static int SampleRate(jack_nframes_t rate, void* link)
    {
        return Uncancelled([&] {
            const Inside in(link);
            JackCard* card = in.card();
            if (card && rate != card->m_rate && card->m_client) {
                card->m_rate = rate;
                card->m_client->FormatChanged(rate, card->m_period);
            }
            return 0;
        });
    }

    static void Shutdown(void* link)
    {
        Uncancelled([&] {
            // The client is told once, whichever of libjack's threads calls first.
            const Inside in(link);
            // Fault injection for tests: a shutdown that never reaches the card, as when the
            // server ends during the client's activation.
            if (std::getenv("ORBI_FAULT_JACK_UNTOLD"))
                return 0;
            if (in.link().lost.exchange(true))
                return 0;
            JackCard* card = in.card();
            if (card && card->m_client)
                card->m_client->CardLost();
            return 0;
        });
    }

    CardInfo m_info;
    std::shared_ptr<Link> m_link;
    bool m_active = false;
    std::vector<jack_port_t*> m_ports;
    PeriodCopier m_copier;
    Client* m_client = nullptr;
    std::uint32_t m_position = 0;
    unsigned m_rate = 0, m_period = 0;
    float m_scale = 1.0f;
    struct {
        std::atomic<std::uint64_t> periods{0}, xruns{0}, frames{0};
    } m_stats;
};

// What a look at the JACK server found.
struct Probe {
    bool answered = false;
    unsigned rate = 0, period = 0, physical = 0;
};

// A look at the JACK server, within the bound of a libjack call (the cards are listed where the
// engine's control lock is held and where a stop waits).
std::optional<Probe> ProbeWithinBound()
{
    auto probe = std::make_shared<Probe>();
    auto locked = std::make_shared<bool>(false);
    const Ran ran = WithinBound("probe", [probe, locked] {
        *locked = Serialized([&] {
            probe->answered = Look([&](jack_client_t* jack) {
                probe->rate = jack_get_sample_rate(jack);
                probe->period = jack_get_buffer_size(jack);
                const char** physical =
                    jack_get_ports(jack, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
                while (physical && physical[probe->physical])
                    ++probe->physical;
                jack_free(physical);
            });
        });
    });
    if (ran != Ran::InTime || !*locked)
        return std::nullopt;
    return *probe;
}

// Whether the libjack loaded is jack2's, asked once as this code loads: the question is then
// answered without a libjack call where the engine's control lock is held.
const bool g_jack2 = [] {
    const char* version = jack_get_version_string();
    return version && std::strncmp(version, "1.9.", 4) == 0;
}();

}  // namespace

namespace {

// Which jackd of the default server's name listens now (jack2): its socket's inode; 0 when no
// socket is there or nobody listens at it (a killed jackd leaves its socket behind, refusing
// a connection at once); none when that cannot be told (another libjack, PipeWire's, or a
// server any user may reach). A jackd that is stopped or busy is still taken as listening.
std::optional<ino_t> ServerListening()
{
    if (!g_jack2 || std::getenv("JACK_PROMISCUOUS_SERVER"))
        return std::nullopt;
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    const std::string socket = "/dev/shm/jack_" + std::string(name && *name ? name : "default") + "_" +
                               std::to_string(::getuid()) + "_0";
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return ino_t(0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket.size() >= sizeof addr.sun_path)
        return std::nullopt;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
    const bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
                         (errno == ECONNREFUSED || errno == ENOENT);
    ::close(fd);
    return refused ? ino_t(0) : st.st_ino;
}

}  // namespace

// Whether a jackd of the default server's name may be running. jack2's libjack joins a store
// of its own under /dev/shm at every open, before it asks for the server, and any jackd that
// stops removes that store's files: an open while that happens dies on a mapping of a file
// that lost its pages (SIGBUS). With no server socket to answer there is nothing to open.
bool JackServerMayAnswer()
{
    const std::optional<ino_t> server = ServerListening();
    return !server || *server != 0;
}

std::unique_ptr<Card> MakeJackCard()
{
    // No server to ask: no thread is started to find that out (the return watch asks often).
    if (!JackServerMayAnswer()) {
        SetProblem({});
        return nullptr;
    }
    const std::optional<Probe> probe = ProbeWithinBound();
    if (!probe) {
        SetProblem(kNoAnswerInTime);
        return nullptr;
    }
    if (!probe->answered) {
        SetProblem({});
        return nullptr;
    }
    if (probe->period == 0 || (probe->period & (probe->period - 1)) != 0) {
        // The station's pacing needs a power of two.
        SetProblem("the JACK server's period of " + std::to_string(probe->period) + " frames is not a power of two");
        return nullptr;
    }
    SetProblem({});
    CardInfo info;
    info.kind = Kind::Jack;
    info.name = kJackCardName;
    info.rates = {probe->rate};
    info.bitWidths = {16, 20, 24, 32};
    info.periodFrames = probe->period;
    info.channels = std::clamp(probe->physical & ~1u, 2u, kMaxChannels);
    info.ringBytes = kDefaultRingBytes;
    while (info.ringBytes < info.periodFrames * 8u * 8u)
        info.ringBytes *= 2;
    return std::make_unique<JackCard>(std::move(info));
}

std::string JackCardProblem()
{
    std::lock_guard hold(g_problemLock);
    return g_problem;
}

std::optional<bool> JackCardNameTaken()
{
    auto taken = std::make_shared<std::optional<bool>>();
    if (WithinBound("look", [taken] { Serialized([&] { *taken = NameTaken(); }); }) != Ran::InTime)
        return std::nullopt;
    return *taken;
}

}  // namespace orbi::audio
