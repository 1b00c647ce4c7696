// The null card (plays nothing, paced by the monotonic clock or free-running) and the WAV
// card (the same pacing, writing what it plays to a WAV file).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/audio/internal.h"
#include "platform/audio/wav_card_names.h"
#include "platform/base/card_gate.h"
#include "platform/base/shared_lock.h"
#include "platform/riff/riff.h"

namespace orbi::audio {
namespace {

using namespace detail;

constexpr unsigned kLateResyncPeriods = 4;  // the null card further behind: start the clock again
constexpr unsigned kNullPeriodFrames = 1024;
constexpr unsigned kWavPeriodFrames = 512;
// A card asleep wakes at least this often, to play what is due (the WAV file keeps up).
constexpr std::int64_t kMostSleepNs = kNs;

class NullCard : public ThreadCard {
public:
    explicit NullCard(CardInfo info) : ThreadCard(std::move(info)) {}

protected:
    std::string OpenDevice() override { return {}; }
    void CloseDevice() override {}
    void BeforeFirstPeriod() override
    {
        m_periodNs = std::int64_t{m_info.periodFrames} * kNs / m_copier.stream().rate;
        m_due = MonotonicNs();
        if (RendersAtMiddle() && !m_copier.stream().freeRun) {
            m_due += m_periodNs / 2;
            SleepUntilNs(m_due);
        }
    }
    bool PlayPeriod(const std::uint8_t*) override { return true; }
    void AfterPeriod() override { Pace(); }

    // The WAV card keeps every period: its file is as long as the time that passed.
    virtual bool KeepsEveryPeriod() const { return false; }
    // Each period rendered at the middle of the time it stands for, not at its start: what
    // arrives during a period lands within half a period of its time.
    virtual bool RendersAtMiddle() const { return false; }

    // Waits until the next period is due (nothing when free-running). Behind the clock it
    // does not wait, so the periods due follow back to back; the null card, further behind
    // than kLateResyncPeriods, drops them instead and counts them.
    void Pace()
    {
        if (m_copier.stream().freeRun)
            return;
        m_due += m_periodNs;
        const std::int64_t now = MonotonicNs();
        if (now > m_due) {
            const auto lateUs = static_cast<std::uint64_t>((now - m_due) / 1000);
            if (lateUs > m_mostLateUs.load(std::memory_order_relaxed))
                m_mostLateUs.store(lateUs, std::memory_order_relaxed);
        }
        if (now > m_due + m_periodNs) {
            m_late.fetch_add(1, std::memory_order_relaxed);
            if (!KeepsEveryPeriod() && now > m_due + kLateResyncPeriods * m_periodNs) {
                m_skipped.fetch_add(static_cast<std::uint64_t>((now - m_due) / m_periodNs), std::memory_order_relaxed);
                m_due = now;
            }
            return;
        }
        if (m_gate && !m_stop.load(std::memory_order_acquire))
            SleepWhileIdle();
        SleepUntilNs(m_due);
    }

