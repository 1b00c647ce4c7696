// The card frame: stream checks, the period copier, the card thread and the card list.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <sched.h>

#include "platform/audio/internal.h"
#include "platform/base/card_gate.h"

namespace orbi::audio {
namespace detail {

// Plays a client's rings on a card, period by period, on a thread the card owns. Open checks the
// stream, sets up the copier and opens the device; Start runs the loop, in which the client is
// asked for a period, the copier turns ring bytes into interleaved frames and a device hook plays
// them. The play position is a byte offset that belongs to the card thread, while the counters and
// the stop flag are atomics shared with the controlling side. The list of cards on offer is also
// built here.
void Say(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::fputs("audio: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

void SetRealTimePriority()
{
    static std::once_flag said;
    sched_param p{};
    p.sched_priority = std::max(sched_get_priority_min(SCHED_FIFO), std::min(70, sched_get_priority_max(SCHED_FIFO)));
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
    if (error != 0)
        std::call_once(said, [error] {
            Say("card threads run at normal priority (real-time priority refused: %s)", std::strerror(error));
        });
}

void PeriodCopier::Setup(const Stream& stream, unsigned channels, unsigned periodFrames)
{
    m_stream = stream;
    m_channels = channels;
    m_frames = periodFrames;
    m_sampleBytes = stream.bitWidth == 16 ? 2 : 4;
    m_ringFrameBytes = m_sampleBytes * stream.channelsPerRing;
    // Works as a modulo because CheckStream admits power-of-two rings alone: 4096 bytes give mask
    // 4095, and position 5000 becomes 904.
    m_mask = stream.ringBytes - 1;
    m_periodRingBytes = periodFrames * m_ringFrameBytes;
    // Zeroed here because the ring loop in Copy writes just the channels that rings feed; the
    // others stay silent without being cleared every period.
    m_out.assign(std::size_t(periodFrames) * channels * m_sampleBytes, 0);
}

const std::uint8_t* PeriodCopier::Copy(std::uint32_t position) noexcept
{
    const std::size_t outFrame = std::size_t(m_channels) * m_sampleBytes;
    if (m_stream.rings.size() == 1 && m_stream.rings[0].firstChannel == 0 && m_stream.channelsPerRing == m_channels &&
        m_periodRingBytes <= std::uint64_t{m_mask} + 1) {
        // The usual stream: the ring's frames are the card's, copied as they lie (in two
        // pieces where the period wraps).
        const std::uint8_t* ring = m_stream.rings[0].data;
        const std::uint32_t at = position & m_mask;
        // Bytes left up to the ring's end. In a 4096-byte ring, a 1024-byte period at 3584 takes
        // 512 here and 512 from the ring's start; without a wrap the second copy has length 0.
        const std::size_t first = std::min<std::size_t>(m_periodRingBytes, std::size_t{m_mask} + 1 - at);
        std::memcpy(m_out.data(), ring + at, first);
        std::memcpy(m_out.data() + first, ring, m_periodRingBytes - first);
        return m_out.data();
    }
    for (const Stream::Ring& ring : m_stream.rings) {
        for (unsigned s = 0; s < m_stream.channelsPerRing; ++s) {
            const unsigned channel = ring.firstChannel + s;
            if (channel >= m_channels)
                continue;
            // Walks one channel through the period. With 16-bit stereo rings, the second sample of
            // a ring whose firstChannel is 2 goes to channel 3: byte 6 of the output frame, read
            // from byte 2 of the ring frame.
            std::uint8_t* out = m_out.data() + std::size_t(channel) * m_sampleBytes;
            std::uint32_t at = position + s * m_sampleBytes;
            for (unsigned f = 0; f < m_frames; ++f) {
                std::memcpy(out, ring.data + (at & m_mask), m_sampleBytes);
                out += outFrame;
                at += m_ringFrameBytes;
            }
        }
    }
    return m_out.data();
}

const std::uint8_t* PeriodCopier::Silence() noexcept
{
    std::memset(m_out.data(), 0, m_out.size());
    return m_out.data();
}

ThreadCard::~ThreadCard()
{
    // Named with its class because a destructor does not dispatch to derived overrides. The device
    // is not closed here: CloseDevice belongs to the derived part, which is already destroyed.
    ThreadCard::Stop();
}

std::string ThreadCard::Open(const Stream& stream, Client* client)
{
    if (m_open)
        return "the card is open";
    if (!client)
        return "no client";
    std::string problem = CheckStream(stream, m_info.channels);
    if (!problem.empty())
        return problem;
    if (std::find(m_info.rates.begin(), m_info.rates.end(), stream.rate) == m_info.rates.end())
        return "the card does not play " + std::to_string(stream.rate) + " Hz";
    if (std::find(m_info.bitWidths.begin(), m_info.bitWidths.end(), stream.bitWidth) == m_info.bitWidths.end())
        return "the card does not play " + std::to_string(stream.bitWidth) + "-bit samples";
    const unsigned frameBytes = (stream.bitWidth == 16 ? 2 : 4) * stream.channelsPerRing;
    // Multiplied in 64 bits so that a large period cannot overflow. 480 frames of 16-bit stereo
    // need 1920 bytes: a 2048-byte ring passes, a 1024-byte one does not.
    if (std::uint64_t{m_info.periodFrames} * frameBytes > stream.ringBytes)
        return "the rings are shorter than one period";
    m_copier.Setup(stream, m_info.channels, m_info.periodFrames);
    m_client = client;
    m_gate = client->SleepGate();
    // Copier, client and gate are set by now, so the hook can use them. If it fails, client and
    // gate are dropped again and the card stays closed.
    problem = OpenDevice();
    if (!problem.empty()) {
        m_client = nullptr;
        m_gate = nullptr;
        return problem;
    }
    m_open = true;
    m_periods = m_xruns = m_late = m_skipped = m_mostLateUs = m_frames = m_sleeps = 0;
    return {};
}

std::string ThreadCard::Start()
{
    if (!m_open)
        return "the card is not open";
    // A thread that ended by itself stays joinable until Stop joins it, so Start changes nothing
    // until then.
    if (m_thread.joinable())
        return {};
    m_stop = false;
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        return std::string("no card thread: ") + e.what();
    }
    return {};
}

void ThreadCard::Stop()
{
    // Set before the gate is entered, so a card woken by that finds the flag already up.
    m_stop = true;
    if (m_thread.joinable()) {
        // A card asleep wakes at once, catches up and ends.
        std::atomic<std::uint32_t>* entered = orbi::CardGateEnter(m_gate, 0);
        m_thread.join();
        orbi::CardGateLeave(m_gate, entered);
    }
}

void ThreadCard::Close()
{
    Stop();
    if (m_open)
        CloseDevice();
    m_open = false;
    m_client = nullptr;
    m_gate = nullptr;
}

std::int64_t MonotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * kNs + t.tv_nsec;
}

void SleepUntilNs(std::int64_t at)
{
    // An absolute time: resuming after a signal does not lengthen the sleep, and a time already
    // past returns at once. 1'500'000'000 splits into 1 s and 500'000'000 ns.
    const timespec t{static_cast<time_t>(at / kNs), static_cast<long>(at % kNs)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

Stats ThreadCard::GetStats() const
{
    // A sleeping card first plays the periods due: the counts are those of a card that woke
    // every period.
    orbi::CardGateScope present(m_thread.joinable() ? m_gate : nullptr);
    Stats s;
    s.periods = m_periods.load();
    s.xruns = m_xruns.load();
    s.latePeriods = m_late.load();
    s.skippedPeriods = m_skipped.load();
    s.mostLateUs = m_mostLateUs.load();
    s.framesWritten = m_frames.load();
    s.sleeps = m_sleeps.load();
    return s;
}

void ThreadCard::Run()
{
    pthread_setname_np(pthread_self(), kCardThreadName);
    // A free-running card never waits: at real-time priority it would keep every other thread
    // of its CPU from running, the one that would stop it among them.
    if (!m_copier.stream().freeRun)
        SetRealTimePriority();
    BeforeFirstPeriod();
    m_position = 0;
    m_ended = false;
    while (!m_stop.load(std::memory_order_acquire) && !m_ended.load(std::memory_order_relaxed)) {
        if (!Step())
            break;
        AfterPeriod();
    }
    // A device that failed for good (unplugged while it played) ends the card under its client.
    if (m_ended.load() && !m_stop.load())
        m_client->CardLost();
}

bool ThreadCard::Step()
{
    // Cleared before the client is asked, so a change flagged while it renders stays set instead
    // of being wiped.
    if (m_gate)
        m_gate->fetch_and(~orbi::kCardGateChanged, std::memory_order_acq_rel);
    const std::uint32_t rendered = m_client->Period(m_position);
    if (!PlayPeriod(Frames(m_position, rendered))) {
        m_ended = true;
        return false;
    }
    m_periods.fetch_add(1, std::memory_order_relaxed);
    m_frames.fetch_add(m_copier.frames(), std::memory_order_relaxed);
    // Moves on once the period has played, wrapping at the ring's end: 1024-byte periods in a
    // 4096-byte ring go 0, 1024, 2048, 3072, 0.
    m_position = m_copier.Next(m_position);
    return true;
}

}  // namespace detail

std::string CheckStream(const Stream& stream, unsigned channels)
{
    if (stream.bitWidth != 16 && stream.bitWidth != 20 && stream.bitWidth != 24 && stream.bitWidth != 32)
        return "bit width " + std::to_string(stream.bitWidth) + " is not 16, 20, 24 or 32";
    if (stream.channelsPerRing != 1 && stream.channelsPerRing != 2)
        return "a ring holds one or two channels";
    if (stream.ringBytes == 0 || (stream.ringBytes & (stream.ringBytes - 1)) != 0)
        return "the ring size is not a power of two";
    const unsigned frameBytes = (stream.bitWidth == 16 ? 2 : 4) * stream.channelsPerRing;
    // Frames are 2, 4 or 8 bytes, so after the power-of-two test this refuses just rings smaller
    // than one frame, such as 4 bytes for 32-bit stereo.
    if (stream.ringBytes % frameBytes != 0)
        return "the ring size is not a multiple of the frame size";
    if (stream.rings.empty())
        return "no ring to play";
    for (const Stream::Ring& r : stream.rings) {
        if (!r.data)
            return "a ring has no memory";
        // Added in 64 bits: a huge firstChannel would otherwise wrap to a small sum and pass.
        if (std::uint64_t{r.firstChannel} + stream.channelsPerRing > channels)
            return "a ring feeds channels the card does not have";
    }
    return {};
}

std::vector<std::unique_ptr<Card>> ListCards(const ListOptions& options)
{
    std::vector<std::unique_ptr<Card>> cards;
    std::vector<std::pair<std::string, std::string>> pcms;
    if (options.alsa)
        pcms = AlsaPcmNames();
    std::erase_if(pcms, [&](const auto& pcm) {
        return std::find(options.alsaLeftOut.begin(), options.alsaLeftOut.end(), pcm.first) != options.alsaLeftOut.end();
    });
    // Kept across both ALSA parts: "default", when it is the first name, goes ahead of JACK, and
    // the last loop resumes behind it with the remaining PCMs.
    auto alsaAt = pcms.begin();
    if (alsaAt != pcms.end() && alsaAt->first == "default") {
        if (auto card = MakeAlsaCard(alsaAt->first, alsaAt->second))
            cards.push_back(std::move(card));
        ++alsaAt;
    }
    if (options.jack)
        if (auto card = MakeJackCard())
            cards.push_back(std::move(card));
    cards.push_back(MakeNullCard());
    cards.push_back(MakeWavCard());
    for (; alsaAt != pcms.end(); ++alsaAt)
        if (auto card = MakeAlsaCard(alsaAt->first, alsaAt->second))
            cards.push_back(std::move(card));
    return cards;
}

}  // namespace orbi::audio
