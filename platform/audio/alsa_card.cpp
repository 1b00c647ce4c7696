// ALSA PCM cards: playback devices from the name hints, capabilities from their hardware
// parameters, S16_LE for 16-bit streams and S32_LE for wider ones, one period per blocking
// write, underruns recovered and counted; a PCM that never blocks is paced by the clock.
#include <alsa/asoundlib.h>
#include <algorithm>
#include <bit>
#include <mutex>

#include "platform/audio/internal.h"

namespace orbi::audio {
namespace {

using namespace detail;

constexpr unsigned kBufferPeriods = 4;

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

// ALSA's own complaints about devices that do not open are not ours to print.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// The handler is process-wide and outlives this code when it sits in a module that is
// unloaded while libasound stays (another part of the process uses it): ALSA gets its
// default back when the module goes, never a dangling handler.
class QuietHandler {
public:
    void Install()
    {
        std::call_once(m_once, [this] {
            snd_lib_error_set_handler(Quiet);
            m_installed = true;
        });
    }
    ~QuietHandler()
    {
        if (m_installed)
            snd_lib_error_set_handler(nullptr);
    }

private:
    std::once_flag m_once;
    bool m_installed = false;
};
QuietHandler g_quiet;

void QuietAlsa() { g_quiet.Install(); }

Pcm OpenPcm(const std::string& name, int mode)
{
    QuietAlsa();
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, mode) < 0)
        return nullptr;
    return Pcm(pcm);
}

class AlsaCard final : public ThreadCard {
public:
    AlsaCard(CardInfo info) : ThreadCard(std::move(info)) {}
    ~AlsaCard() override { AlsaCard::Close(); }

protected:
    std::string OpenDevice() override
    {
        const Stream& s = m_copier.stream();
        Pcm pcm = OpenPcm(m_info.device, 0);
        if (!pcm)
            return "ALSA device " + m_info.device + " does not open";
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        snd_pcm_uframes_t period = m_info.periodFrames;
        snd_pcm_uframes_t buffer = std::size_t(m_info.periodFrames) * kBufferPeriods;
        unsigned rate = s.rate;
        int err = snd_pcm_hw_params_any(pcm.get(), hw);
        if (err >= 0)
            err = snd_pcm_hw_params_set_access(pcm.get(), hw, SND_PCM_ACCESS_RW_INTERLEAVED);
        if (err >= 0)
            err = snd_pcm_hw_params_set_format(pcm.get(), hw, s.bitWidth == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_S32_LE);
        if (err >= 0)
            err = snd_pcm_hw_params_set_channels(pcm.get(), hw, m_info.channels);
        if (err >= 0)
            err = snd_pcm_hw_params_set_rate(pcm.get(), hw, rate, 0);
        if (err >= 0)
            err = snd_pcm_hw_params_set_period_size_near(pcm.get(), hw, &period, nullptr);
        if (err >= 0)
            err = snd_pcm_hw_params_set_buffer_size_near(pcm.get(), hw, &buffer);
        if (err >= 0)
            err = snd_pcm_hw_params(pcm.get(), hw);
        if (err < 0)
            return "ALSA device " + m_info.device + " refuses the format: " + snd_strerror(err);
        snd_pcm_uframes_t granted = buffer;
        snd_pcm_hw_params_get_buffer_size(hw, &granted);
        m_bufferFrames = granted;
        m_pcm = std::move(pcm);
        return {};
    }

    void BeforeFirstPeriod() override
    {
        m_periodNs = std::int64_t{m_copier.frames()} * kNs / m_copier.stream().rate;
        m_bufferNs = static_cast<std::int64_t>(m_bufferFrames) * kNs / m_copier.stream().rate;
        m_due = -1;
    }

    void CloseDevice() override { m_pcm.reset(); }

    bool PlayPeriod(const std::uint8_t* frames) override
    {
        // The card's period is ours: a device period of another size only changes how the
        // writes block.
        snd_pcm_uframes_t left = m_copier.frames();
        const std::size_t frameBytes = std::size_t(m_copier.channels()) * m_copier.sampleBytes();
        while (left > 0 && !m_stop.load(std::memory_order_relaxed)) {
            const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm.get(), frames, left);
            if (n == -EAGAIN)
                continue;
            if (n < 0) {
                if (n == -EPIPE)
                    m_xruns.fetch_add(1, std::memory_order_relaxed);
                if (snd_pcm_recover(m_pcm.get(), static_cast<int>(n), 1) < 0) {
                    // A stop drops the device under a write: that is no failure.
                    if (!m_stop.load())
                        Say("ALSA device %s failed: %s", m_info.device.c_str(), snd_strerror(static_cast<int>(n)));
                    return false;
                }
                continue;
            }
            frames += std::size_t(n) * frameBytes;
            left -= static_cast<snd_pcm_uframes_t>(n);
        }
        PaceWhatDoesNotBlock();
        return true;
    }

    // A PCM that holds nothing (it took the whole buffer at once, as ALSA's "null" does)
    // never blocks a write: the clock paces it instead, and a period that starts later than
    // the buffer would have lasted is counted as the underrun a device would have had.
    void PaceWhatDoesNotBlock()
    {
        const snd_pcm_sframes_t avail = snd_pcm_avail_update(m_pcm.get());
        if (avail < 0 || static_cast<snd_pcm_uframes_t>(avail) < m_bufferFrames) {
            m_due = -1;  // the device holds what was written: its writes block
            return;
        }
        const std::int64_t now = MonotonicNs();
        if (m_due < 0)
            m_due = now;
        m_due += m_periodNs;
        if (now > m_due + m_bufferNs) {
            m_xruns.fetch_add(1, std::memory_order_relaxed);
            m_due = now;
            return;
        }
        SleepUntilNs(m_due);
    }

    void Stop() override
    {
        m_stop = true;
        // A blocked write ends when the device is dropped.
        if (m_pcm)
            snd_pcm_drop(m_pcm.get());
        ThreadCard::Stop();
        if (m_pcm)
            snd_pcm_prepare(m_pcm.get());
    }

