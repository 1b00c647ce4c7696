// Sound cards: one card interface over Linux audio, and the cards this machine offers.
//
// A card plays rings that someone else fills (the engine, through the DSP station): before
// each period it plays, the card's thread tells its client the ring position it is about to
// play, and the client renders ahead of it. Cards:
//   - null: plays nothing, paced by the monotonic clock (or free-running); far behind, it
//     drops the periods it missed;
//   - WAV file: the null card's pacing, writing what it plays to a WAV file; behind, it plays
//     the periods due back to back, so the file always lasts as long as the time that passed;
//     each start writes a file of its own, never over an earlier one (wav_card_names.h), and
//     says which on standard error;
//   - ALSA PCM (libasound2): S16_LE for 16-bit streams, S32_LE for 20, 24 and 32 bits;
//     devices from ALSA's name hints, capabilities from their hardware parameters; a device
//     whose writes fail for good (unplugged) as the card's loss;
//   - JACK (libjack): listed only when a JACK (or PipeWire-JACK) server answers; its
//     buffer-size and rate changes reach the client as format changes, its server's end
//     as the card's loss.
// The null and WAV cards are always listed, so a headless machine still runs.
//
// Threads: Open, Start, Stop and Close from one control thread at a time. Client::Period
// runs on the card's thread (real-time priority where the user may have it, else normal,
// said once on standard error).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orbi::audio {

inline constexpr unsigned kRates[] = {32000, 44100, 48000, 88200, 96000};
inline constexpr unsigned kDefaultPeriodFrames = 256;
inline constexpr unsigned kDefaultRingBytes = 8192;
inline constexpr unsigned kMaxChannels = 32;
// The name of the cards' own threads (what /proc shows for them).
inline constexpr const char* kCardThreadName = "orbi-card";

enum class Kind { Null, Wav, Alsa, Jack };

struct CardInfo {
    Kind kind = Kind::Null;
    std::string name;                  // for the user ("Null output", "WAV file", the ALSA description ...)
    std::string device;                // ALSA PCM name or JACK server; empty for the others
    unsigned channels = 2;             // output channels, at most kMaxChannels
    std::vector<unsigned> rates;       // Hz, ascending, from kRates
    std::vector<unsigned> bitWidths;   // ascending: 16, 20, 24, 32
    unsigned periodFrames = kDefaultPeriodFrames;  // frames the card plays per period
    unsigned ringBytes = kDefaultRingBytes;        // ring bytes per channel it suggests
};

// What the card plays. Samples are 16-bit when bitWidth is 16, else 32-bit words (the
// sample in the high bits). A ring holds `channelsPerRing` interleaved channels; ring k's
// first channel is card channel `firstChannel`.
struct Stream {
    unsigned rate = 44100;
    unsigned bitWidth = 16;
    unsigned ringBytes = kDefaultRingBytes;  // a power of two, a multiple of the frame bytes
    unsigned channelsPerRing = 2;            // 1 or 2
    struct Ring {
        const std::uint8_t* data;
        unsigned firstChannel;
    };
    std::vector<Ring> rings;
    std::string file;      // the WAV card's file
    bool freeRun = false;  // null and WAV cards: no clock, periods back to back
};

class Client {
public:
    // On the card's thread, before it plays one period from `position` (bytes into the
    // rings): returns where the client has rendered up to (its next render position; the
    // rings from `position` to there are rendered). Must not allocate, block or make a
    // system call.
    virtual std::uint32_t Period(std::uint32_t position) noexcept = 0;
    // The card's rate or period changed under it (never on the card's real-time path).
    virtual void FormatChanged(unsigned rate, unsigned periodFrames) = 0;
    // The card stopped for good under its client (a JACK server that ended, an ALSA device
    // unplugged): Period is not called any more; the card still wants Stop and Close. Never on
    // the real-time path (an ALSA card's thread calls it after its last period).
    virtual void CardLost() {}
    // Clock-paced cards (null, WAV): the card gate's words (platform/base/card_gate.h) through
    // which whoever changes what the client renders wakes a sleeping card; null: the card
    // wakes every period. Asked once, when the card opens.
    virtual std::atomic<std::uint32_t>* SleepGate() noexcept { return nullptr; }
    // On the card's thread, after a period, with the gate's sleeping bit set and no changer
    // at work: true when the periods that follow render nothing new until a change comes
    // (nothing sounds, nothing is pending), so the card may render them later, all at once.
    virtual bool MaySleep() noexcept { return false; }

protected:
    ~Client() = default;
};

