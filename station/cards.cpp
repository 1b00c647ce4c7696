// The cards of this machine (platform/audio) as ZRIF devices: each card is announced as a
// device interface of the station's device with one output, and answers the card commands
// by opening, starting, stopping and closing the platform card over the buffers the station
// hands it. The card's thread calls the station's buffer callback before every period.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/audio/audio.h"
#include "platform/registry/registry.h"
#include "station/station.h"

namespace orbi::dspdeck {
namespace {

// The index of a rate here is its bit number in both tagZRIFDeviceInfo::rates and the open
// record's format word, so the order must not change.
constexpr std::uint32_t kRates[] = {32000, 44100, 48000, 88200, 96000};

std::uint32_t Setting(const char* name, std::uint32_t def)
{
    DWORD v = 0;
    return NT_SUCCESS(orbi::reg::KernelQueryDword(kHardwareSettingsKernelKey, name, &v)) ? v : def;
}

// Joins two interfaces: commands from the station arrive through IZRIFDevice and are passed to
// m_card, while the platform card calls back through Client and is passed on to the station's
// callbacks. It owns the platform card and cannot be copied, because its token names this very
// object.
class CardDevice final : public IZRIFDevice, public orbi::audio::Client {
public:
    explicit CardDevice(std::unique_ptr<orbi::audio::Card> card) : m_card(std::move(card))
    {
        // The token has to name the IZRIFDevice base, whose address can differ from that of the
        // Client base in the same object.
        m_token = orbi::kh::MakeToken(static_cast<IZRIFDevice*>(this), kZrifDeviceToken);
    }
    ~CardDevice()
    {
        // Closed in the body because m_card is declared before the callback fields and so is
        // destroyed after them; the card must have stopped calling this client while those fields
        // still exist.
        m_card->Close();
        orbi::kh::DropToken(m_token);
    }
    CardDevice(const CardDevice&) = delete;
    CardDevice& operator=(const CardDevice&) = delete;

    std::uint32_t token() const { return m_token; }
    const orbi::audio::CardInfo& info() const { return m_card->Info(); }
    // The card ended under its client (CardLost).
    bool lost() const { return m_lost.load(); }

    // The output argument is ignored, as each card has one output. The queries accept null data
    // and then answer 0 without writing; an open without a record and an unknown code return
    // kCardFailed.
    std::uint32_t Command(std::uint32_t code, std::uint32_t, void* data) override
    {
        switch (code) {
        case ZRIF_CMD_GET_INFO:
            if (data)
                Describe(*static_cast<tagZRIFDeviceInfo*>(data));
            return 0;
        case ZRIF_CMD_QUERY_TIMER_MODE:
            if (data) {
                // Timer mode 0 tells the station that the card's own periods pace the output,
                // periodFrames at a time.
                const tagZRIFTimerMode mode{0, m_card->Info().periodFrames};
                std::memcpy(data, &mode, sizeof mode);
            }
            return 0;
        case ZRIF_CMD_OPEN:
            return data ? Open(*static_cast<const tagZRIFOpen*>(data)) : kCardFailed;
        case ZRIF_CMD_START: {
            const std::string failed = m_card->Start();
            if (!failed.empty())
                std::fprintf(stderr, "Dspdeck: %s: %s\n", m_card->Info().name.c_str(), failed.c_str());
            return failed.empty() ? 0 : kCardFailed;
        }
        case ZRIF_CMD_STOP:
            // Stopped before the statistics are read, so that the printed figures cover the whole
            // run.
            m_card->Stop();
            SayStats();
            return 0;
        case ZRIF_CMD_CLOSE:
            m_card->Close();
            return 0;
        case ZRIF_CMD_GET_STATS:
            if (data) {
                const orbi::audio::Stats s = m_card->GetStats();
                const tagZRIFCardStats reply{s.periods, s.latePeriods, s.skippedPeriods, s.xruns, s.mostLateUs,
                                             s.framesWritten};
                std::memcpy(data, &reply, sizeof reply);
            }
            return 0;
        default:
            return kCardFailed;
        }
    }

