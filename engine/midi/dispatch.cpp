/*
 * Calls the handler that an event's status nibble and the synthesis mode ask for. The channel's
 * instrument and parameter set are looked up first, whatever the status, because the sampler note
 * paths take the instrument from the event context. There KxNoteOn returns a voice or a negative
 * number, and a voice reaches KxNoteOff through the started-voice word, which therefore has to be
 * written before that call.
 */
#include "engine/midi/dispatch.h"

#include "engine/midi/channel_state.h"
#include "engine/voice/note_on.h"
#include "engine/voice/voice_setup.h"

namespace orbi::kx {

namespace {

constexpr unsigned kGmSets = kGmParameterSets;

// The channel's instrument and GM parameter set into the event context.
void LookUpChannel(KxEngineContext& ctx) noexcept
{
    KxEventContext& ev = ctx.event;
    const KernelAddr inst = ev.portBlock->channelInstrument[ev.channel];
    ev.instrument = ctx.arena.At<tagKXWave>(inst);
    ev.instrumentAddr = ev.instrument != nullptr ? inst : KernelAddr();
    // Offset 0 is a channel without an instrument and is not counted; a nonzero offset that the
    // arena does not resolve counts as refused, once for each event dispatched.
    if (ev.instrument == nullptr && inst.offset != 0)
        ++ctx.stats.recordsRefused;
    unsigned set = ctx.block->gmParameterSet[ev.channel];
    if (set >= kGmSets)
        set = 0;
    ev.gmSet = &ctx.block->gmParameterSets[set];
}

void NoteActivity(KxEngineContext& ctx, std::uint8_t keyValue, std::uint8_t channelValue) noexcept
{
    const KxEventContext& ev = ctx.event;
    // The key row has no port or channel index, so the latest note on a key overwrites the others;
    // the channel row is kept per port.
    ctx.block->keyActivity[ev.data1 & 0x7F] = keyValue;
    ctx.block->channelActivity[ev.port][ev.channel] = channelValue;
}

bool ChannelPlays(const KxEngineContext& ctx) noexcept
{
    const KxEventContext& ev = ctx.event;
    return ev.instrument != nullptr && !(ev.portBlock->channelFlags[ev.channel] & kChannelMuted);
}

// A note-off may start a release-trigger case; the note-off handler sets it up.
void SamplerNoteOff(KxEngineContext& ctx) noexcept
{
    KxEventContext& ev = ctx.event;
    if (!ChannelPlays(ctx))
        return;
    const int voice = KxNoteOn(ctx, ev.instrumentAddr, ev.channel, ev.data1, ev.data2, 0);
    // Bit 15 marks the word as set, so voice 0 (0x8000) differs from no voice (0); voice 5 gives
    // 0x8005.
    if (voice >= 0)
        ev.startedVoice = static_cast<std::uint16_t>(voice | 0x8000);
    NoteActivity(ctx, 0, 0xFF);
    KxNoteOff(ctx);
}

void SamplerNoteOn(KxEngineContext& ctx) noexcept
{
    KxEventContext& ev = ctx.event;
    if (!ChannelPlays(ctx))
        return;
    const std::uint16_t velocity = ev.data2;
    const int voice = KxNoteOn(ctx, ev.instrumentAddr, ev.channel, ev.data1, velocity, velocity);
    if (voice >= 0 && velocity > 0) {
        ev.startedVoice = static_cast<std::uint16_t>(voice | 0x8000);
        NoteActivity(ctx, static_cast<std::uint8_t>(velocity), static_cast<std::uint8_t>(velocity));
        KxStartVoice(ctx, static_cast<unsigned>(voice));
    } else if (voice >= 0) {
        // Velocity 0 acts as a note-off: the voice is only recorded here, because KxNoteOff starts
        // a voice marked with bit 15.
        ev.startedVoice = static_cast<std::uint16_t>(voice | 0x8000);
        KxNoteOff(ctx);
        NoteActivity(ctx, 0, 0xFF);
    } else {
        // Without a voice the activity is cleared even when the velocity is above 0, but only
        // velocity 0 goes on to release the key.
        NoteActivity(ctx, 0, 0xFF);
        if (velocity == 0)
            KxNoteOff(ctx);
    }
}

void GeneralMidiNoteOn(KxEngineContext& ctx) noexcept
{
    const KxEventContext& ev = ctx.event;
    if (ev.data2 == 0)
        KxNoteOff(ctx);
    else if (ev.channel == kDrumChannel)
        KxGmDrumOn(ctx);
    else
        KxGmNoteOn(ctx);
}

void SystemMessage(KxEngineContext& ctx) noexcept
{
    tagKXGlobal_Objs& block = *ctx.block;
    if (!KxSamplerMode(ctx) || !(block.captureFlags & kCaptureFollowsMidi))
        return;
    // Atomic bit operations change the running bit alone, so a concurrent change to another flag
    // in the word is not lost.
    auto flags = KxBlockWord<std::uint32_t>(block, offsetof(tagKXGlobal_Objs, captureFlags));
    if (ctx.event.status == 0xFA)
        flags.fetch_or(kCaptureRunning, std::memory_order_relaxed);
    else if (ctx.event.status == 0xFC)
        flags.fetch_and(~kCaptureRunning, std::memory_order_relaxed);
}

}  // namespace

void KxDispatchMidi(KxEngineContext& ctx) noexcept
{
    KxEventContext& ev = ctx.event;
    LookUpChannel(ctx);
    const bool sampler = KxSamplerMode(ctx);
    switch (ev.status & 0xF0) {
    case 0x80:
        if (sampler)
            SamplerNoteOff(ctx);
        else
            KxNoteOff(ctx);
        break;
    case 0x90:
        if (sampler)
            SamplerNoteOn(ctx);
        else
            GeneralMidiNoteOn(ctx);
        break;
    case 0xB0:
        // Controllers 120 to 127 are channel mode messages: they skip the store but still reach
        // KxControlChange.
        if (ev.data1 < kCcStoreLimit)
            KxStoreController(ctx, ev.data1, static_cast<std::uint8_t>(ev.data2));
        KxControlChange(ctx);
        break;
    case 0xC0:
        KxStoreController(ctx, kCcRowProgram, static_cast<std::uint8_t>(ev.data1));
        if (sampler && !(ctx.block->waveManager.dwStatus & kWmGmCache))
            KxSelectInstrument(ctx, ev.port, ev.channel, ev.data1);
        KxChannelSoundOff(ctx);
        break;
    case 0xD0:
        KxChannelPressure(ctx);
        break;
    case 0xE0:
        KxPitchBend(ctx);
        break;
    case 0xF0:
        SystemMessage(ctx);
        break;
    default:  // 0xA0 key pressure, and data words below 0x80
        break;
    }
}

}  // namespace orbi::kx
