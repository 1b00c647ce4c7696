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
#include <csignal>
#include <cstdio>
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

constexpr const char* kClientName = "Orbi";
// How long a look at the JACK server is waited for.
constexpr auto kProbeBound = std::chrono::milliseconds(2000);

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

jack_client_t* OpenClient(jack_status_t* why = nullptr)
{
    // Set at every open, never once: libjack stays in the process when a module holding this
    // code is unloaded and loaded again, and must not keep an earlier copy's function.
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
    jack_status_t status{};
    jack_client_t* client = jack_client_open(kClientName, JackNoStartServer, &status);
    if (why)
        *why = status;
    return client;
}

class JackCard;

// What libjack's callbacks are given: it outlives the card when the client is parked.
struct Link {
    std::atomic<JackCard*> card{nullptr};
    std::atomic<bool> lost{false};
};

struct Parked {
    jack_client_t* client;
    std::unique_ptr<Link> link;
};

std::mutex g_parkedLock;
std::vector<Parked> g_parked;

class JackCard final : public Card {
public:
    explicit JackCard(CardInfo info) : m_info(std::move(info)) {}
    ~JackCard() override { JackCard::Close(); }

    const CardInfo& Info() const override { return m_info; }

    std::string Open(const Stream& stream, Client* client) override
    {
        if (m_jack)
            return "the card is open";
        std::string problem = CheckStream(stream, m_info.channels);
        if (!problem.empty())
            return problem;
        if (!client)
            return "no client";
        jack_status_t status{};
        m_link = std::make_unique<Link>();
        m_link->card.store(this);
        m_jack = OpenClient(&status);
        if (!m_jack) {
            char text[80];
            std::snprintf(text, sizeof text, "the JACK server does not answer (status 0x%x)", static_cast<unsigned>(status));
            return text;
        }
        m_rate = jack_get_sample_rate(m_jack);
        m_period = jack_get_buffer_size(m_jack);
        if (stream.rate != m_rate || m_period != m_info.periodFrames) {
            Close();
            return "the JACK server's format has changed";
        }
        m_copier.Setup(stream, m_info.channels, m_period);
        m_client = client;
        m_scale = stream.bitWidth == 16 ? 1.0f / 32768.0f : 1.0f / 2147483648.0f;
        for (unsigned c = 0; c < m_info.channels; ++c) {
            const std::string name = "out_" + std::to_string(c + 1);
            jack_port_t* port = jack_port_register(m_jack, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            if (!port) {
                Close();
                return "no JACK port " + name;
            }
            m_ports.push_back(port);
        }
        jack_set_process_callback(m_jack, Process, m_link.get());
        jack_set_buffer_size_callback(m_jack, BufferSize, m_link.get());
        jack_set_sample_rate_callback(m_jack, SampleRate, m_link.get());
        jack_on_shutdown(m_jack, Shutdown, m_link.get());
        m_position = 0;
        m_stats.periods = m_stats.xruns = m_stats.frames = 0;
        return {};
    }

    std::string Start() override
    {
        if (!m_jack)
            return "the card is not open";
        if (m_active)
            return {};
        if (jack_activate(m_jack) != 0)
            return "the JACK client does not start";
        m_active = true;
        const char** physical = jack_get_ports(m_jack, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
        for (std::size_t c = 0; physical && physical[c] && c < m_ports.size(); ++c)
            jack_connect(m_jack, jack_port_name(m_ports[c]), physical[c]);
        jack_free(physical);
        return {};
    }

    void Stop() override
    {
        // The process callback has ended when jack_deactivate returns; a lost client's
        // server calls it no more.
        if (m_jack && m_active && !Lost())
            jack_deactivate(m_jack);
        m_active = false;
    }

    void Close() override
    {
        Stop();
        if (m_jack && Lost()) {
            m_link->card.store(nullptr);
            std::lock_guard lock(g_parkedLock);
            g_parked.push_back({m_jack, std::move(m_link)});
        } else if (m_jack) {
            jack_client_close(m_jack);
        }
        m_jack = nullptr;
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
    bool Lost() const { return m_link && m_link->lost.load(); }

    static JackCard* Of(void* link) { return static_cast<Link*>(link)->card.load(std::memory_order_acquire); }

    static int Process(jack_nframes_t frames, void* link)
    {
        return Uncancelled([&] {
            JackCard* card = Of(link);
            return card ? card->Play(frames) : 0;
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
            JackCard* card = Of(link);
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
            JackCard* card = Of(link);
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
            if (static_cast<Link*>(link)->lost.exchange(true))
                return 0;
            JackCard* card = Of(link);
            if (card && card->m_client)
                card->m_client->CardLost();
            return 0;
        });
    }

    CardInfo m_info;
    jack_client_t* m_jack = nullptr;
    std::unique_ptr<Link> m_link;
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

std::mutex g_problemLock;
std::string g_problem;  // why the last look found a JACK server it cannot play

void SetProblem(std::string why)
{
    std::lock_guard hold(g_problemLock);
    g_problem = std::move(why);
}

// What a look at the JACK server found.
struct Probe {
    bool answered = false;
    unsigned rate = 0, period = 0, physical = 0;
};

// A look at the JACK server, on a thread of its own and waited for at most kProbeBound: libjack
// can wait for ever on a server that is restarting (in the open, or in the close of the look's
// own client), and the cards are listed where the engine's control lock is held and where a
// stop waits. A look that outlives the bound ends by itself, unwaited for.
std::optional<Probe> ProbeWithinBound()
{
    struct Pending {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        Probe probe;
    };
    auto p = std::make_shared<Pending>();
    try {
        std::thread([p] {
            pthread_setname_np(pthread_self(), "orbi-jack-look");
            // A write to a server that went away is an error here, not a signal to the process.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            Probe r;
            if (jack_client_t* jack = OpenClient()) {
                r.answered = true;
                r.rate = jack_get_sample_rate(jack);
                r.period = jack_get_buffer_size(jack);
                const char** physical =
                    jack_get_ports(jack, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
                while (physical && physical[r.physical])
                    ++r.physical;
                jack_free(physical);
                jack_client_close(jack);
            }
            std::lock_guard hold(p->lock);
            p->probe = r;
            p->finished = true;
            p->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock hold(p->lock);
    if (!p->done.wait_for(hold, kProbeBound, [&] { return p->finished; }))
        return std::nullopt;
    return p->probe;
}

}  // namespace

std::unique_ptr<Card> MakeJackCard()
{
    const std::optional<Probe> probe = ProbeWithinBound();
    if (!probe) {
        SetProblem("the JACK server does not answer in time");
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

}  // namespace orbi::audio