    std::uint32_t SetCallbacks(ZrifEventCallback event, ZrifBufferCallback buffer, void* context) override
    {
        // The buffer callback is stored last, with release order. Period and MaySleep load it
        // first with acquire, so a card thread that sees the new callback also sees the context
        // stored before it, even though it loads the context relaxed.
        m_event.store(event);
        m_context.store(context);
        m_buffer.store(buffer, std::memory_order_release);
        return 0;
    }

    std::uint32_t Period(std::uint32_t position) noexcept override
    {
        // Without a callback nothing new is rendered: the render position stays where it was.
        if (ZrifBufferCallback buffer = m_buffer.load(std::memory_order_acquire))
            m_rendered = buffer(position, m_context.load(std::memory_order_relaxed));
        return m_rendered;
    }

    std::atomic<std::uint32_t>* SleepGate() noexcept override
    {
        return orbi::kh::HostArena().word(kKxWordCardGate);
    }

    bool MaySleep() noexcept override
    {
        // The comparison must come first: only when the installed callback is the station's own
        // BufferCallback is the context one that OutputMaySleep can take. With no callback, or a
        // different one, the card does not sleep.
        return m_buffer.load(std::memory_order_acquire) == BufferCallback &&
               OutputMaySleep(m_context.load(std::memory_order_relaxed));
    }

    void FormatChanged(unsigned rate, unsigned) override
    {
        // A new period needs no field: the restart lists the cards again and asks them.
        tagZRIFFormatChange change{kChangeRate, 0, rate, 0, 0};
        // The record lives on this stack frame, so the callback may use it only until it returns.
        if (ZrifEventCallback event = m_event.load())
            event(ZRIF_EVENT_FORMAT_CHANGE, 0, &change, static_cast<IZRIFDevice*>(this));
    }

    void CardLost() override
    {
        // A change with no field: the station stops the output and starts it again over the
        // cards then present, which says where sound goes meanwhile.
        std::fprintf(stderr, "Dspdeck: %s: the card is gone\n", m_card->Info().name.c_str());
        // Set before the event goes out, because the restart it causes reads lost() in
        // PublishCards to leave a failed ALSA device out of the new listing. A lost JACK card is
        // noted in jackLost instead.
        m_lost.store(true);
        if (m_card->Info().kind == orbi::audio::Kind::Jack)
            Ext().jackLost.store(true);
        tagZRIFFormatChange change{};
        if (ZrifEventCallback event = m_event.load())
            event(ZRIF_EVENT_FORMAT_CHANGE, 0, &change, static_cast<IZRIFDevice*>(this));
    }

private:
    // How the card kept time over its run, in the server's output.
    void SayStats() const
    {
        const orbi::audio::Stats s = m_card->GetStats();
        // A card that played nothing has nothing to report. Lateness is kept in microseconds and
        // printed in milliseconds, so 2500 appears as 2.5.
        if (s.periods == 0)
            return;
        std::fprintf(stderr,
                     "Dspdeck: %s: stopped after %llu periods; %llu late (at most %.1f ms behind), %llu dropped, "
                     "%llu underruns; slept %llu times\n",
                     m_card->Info().name.c_str(), static_cast<unsigned long long>(s.periods),
                     static_cast<unsigned long long>(s.latePeriods), static_cast<double>(s.mostLateUs) / 1000.0,
                     static_cast<unsigned long long>(s.skippedPeriods), static_cast<unsigned long long>(s.xruns),
                     static_cast<unsigned long long>(s.sleeps));
    }

    void Describe(tagZRIFDeviceInfo& out) const
    {
        const orbi::audio::CardInfo& info = m_card->Info();
        out = tagZRIFDeviceInfo{};
        // Names longer than 63 bytes are cut, leaving room for the terminator.
        std::snprintf(out.name, sizeof out.name, "%s", info.name.c_str());
        out.channels = info.channels;
        // Each rate sets the bit of its index in kRates: 48000 is at index 2 and sets 0x04. A rate
        // outside the table sets no bit, and the same goes for unlisted widths below.
        for (unsigned r : info.rates)
            for (unsigned i = 0; i < std::size(kRates); ++i)
                if (r == kRates[i])
                    out.rates |= static_cast<std::uint8_t>(1u << i);
        for (unsigned w : info.bitWidths)
            out.widths |= w == 16 ? kWidth16 : w == 20 ? kWidth20 : w == 24 ? kWidth24 : w == 32 ? kWidth32 : 0;
        // kInfoDeviceIdValid is left out because deviceId stays zero.
        out.flags = kInfoStationBuffers | kInfoStereoOutputs;
        out.bufferBytes = info.ringBytes;
    }