    // When the client may sleep, waits until a change comes (or a stop, or kMostSleepNs),
    // then plays every period due by then, back to back, before the change is let through:
    // the periods come out exactly as if the card had woken for each.
    void SleepWhileIdle()
    {
        std::uint32_t none = 0;
        if (!m_client->MaySleep() ||
            !m_gate->compare_exchange_strong(none, kCardGateSleeping, std::memory_order_seq_cst))
            return;  // not idle, or a change since the last period began
        // Asked again with the bit set: what was written before it is seen now, and a changer
        // that came before the bit is counted in its slot.
        if (!CardGateBusy(m_gate) && m_client->MaySleep()) {
            m_sleeps.fetch_add(1, std::memory_order_relaxed);
            const std::int64_t until = m_due + kMostSleepNs;
            for (;;) {
                const std::uint32_t v = m_gate->load(std::memory_order_acquire);
                const std::int64_t now = MonotonicNs();
                if (v != kCardGateSleeping || m_stop.load(std::memory_order_acquire) || now >= until)
                    break;
                FutexWait(m_gate, v, static_cast<long>((until - now + 999'999) / 1'000'000));
            }
            // Every period due by now, as a card that woke each period would have played it.
            while (m_due <= MonotonicNs() && Step())
                m_due += m_periodNs;
        }
        if (m_gate->fetch_and(~(kCardGateSleeping | kCardGateCalled), std::memory_order_acq_rel) != kCardGateSleeping)
            FutexWake(m_gate, INT_MAX);  // changers wait for the catch-up
    }

private:
    std::int64_t m_periodNs = 0;
    std::int64_t m_due = 0;
};

void PutU16(std::uint8_t* p, unsigned v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}


// A take in progress lies beside its file as ".orbi-take-<pid>-<n>-<name>", locked by its
// writer for as long as it is open: a process that ends (killed or not) leaves it for
// FinishLeftWavTakes, and no cleaning of replacement files removes it.
constexpr char kTakePrefix[] = ".orbi-take-";
constexpr std::size_t kWavHeaderBytes = 44;
constexpr std::uint32_t kMaxWavDataBytes = 0xFFFFFFFFu - 36;
constexpr int kMaxNameTries = 1000;

std::atomic<unsigned> g_takeNumber{0};

std::string FolderOfFile(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOfFile(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool LockNow(int fd)
{
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// A new take beside `target`, created exclusively, readable by its owner only, and locked.
int CreateTake(const std::string& target, std::string& takePath)
{
    const std::string folder = FolderOfFile(target), name = NameOfFile(target);
    for (int i = 0; i < kMaxNameTries; ++i) {
        takePath = folder + "/" + kTakePrefix + std::to_string(::getpid()) + "-" +
                   std::to_string(g_takeNumber++) + "-" + name;
        const int fd = ::open(takePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            LockNow(fd);  // a fresh file: nobody else holds it
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// "<pid>-<n>-<name>" after the prefix: the writer's pid and the file it was writing.
bool ParseTakeName(const std::string& entry, pid_t& pid, std::string& name)
{
    if (entry.compare(0, std::strlen(kTakePrefix), kTakePrefix) != 0)
        return false;
    const char* p = entry.c_str() + std::strlen(kTakePrefix);
    char* end = nullptr;
    const long value = std::strtol(p, &end, 10);
    if (end == p || *end != '-' || value <= 0)
        return false;
    p = end + 1;
    std::strtoul(p, &end, 10);
    if (end == p || *end != '-' || end[1] == '\0')
        return false;
    pid = static_cast<pid_t>(value);
    name = end + 1;
    return name != "." && name != "..";
}

// Whether the process `pid` has ended: gone, or a zombie nobody has reaped yet (a killed
// server's parent may take its time, and its files, the take's lock among them, are closed).
bool WriterEnded(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');  // the name may hold blanks and parentheses
    return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

mode_t NewFileMode()
{
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    return 0666 & ~mask;
}

// Completes the open take: its sizes from the whole frames it holds. False (nothing changed)
// when it has no card header.
bool CompleteTake(int fd)
{
    std::uint8_t h[kWavHeaderBytes];
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kWavHeaderBytes) ||
        ::pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) || std::memcmp(h, "RIFF", 4) != 0 ||
        std::memcmp(h + 8, "WAVEfmt ", 8) != 0 || std::memcmp(h + 36, "data", 4) != 0)
        return false;
    const unsigned align = unsigned(h[32]) | unsigned(h[33]) << 8;
    if (align == 0)
        return false;
    std::uint64_t data = static_cast<std::uint64_t>(st.st_size) - kWavHeaderBytes;
    data = std::min<std::uint64_t>(data, kMaxWavDataBytes);
    data -= data % align;
    PutU32(h + 4, static_cast<std::uint32_t>(36 + data));
    PutU32(h + 40, static_cast<std::uint32_t>(data));
    return ::ftruncate(fd, static_cast<off_t>(kWavHeaderBytes + data)) == 0 &&
           ::pwrite(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && ::fchmod(fd, NewFileMode()) == 0 &&
           ::fsync(fd) == 0;
}

// The file whose numbers the take `wanted` is named among: the card's file `target` when
// `wanted` lies beside it and is it or one of its numbers ("out-3.wav" of "out.wav"), else
// `wanted` itself.
std::string NumberedAmong(const std::string& wanted, const std::string& target)
{
    std::string stem, ext;
    SplitWavCardName(NameOfFile(target), stem, ext);
    const std::string name = NameOfFile(wanted), base = FolderOfFile(wanted) + "/" + NameOfFile(target);
    if (name == NameOfFile(target))
        return base;
    if (name.size() <= stem.size() + 1 + ext.size() || name.compare(0, stem.size() + 1, stem + "-") != 0 ||
        name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
        return wanted;
    const std::size_t digitsEnd = name.find_first_not_of("0123456789", stem.size() + 1);
    if ((digitsEnd == std::string::npos ? name.size() : digitsEnd) == name.size() - ext.size())
        return base;
    return wanted;
}

// Gives the completed take `from` its card's name `wanted`, else the next free number of
// `numberedAmong`, never replacing a file. The name given, or empty.
std::string NameTake(const std::string& from, const std::string& wanted, const std::string& numberedAmong)
{
    std::string to = wanted;
    for (int i = 0; i < kMaxNameTries; ++i) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
            return to;
        if (errno != EEXIST)
            return {};
        to = NextWavCardFile(numberedAmong);
    }
    return {};
}

class WavCard final : public NullCard {
public:
    explicit WavCard(CardInfo info) : NullCard(std::move(info)) {}
    ~WavCard() override { WavCard::Close(); }

    void Close() override
    {
        NullCard::Close();
    }

protected:
    bool KeepsEveryPeriod() const override { return true; }
    bool RendersAtMiddle() const override { return true; }
    void BeforeFirstPeriod() override
    {
        NullCard::BeforeFirstPeriod();
        m_rendered.reset();
    }
    // A file has no play-out delay: each period goes to the file as soon as it is rendered, so
    // what was played at a wall time is at that time of the file. A period in which nothing
    // new was rendered (the client not running yet or any more) is silent.
    const std::uint8_t* Frames(std::uint32_t, std::uint32_t rendered) noexcept override
    {
        const bool fresh = m_rendered != rendered;
        m_rendered = rendered;
        return fresh ? m_copier.Copy(m_copier.PeriodBefore(rendered)) : m_copier.Silence();
    }

    std::string OpenDevice() override
    {
        const Stream& s = m_copier.stream();
        if (s.file.empty())
            return "no file named for the WAV card";
        m_fileSampleBytes = s.bitWidth == 16 ? 2 : s.bitWidth == 32 ? 4 : 3;
        // An earlier run's file stays: this start writes the next free numbered name, first
        // into a file beside it that becomes that name when the card closes.
        // Takes of cards that ended unfinished are completed first, under the names they had.
        FinishLeftWavTakes(s.file);
        m_target = NextWavCardFile(s.file);
        m_fd = CreateTake(m_target, m_temp);
        if (m_fd < 0)
            return "cannot write beside " + m_target + ": " + std::strerror(errno);
        m_dataBytes = 0;
        m_failed = false;
        m_pending.clear();
        m_pending.reserve(kFlushBytes + m_copier.bytes());
        std::uint8_t header[44] = {};
        WriteHeader(header);
        const ssize_t wrote = ::write(m_fd, header, sizeof header);
        if (wrote != static_cast<ssize_t>(sizeof header)) {
            const std::string why = wrote < 0 ? std::strerror(errno) : "only part of its header fits";
            ::close(m_fd);
            ::unlink(m_temp.c_str());
            m_fd = -1;
            return "cannot write " + m_temp + ": " + why;
        }
        Say("the WAV card writes %s", m_target.c_str());
        return {};
    }

    void CloseDevice() override
    {
        if (m_fd < 0)
            return;
        Flush();
        // A write that failed (a full disk) ends the file at the last whole frame written
        // before it: what was written is kept, not thrown away with the take.
        const std::uint64_t frameBytes = std::uint64_t{m_copier.channels()} * m_fileSampleBytes;
        m_dataBytes = std::min<std::uint64_t>(m_dataBytes, 0xFFFFFFFFu - 36);
        m_dataBytes -= m_dataBytes % frameBytes;
        std::uint8_t header[44];
        WriteHeader(header);
        bool ok = (!m_failed || ::ftruncate(m_fd, static_cast<off_t>(sizeof header + m_dataBytes)) == 0) &&
                  ::pwrite(m_fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
        ok = ::close(m_fd) == 0 && ok;
        m_fd = -1;
        // A name taken while the card played is left alone: the file gets the next one.
        struct stat st {};
        if (::lstat(m_target.c_str(), &st) == 0) {
            const std::string next = NextWavCardFile(m_copier.stream().file);
            Say("%s appeared while the WAV card played; the card's file is %s", m_target.c_str(), next.c_str());
            m_target = next;
        }
        const std::string& target = m_target;
        // The complete file is flushed and renamed to its name (removed when that fails):
        // here, never on the card's thread.
        if (!ok) {
            // The take keeps its card header: the next start after this process completes it.
            Say("the WAV card could not complete %s: %s is left for the next start to complete", target.c_str(),
                m_temp.c_str());
        } else if (!orbi::riff::ReplaceFile(m_temp, target)) {
            Say("the WAV card could not replace %s: %s", target.c_str(), std::strerror(errno));
        } else if (m_failed) {
            const unsigned rate = m_copier.stream().rate;
            Say("%s holds the %.1f s the WAV card wrote before it could write no more", target.c_str(),
                rate ? static_cast<double>(m_dataBytes / frameBytes) / rate : 0.0);
        }
    }

    bool PlayPeriod(const std::uint8_t* frames) override
    {
        // 16-bit and 32-bit samples go as they are; 20- and 24-bit ones as their top 3 bytes.
        const std::size_t samples = std::size_t(m_copier.frames()) * m_copier.channels();
        const std::size_t at = m_pending.size();
        if (m_fileSampleBytes == 3) {
            m_pending.resize(at + samples * 3);
            std::uint8_t* out = m_pending.data() + at;
            for (std::size_t i = 0; i < samples; ++i, frames += 4, out += 3)
                std::memcpy(out, frames + 1, 3);
        } else {
            m_pending.insert(m_pending.end(), frames, frames + samples * m_fileSampleBytes);
        }
        if (m_pending.size() >= kFlushBytes)
            Flush();
        return true;
    }

private:
    static constexpr std::size_t kFlushBytes = 64 * 1024;

    void Flush()
    {
        std::size_t done = 0;
        while (done < m_pending.size() && !m_failed) {
            const ssize_t n = ::write(m_fd, m_pending.data() + done, m_pending.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_failed = true;
                Say("the WAV card cannot write %s: %s", m_temp.c_str(), std::strerror(errno));
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        m_dataBytes += done;
        m_pending.clear();
    }

    void WriteHeader(std::uint8_t* h) const
    {
        const Stream& s = m_copier.stream();
        const unsigned channels = m_copier.channels();
        const unsigned align = channels * m_fileSampleBytes;
        const std::uint64_t data = std::min<std::uint64_t>(m_dataBytes, 0xFFFFFFFFu - 36);
        std::memcpy(h, "RIFF", 4);
        PutU32(h + 4, static_cast<std::uint32_t>(36 + data));
        std::memcpy(h + 8, "WAVEfmt ", 8);
        PutU32(h + 16, 16);
        PutU16(h + 20, 1);  // PCM
        PutU16(h + 22, channels);
        PutU32(h + 24, s.rate);
        PutU32(h + 28, s.rate * align);
        PutU16(h + 32, align);
        PutU16(h + 34, m_fileSampleBytes * 8);
        std::memcpy(h + 36, "data", 4);
        PutU32(h + 40, static_cast<std::uint32_t>(data));
    }

    int m_fd = -1;
    std::string m_target;  // the file this start writes
    std::string m_temp;
    unsigned m_fileSampleBytes = 2;
    std::uint64_t m_dataBytes = 0;
    bool m_failed = false;
    std::optional<std::uint32_t> m_rendered;  // where the client had rendered up to, last period
    std::vector<std::uint8_t> m_pending;
};

CardInfo BasicInfo(Kind kind, const char* name)
{
    CardInfo info;
    info.kind = kind;
    info.name = name;
    info.channels = 2;
    info.rates.assign(std::begin(kRates), std::end(kRates));
    info.bitWidths = {16, 20, 24, 32};
    return info;
}

}  // namespace

std::unique_ptr<Card> MakeNullCard()
{
    // Nobody hears it: long periods wake its thread a quarter as often as the others'.
    CardInfo info = BasicInfo(Kind::Null, kNullCardName);
    info.periodFrames = kNullPeriodFrames;
    info.ringBytes = kNullPeriodFrames * 8 * 4;
    return std::make_unique<NullCard>(std::move(info));
}
std::unique_ptr<Card> MakeWavCard()
{
    // A period of 11.6 ms at 44.1 kHz, rendered at its middle: a note lands within 5.8 ms of
    // its time, and the thread wakes half as often as with the default 256-frame period.
    CardInfo info = BasicInfo(Kind::Wav, "WAV file");
    info.periodFrames = kWavPeriodFrames;
    info.ringBytes = kWavPeriodFrames * 8 * 4;
    return std::make_unique<WavCard>(std::move(info));
}

std::vector<std::string> FinishLeftWavTakes(const std::string& target)
{
    std::vector<std::string> made;
    if (target.empty())
        return made;
    const std::string folder = FolderOfFile(target);
    std::vector<std::pair<std::string, std::string>> takes;  // the take, the file it was
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            pid_t pid = 0;
            std::string name;
            // Its writer has ended (a pid in use again keeps it for a later look).
            if (ParseTakeName(e->d_name, pid, name) && pid != ::getpid() && WriterEnded(pid))
                takes.emplace_back(folder + "/" + e->d_name, folder + "/" + name);
        }
        ::closedir(d);
    }
    for (const auto& [take, wanted] : takes) {
        const int fd = ::open(take.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        struct stat st {};
        std::string to;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && LockNow(fd)) {
            if (!CompleteTake(fd))
                Say("%s is an unfinished WAV card file without a card header: left as it is", take.c_str());
            else if ((to = NameTake(take, wanted, NumberedAmong(wanted, target))).empty())
                Say("the unfinished WAV card file %s cannot be named: %s", take.c_str(), std::strerror(errno));
        }
        ::close(fd);
        if (!to.empty()) {
            Say("the WAV card file %s that an ended server left unfinished is complete as %s", take.c_str(), to.c_str());
            made.push_back(to);
        }
    }
    return made;
}

}  // namespace orbi::audio
