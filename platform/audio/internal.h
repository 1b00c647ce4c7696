// Private parts of the cards shared between their source files.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"

namespace orbi::audio::detail {

// Raises the calling thread to real-time priority when the user may have it; says once
// per process when not.
void SetRealTimePriority();
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline constexpr std::int64_t kNs = 1'000'000'000;
// The monotonic clock in nanoseconds.
std::int64_t MonotonicNs();
// Sleeps until the monotonic clock reaches `at` (ns).
void SleepUntilNs(std::int64_t at);

// The card channels of a stream's rings, one period at a time, as interleaved frames of a
// device: 16-bit samples for 16-bit streams, else 32-bit words. Channels no ring feeds are 0.
class PeriodCopier {
public:
    void Setup(const Stream& stream, unsigned channels, unsigned periodFrames);
    // Fills the frames of the period that starts at `position`; real time.
    const std::uint8_t* Copy(std::uint32_t position) noexcept;
    std::uint32_t Next(std::uint32_t position) const noexcept { return (position + m_periodRingBytes) & m_mask; }
    std::uint32_t PeriodBefore(std::uint32_t position) const noexcept
    {
        return (position - m_periodRingBytes) & m_mask;
    }
    // A silent period; real time.
    const std::uint8_t* Silence() noexcept;
    unsigned frames() const { return m_frames; }
    unsigned channels() const { return m_channels; }
    unsigned sampleBytes() const { return m_sampleBytes; }
    std::size_t bytes() const { return m_out.size(); }
    const Stream& stream() const { return m_stream; }

private:
    Stream m_stream;
    unsigned m_channels = 0, m_frames = 0, m_sampleBytes = 2, m_ringFrameBytes = 4;
    std::uint32_t m_mask = 0, m_periodRingBytes = 0;
    std::vector<std::uint8_t> m_out;
};

// A card whose own thread plays period after period: Open checks and prepares, Start runs
// the thread, which asks the client for each period and hands it to PlayPeriod.
class ThreadCard : public Card {
public:
    explicit ThreadCard(CardInfo info) : m_info(std::move(info)) {}
    ~ThreadCard() override;
    const CardInfo& Info() const override { return m_info; }
    std::string Open(const Stream& stream, Client* client) override;
    std::string Start() override;
    void Stop() override;
    void Close() override;
    Stats GetStats() const override;

protected:
    // Device hooks, on the control thread (OpenDevice, CloseDevice) or the card's thread.
    virtual std::string OpenDevice() = 0;
    virtual void CloseDevice() = 0;
    virtual void BeforeFirstPeriod() {}
    // Plays the copier's frames; false ends the thread.
    virtual bool PlayPeriod(const std::uint8_t* frames) = 0;
    // After a period has been played and counted: where a card paced by the clock waits.
    virtual void AfterPeriod() {}
    // The period to play now: the rings' frames at the play position (the client renders
    // ahead of it), given where the client has rendered up to.
    virtual const std::uint8_t* Frames(std::uint32_t position, std::uint32_t /*rendered*/) noexcept
    {
        return m_copier.Copy(position);
    }
    // Asks the client for one period, plays and counts it; false ends the thread.
    bool Step();

    // The client's card gate (null when it has none).
    std::atomic<std::uint32_t>* m_gate = nullptr;

    CardInfo m_info;
    PeriodCopier m_copier;
    Client* m_client = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_periods{0}, m_xruns{0}, m_late{0}, m_skipped{0}, m_mostLateUs{0}, m_frames{0},
        m_sleeps{0};
    std::atomic<bool> m_ended{false};  // Step said the thread ends

private:
    void Run();
    std::thread m_thread;
    std::uint32_t m_position = 0;
    bool m_open = false;
};

}  // namespace orbi::audio::detail