    // Translates the station's open record into a platform stream: the format word gives rate and
    // word size, the settings refine the width and channel grouping, and every enabled output
    // becomes one ring. Any failure returns kCardFailed, and a bad buffer does so before the
    // platform card is touched.
    std::uint32_t Open(const tagZRIFOpen& open)
    {
        orbi::audio::Stream stream;
        // The low five bits hold the rate. The comparison below wants exactly one of them: 4 gives
        // 48000, while 0 or a mix such as 6 keeps 44100.
        const std::uint32_t rateBits = open.format & 0x1F;
        stream.rate = 44100;
        for (unsigned i = 0; i < std::size(kRates); ++i)
            if (rateBits == (1u << i))
                stream.rate = kRates[i];
        // The record says 16-bit or 32-bit words; the settings say how many bits count, and
        // whether an output is a stereo pair or one channel.
        stream.bitWidth = (open.format & kFormat16Bit) ? 16 : Setting(kSetBitWidth, 24);
        // A setting of 16 contradicts a record that asks for 32-bit words, so the full 32 bits are
        // used then.
        if (stream.bitWidth == 16 && !(open.format & kFormat16Bit))
            stream.bitWidth = 32;
        stream.channelsPerRing = Setting(kSetChannelsPerOut, kDefaultChannelsPerOut) == 2 ? 2 : 1;
        stream.ringBytes = open.bufferBytes;
        stream.file = HardwareText(kSetWaveCardFile);
        stream.freeRun = Setting(kSetCardFreeRun, 0) != 0;
        // `enable` is indexed by output but `buffers` is packed, so it needs its own counter. With
        // outputs 0 and 3 enabled as stereo pairs, buffers[0] goes to channel 0 and buffers[1] to
        // channel 6.
        unsigned buffer = 0;
        for (unsigned i = 0; i < kEnableFlags; ++i) {
            if (!open.enable[i])
                continue;
            // As stereo pairs, 32 outputs already cover 64 channels, so flags from 32 on are not
            // looked at.
            if (stream.channelsPerRing == 2 && i >= kEnableFlags / 2)
                break;
            const std::uint32_t offset = open.buffers[buffer++];
            const auto* data = static_cast<const std::uint8_t*>(orbi::kh::HostArena().bytes(offset, open.bufferBytes));
            // Offset 0 counts as no buffer, even if the arena can resolve it.
            if (!data || offset == 0)
                return kCardFailed;
            stream.rings.push_back({data, stream.channelsPerRing == 2 ? 2 * i : i});
        }
        const std::string failed = m_card->Open(stream, this);
        if (!failed.empty()) {
            std::fprintf(stderr, "Dspdeck: %s: %s\n", m_card->Info().name.c_str(), failed.c_str());
            return kCardFailed;
        }
        return 0;
    }