private:
    Pcm m_pcm;
    snd_pcm_uframes_t m_bufferFrames = 0;
    std::int64_t m_periodNs = 0, m_bufferNs = 0;
    std::int64_t m_due = -1;  // the paced PCM's next period, monotonic ns; -1 when not paced
};

}  // namespace

std::vector<std::pair<std::string, std::string>> AlsaPcmNames()
{
    QuietAlsa();
    std::vector<std::pair<std::string, std::string>> names;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0)
        return names;
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* desc = snd_device_name_get_hint(*h, "DESC");
        char* io = snd_device_name_get_hint(*h, "IOID");
        if (name && (!io || std::strcmp(io, "Output") == 0)) {
            std::string d = desc ? desc : name;
            std::replace(d.begin(), d.end(), '\n', ' ');
            names.emplace_back(name, d);
        }
        std::free(name);
        std::free(desc);
        std::free(io);
    }
    snd_device_name_free_hint(hints);
    std::stable_partition(names.begin(), names.end(), [](const auto& n) { return n.first == "default"; });
    auto last = std::unique(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first == b.first; });
    names.erase(last, names.end());
    return names;
}

std::unique_ptr<Card> MakeAlsaCard(const std::string& pcmName, const std::string& description)
{
    Pcm pcm = OpenPcm(pcmName, SND_PCM_NONBLOCK);
    if (!pcm)
        return nullptr;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm.get(), hw) < 0)
        return nullptr;
    CardInfo info;
    info.kind = Kind::Alsa;
    info.device = pcmName;
    info.name = description.empty() ? pcmName : description;
    unsigned minChannels = 0, maxChannels = 0;
    snd_pcm_hw_params_get_channels_min(hw, &minChannels);
    snd_pcm_hw_params_get_channels_max(hw, &maxChannels);
    // Stereo pairs: an even count the device takes, as many as the station can use.
    unsigned channels = std::min(maxChannels, kMaxChannels) & ~1u;
    while (channels >= 2 && snd_pcm_hw_params_test_channels(pcm.get(), hw, channels) < 0)
        channels -= 2;
    if (channels < 2 || channels < minChannels)
        return nullptr;
    info.channels = channels;
    for (unsigned r : kRates)
        if (snd_pcm_hw_params_test_rate(pcm.get(), hw, r, 0) == 0)
            info.rates.push_back(r);
    if (snd_pcm_hw_params_test_format(pcm.get(), hw, SND_PCM_FORMAT_S16_LE) == 0)
        info.bitWidths.push_back(16);
    if (snd_pcm_hw_params_test_format(pcm.get(), hw, SND_PCM_FORMAT_S32_LE) == 0)
        info.bitWidths.insert(info.bitWidths.end(), {20, 24, 32});
    if (info.rates.empty() || info.bitWidths.empty())
        return nullptr;
    snd_pcm_uframes_t minPeriod = 0, maxPeriod = 0;
    int dir = 0;
    if (snd_pcm_hw_params_get_period_size_min(hw, &minPeriod, &dir) == 0 &&
        snd_pcm_hw_params_get_period_size_max(hw, &maxPeriod, &dir) == 0)
        info.periodFrames = std::bit_ceil(static_cast<unsigned>(
            std::clamp<snd_pcm_uframes_t>(kDefaultPeriodFrames, std::max<snd_pcm_uframes_t>(minPeriod, 32),
                                          std::max<snd_pcm_uframes_t>(maxPeriod, 32))));
    // A ring of at least 8 periods of stereo 32-bit samples.
    info.ringBytes = kDefaultRingBytes;
    while (info.ringBytes < info.periodFrames * 8u * 8u)
        info.ringBytes *= 2;
    return std::make_unique<AlsaCard>(std::move(info));
}

}  // namespace orbi::audio