struct Stats {
    std::uint64_t periods = 0;      // periods played
    std::uint64_t xruns = 0;        // underruns the device reported (each recovered)
    std::uint64_t latePeriods = 0;  // paced cards: periods started a whole period late
    std::uint64_t skippedPeriods = 0;  // the null card: periods it dropped to catch up
    std::uint64_t mostLateUs = 0;   // paced cards: the furthest behind the clock a period began
    std::uint64_t framesWritten = 0;
    std::uint64_t sleeps = 0;       // paced cards: times the card slept through idle periods
};

class Card {
public:
    virtual ~Card() = default;
    virtual const CardInfo& Info() const = 0;
    // Empty, or what failed (nothing stays open then).
    virtual std::string Open(const Stream& stream, Client* client) = 0;
    virtual std::string Start() = 0;
    // When Stop returns the card's thread has ended: Period is not called any more.
    virtual void Stop() = 0;
    virtual void Close() = 0;
    virtual Stats GetStats() const = 0;
};

struct ListOptions {
    bool alsa = true;
    bool jack = true;
    std::vector<std::string> alsaLeftOut;  // ALSA PCMs not to list (ones that just failed)
};

// The null card, the WAV card, a JACK server that answers and the ALSA devices that open:
// JACK and ALSA's "default" first, when present.
std::vector<std::unique_ptr<Card>> ListCards(const ListOptions& options = {});

std::unique_ptr<Card> MakeNullCard();
std::unique_ptr<Card> MakeWavCard();
// Finishes the takes that WAV cards of processes that have ended left unfinished beside
// `target` (the card's file setting): each becomes a complete WAV file of the whole frames it
// holds, under the name its card was writing, else the next free numbered one; none is
// removed or overwrites anything, and a take of a running process is left alone. Says each
// on standard error; answers the files made.
std::vector<std::string> FinishLeftWavTakes(const std::string& target);
// An ALSA PCM by name ("null", "default", "hw:0,0"); null when it does not open for playback.
std::unique_ptr<Card> MakeAlsaCard(const std::string& pcm, const std::string& description = {});
// ALSA playback PCMs named by the name hints, "default" first.
std::vector<std::pair<std::string, std::string>> AlsaPcmNames();
// The JACK card when a server answers (none is started), else null.
std::unique_ptr<Card> MakeJackCard();
// Whether a JACK server may answer, asked without opening a client: false once jack2's
// libjack finds no socket of the default server for this user, or one nobody listens on (a jackd
// killed), true with any other libjack.
bool JackServerMayAnswer();
// Why the last MakeJackCard made no card although a JACK server answered (a period the card
// cannot play); empty otherwise.
std::string JackCardProblem();
// Whether another client of the JACK server has the card's client name (so the card cannot
// open yet); false when no server runs, none when the server does not answer within the
// bound of a libjack call or gives the look no client.
std::optional<bool> JackCardNameTaken();
inline constexpr const char* kJackCardName = "JACK";
inline constexpr const char* kNullCardName = "Null output";

// Sound devices that come and go while the process runs (a card plugged in or out): libudev's
// monitor of the "sound" subsystem. `changed` runs on the watch's own thread after a playback
// PCM ("pcmC1D0p") or a card's control device ("controlC1") was added or removed, once for
// the events that came together; the watch's thread has ended when it is destroyed. With
// ORBI_FAULT_SOUND_EVENTS naming a socket path, the events come from datagrams sent there
// ("add pcmC1D0p", "remove controlC1") in place of udev's: the events no test machine makes.
struct SoundDeviceEvent {
    bool added = false;  // else removed
    std::string device;  // the kernel's name
};
class SoundDeviceWatch {
public:
    virtual ~SoundDeviceWatch() = default;
    // Where the events come from: "udev", the fault socket's path, or empty when none can come
    // (udev's monitor did not open); `problem` says why then.
    virtual const std::string& Source() const = 0;
    virtual const std::string& Problem() const = 0;
};
std::unique_ptr<SoundDeviceWatch> WatchSoundDevices(std::function<void(const std::vector<SoundDeviceEvent>&)> changed);

// Checks a stream against a card's channels; empty or what is wrong.
std::string CheckStream(const Stream& stream, unsigned channels);

}  // namespace orbi::audio