    std::unique_ptr<orbi::audio::Card> m_card;
    std::uint32_t m_token = 0;
    std::atomic<ZrifEventCallback> m_event{nullptr};
    std::atomic<ZrifBufferCallback> m_buffer{nullptr};
    std::atomic<void*> m_context{nullptr};
    std::uint32_t m_rendered = 0;  // the last render position the callback gave (card thread)
    std::atomic<bool> m_lost{false};
};

// A card announced as a device interface; `number` is its interface's reference ("card0003")
// and the device extension value its interface names it by.
struct Published {
    // Held by pointer so that the device keeps its address when g_cards grows or closes a gap; the
    // token and the station's IZRIFDevice pointers depend on that.
    std::unique_ptr<CardDevice> card;
    UNICODE_STRING link{};
    std::uint32_t number = 0;
};

// The published cards and the next reference number: changed with the output lock held (or
// while nothing else runs: driver entry and unload).
std::vector<Published> g_cards;
// Grows with every registration, and withdrawing a single card does not give its number back, so a
// number is not reused until WithdrawCards starts again from 0.
std::uint32_t g_nextNumber = 0;
ULONG g_getToken = 0;
std::unique_ptr<orbi::audio::SoundDeviceWatch> g_watch;

// One entry serves all cards, and the device extension value picks the card. A number that is not
// published leaves the output record as the caller passed it.
void GetInterface(tagZRIFOutput* output, std::uint32_t number)
{
    if (!output)
        return;
    for (const Published& p : g_cards)
        if (p.number == number) {
            std::snprintf(output->name, sizeof output->name, "%s", p.card->info().name.c_str());
            output->device = p.card->token();
            output->outputs = 1;
        }
}

const ZrifGetInterfaceEntry g_getEntry{GetInterface};

NTSTATUS SetValue(HANDLE key, const char* name, std::uint32_t value)
{
    // Widens byte by byte, which is right for ASCII names such as the two value names used here.
    std::u16string wide(name, name + std::strlen(name));
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, wide.c_str());
    return ZwSetValueKey(key, &valueName, 0, REG_DWORD, &value, sizeof value);
}

// The card as a device interface of the station's device, not yet enabled; false when it
// cannot be registered. Interfaces are listed in the order of their references, so a card
// published later comes after the others.
bool Register(PDEVICE_OBJECT device, std::unique_ptr<orbi::audio::Card> card)
{
    Published p;
    p.card = std::make_unique<CardDevice>(std::move(card));
    // The number is used up even if the registration fails; the card itself is then destroyed with
    // `p`.
    p.number = g_nextNumber++;
    char reference[32];
    // Zero padding makes text order agree with number order, card0009 before card0010, up to 9999.
    std::snprintf(reference, sizeof reference, "card%04u", p.number);
    std::u16string wide(reference, reference + std::strlen(reference));
    UNICODE_STRING ref;
    // `ref` only points into `wide`, which must therefore outlive the registration call.
    RtlInitUnicodeString(&ref, wide.c_str());
    if (!NT_SUCCESS(IoRegisterDeviceInterface(device, &GUID_ZRIF_DEVICE_INTERFACE, &ref, &p.link)))
        return false;
    HANDLE key = nullptr;
    // Written while the interface is still disabled, so that whoever is told of its arrival can
    // already read both values.
    if (NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(&p.link, KEY_WRITE, &key))) {
        SetValue(key, kGetInterfaceValue, g_getToken);
        SetValue(key, kDeviceExtensionValue, p.number);
        ZwClose(key);
    }
    g_cards.push_back(std::move(p));
    return true;
}

std::string Described(const CardDevice& card)
{
    return "\"" + card.info().name + "\" (" + card.info().device + ")";
}

}  // namespace

void PublishCards(PDEVICE_OBJECT device, bool withJack)
{
    // An ALSA device that just failed under its card is left out of this listing.
    orbi::audio::ListOptions options;
    options.jack = withJack;
    // Collected before WithdrawCards, which destroys the devices that know they were lost.
    for (const Published& p : g_cards)
        if (p.card->lost() && p.card->info().kind == orbi::audio::Kind::Alsa)
            options.alsaLeftOut.push_back(p.card->info().device);
    WithdrawCards();
    // Made after WithdrawCards, which drops the previous token, and before Register, which writes
    // it into each card's key.
    g_getToken = orbi::kh::MakeToken(const_cast<ZrifGetInterfaceEntry*>(&g_getEntry), kZrifGetInterfaceToken);
    for (auto& card : orbi::audio::ListCards(options))
        Register(device, std::move(card));
    // Enabled only once all cards are registered, so the first arrival already finds the complete
    // list.
    for (Published& p : g_cards)
        IoSetDeviceInterfaceState(&p.link, TRUE);
}

// Compares by PCM name alone and publishes or withdraws nothing itself. The pointers in `gone`
// belong to g_cards and end when their card is withdrawn.
AlsaChanges CompareAlsaCards()
{
    AlsaChanges changes;
    const auto pcms = orbi::audio::AlsaPcmNames();
    const auto published = [](const std::string& pcm) {
        for (const Published& p : g_cards)
            if (p.card->info().kind == orbi::audio::Kind::Alsa && p.card->info().device == pcm)
                return true;
        return false;
    };
    for (const auto& pcm : pcms)
        if (!published(pcm.first))
            changes.added.push_back(pcm);
    for (const Published& p : g_cards) {
        if (p.card->info().kind != orbi::audio::Kind::Alsa)
            continue;
        const std::string& device = p.card->info().device;
        if (std::none_of(pcms.begin(), pcms.end(), [&](const auto& pcm) { return pcm.first == device; }))
            changes.gone.push_back(p.card.get());
    }
    return changes;
}

// Adds cards to those already published, so PublishCards must have run before to make the token
// that Register stores. PCMs for which no card can be made are skipped. Returns the new cards'
// descriptions separated by commas, empty if there are none.
std::string PublishAlsaCards(PDEVICE_OBJECT device, const std::vector<std::pair<std::string, std::string>>& pcms)
{
    std::string said;
    // Cards from this index on are the new ones; the earlier ones keep their state.
    const std::size_t first = g_cards.size();
    for (const auto& [pcm, description] : pcms)
        if (auto card = orbi::audio::MakeAlsaCard(pcm, description))
            Register(device, std::move(card));
    for (std::size_t i = first; i < g_cards.size(); ++i) {
        said += (said.empty() ? "" : ", ") + Described(*g_cards[i].card);
        IoSetDeviceInterfaceState(&g_cards[i].link, TRUE);
    }
    return said;
}

std::string DescribeCard(IZRIFDevice* card)
{
    // Only addresses are compared, so a pointer to a card already withdrawn is not dereferenced
    // and simply finds no match.
    for (const Published& p : g_cards)
        if (static_cast<IZRIFDevice*>(p.card.get()) == card)
            return Described(*p.card);
    return {};
}

void WithdrawCard(IZRIFDevice* card)
{
    for (auto it = g_cards.begin(); it != g_cards.end(); ++it)
        if (static_cast<IZRIFDevice*>(it->card.get()) == card) {
            // Disabled first, then the link is freed, since Published does not free it. Erasing
            // destroys the CardDevice, which closes the card and drops its token, so `card` is
            // dangling afterwards. The return is needed because erase invalidates the iterator.
            IoSetDeviceInterfaceState(&it->link, FALSE);
            RtlFreeUnicodeString(&it->link);
            g_cards.erase(it);
            return;
        }
}

void StartCardWatch()
{
    g_watch = orbi::audio::WatchSoundDevices([](const std::vector<orbi::audio::SoundDeviceEvent>&) { CardsChanged(); });
    // The watch object is returned even when watching fails; the output still works, only without
    // noticing changes by itself.
    if (!g_watch->Problem().empty())
        std::fprintf(stderr, "Dspdeck: sound cards plugged in or out are not seen until the next output start: %s\n",
                     g_watch->Problem().c_str());
}

void EndCardWatch() { g_watch.reset(); }

std::string HardwareText(const char* name)
{
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!NT_SUCCESS(orbi::reg::KernelQueryValue(kHardwareSettingsKernelKey, name, &type, &data)) || type != REG_SZ)
        return {};
    std::string text(data.begin(), data.end());
    // Registry strings usually carry their terminator in the data, so the text ends at the first
    // NUL, or at the end of the data if there is none.
    return text.substr(0, text.find('\0'));
}

std::string CardDeviceName(IZRIFDevice* card)
{
    // Empty both for a card that is not ALSA and for one that is not published.
    for (const Published& p : g_cards)
        if (static_cast<IZRIFDevice*>(p.card.get()) == card)
            return p.card->info().kind == orbi::audio::Kind::Alsa ? p.card->info().device : std::string();
    return {};
}

// Ends every device and interface, so no IZRIFDevice pointer from before may be used afterwards.
// Calling it with nothing published is harmless: the loop is empty and a zero token is not
// dropped.
void WithdrawCards()
{
    for (Published& p : g_cards) {
        IoSetDeviceInterfaceState(&p.link, FALSE);
        RtlFreeUnicodeString(&p.link);
    }
    g_cards.clear();
    g_nextNumber = 0;
    if (g_getToken)
        orbi::kh::DropToken(g_getToken);
    g_getToken = 0;
}

}  // namespace orbi::dspdeck
