/*
 * Carries one audio call of the reverb, chorus or contour EQ from raw instance memory through a
 * typed working copy and back. modFxProcess loads the copy, lets the effect's update callback
 * react to registers, runs its sample callback, then stores the result. When the row-loaded flag
 * is clear, the load first fills the state from the preset tables and makes cached registers
 * differ from the live ones, which is how later steps such as stepDiffusion notice that they must
 * recompute. Register bytes are left out of the store, and malformed values are counted in one
 * running counter rather than stopping the call.
 */
#include "engine/effects/modfx.h"

#include <cstring>

namespace orbi::kxfx {

// Tests the low address bits, so the instance must sit on a 16-byte boundary and the block on a
// 4-byte one. An address ending in 8 passes as a block but fails as an instance.
bool instanceUsable(const void* instance, const std::int32_t* block) noexcept
{
    return instance != nullptr && block != nullptr && (reinterpret_cast<std::uintptr_t>(instance) & 15u) == 0 &&
           (reinterpret_cast<std::uintptr_t>(block) & 3u) == 0;
}

namespace {

// Row load: the row's room model becomes the state, its values the registers.
void rowLoad(KxModFxBlock& p, std::uint8_t* inst, ModFxKind kind, const RowTable& rows, const ModelRecord* models,
             unsigned modelCount, std::uint32_t& bad) noexcept
{
    // Set before the flags are saved below, so the mark survives the state copy and the next call
    // does not load the row again.
    p.flags |= kFlagRowLoaded;
    const std::uint32_t rawRow = (p.flags >> kFlagRowShift) & 0x7Fu;
    // The field is 7 bits wide and can exceed the table. Such a row is counted, then wrapped by
    // the mask rather than clamped, which works only while kRowCount is a power of two.
    if (rawRow >= kRowCount)
        ++bad;
    const KxEffectRow& row = rows[rawRow & (kRowCount - 1)];
    // A row naming a model beyond the table falls back to model 0.
    const ModelRecord& model = models[row.model < modelCount ? row.model : 0];
    const std::uint32_t keep = p.flags;
    // Copies 158 words to bytes 4-635 of the block, so word n of a record lands at byte 4n. The
    // offsets passed to put() in the presets depend on this.
    std::memcpy(reinterpret_cast<std::uint8_t*>(&p) + 4, &model[1], 158 * 4);
    p.flags = keep;

    // With the keep flag set, only the room model is replaced and the registers hold their present
    // values; the cache loop below still forces them to be applied to the new state.
    if ((keep & kFlagKeepRegisters) == 0) {
        static constexpr std::uint32_t kRowRegs[6] = {kRegWetLevel, kRegRoomSize, kRegPreDelay,
                                                      kRegDecay,    kRegDamping,  kRegDiffusion};
        for (unsigned i = 0; i < 6; ++i)
            inst[kRowRegs[i]] = row.values[i];
        // Slot 6 is skipped on purpose: modRow leaves it empty, as it belongs to the tap delay's
        // rows.
        inst[kRegHigh] = row.values[7];
        inst[kRegMid] = row.values[8];
        inst[kRegLow] = row.values[9];
        inst[kRegCrossover] = row.values[10];
        // Reads the mode word just copied from the model, so this must follow the copy. Reverb row
        // 15 lists a depth of 12, but its model has mode 0, so the depth and speed registers stay
        // untouched.
        const bool modulated = (p.modeWord & (kModeModulation1 | kModeModulation2)) != 0;
        if (kind == ModFxKind::Chorus || modulated) {
            inst[kRegModDepth] = row.values[11];
            inst[kRegModSpeed] = row.values[12];
        }
    }
    // Every register is recomputed against the fresh state, kept registers included; the
    // row number only before the first selection.
    for (unsigned i = 0; i < kModFxRegCount; ++i)
        if (i != regIndex(kRegRow))
            p.cached[i] = differentFrom(inst[kModFxFirstReg + 8 * i]);
    if ((keep & kFlagRowSelected) == 0) {
        inst[kRegRow] = 0;
        p.cached[regIndex(kRegRow)] = differentFrom(0);
    }
}

// The EQ's defaults: its state words and its one row; a first load also settles the row
// selection, so the defaults load once more at the next call.
void eqDefaultsLoad(KxModFxBlock& p, std::uint8_t* inst) noexcept
{
    p.flags |= kFlagRowLoaded;
    const std::uint32_t keep = p.flags;
    std::memcpy(reinterpret_cast<std::uint8_t*>(&p) + 4, &kContourEqDefaults[1], 158 * 4);
    p.flags = keep;
    if ((keep & kFlagKeepRegisters) == 0) {
        inst[kRegWetLevel] = 127;
        inst[kRegHigh] = 64;
        inst[kRegMid] = 64;
        inst[kRegLow] = 64;
        inst[kRegCrossover] = 105;
    }
    for (unsigned i = 0; i < kModFxRegCount; ++i)
        p.cached[i] = differentFrom(inst[kModFxFirstReg + 8 * i]);
    if ((keep & kFlagRowSelected) == 0) {
        inst[kRegRow] = 0;
        // Cached equal to the register, unlike in rowLoad, so the row register does not look
        // changed after this load.
        p.cached[regIndex(kRegRow)] = 0;
        // Clearing the loaded mark sends the next call here again. By then the selected flag is
        // set, this branch is skipped, and the loaded mark stays.
        p.flags &= ~(kFlagRowMask | kFlagRowLoaded);
        p.flags |= kFlagRowSelected;
    }
}

}  // namespace

void modFxLoad(ModFxWork& w, std::uint8_t* inst, ModFxKind kind) noexcept
{
    w.inst = inst;
    w.kind = kind;
    KxModFxBlock p = loadRecord<KxModFxBlock>(inst);
    w.priv = loadRecord<ModFxPrivate>(inst + kModFxPrivateOffset);
    // The counter continues from earlier calls, so it totals bad values over the life of the
    // instance.
    w.bad = w.priv.badValues;
    w.smoothCounter = w.priv.smoothCounter;
    std::uint32_t& bad = w.bad;
    if ((p.flags & kFlagRowLoaded) == 0) {
        if (kind == ModFxKind::Reverb)
            rowLoad(p, inst, kind, kReverbRows, kReverbModels.data(), kReverbModelCount, bad);
        else if (kind == ModFxKind::Chorus)
            rowLoad(p, inst, kind, kChorusRows, kChorusModels.data(), kChorusModelCount, bad);
        else
            eqDefaultsLoad(p, inst);
        // The state words land in the instance now: not all of them travel in the work copy.
        std::memcpy(inst, &p, kModFxFirstReg);
    }

    // An EQ instance ends where the delay areas would begin, so line pointers for it would point
    // past its memory; they stay null.
    if (kind != ModFxKind::Eq) {
        for (unsigned k = 0; k < kDelayAreaCount; ++k) {
            w.lines[k] = reinterpret_cast<std::int32_t*>(inst + kModFxDelayAreaOffset + k * kDelayAreaBytes);
            w.priv.lineTable[k] = kModFxDelayAreaOffset + k * kDelayAreaBytes;
        }
        w.echo = reinterpret_cast<std::int32_t*>(inst + kEchoOffset);
    }

    w.flags = p.flags;
    w.shiftWord = p.shiftWord;
    w.modeWord = p.modeWord;
    w.word12 = p.word12;
    // The low half is the write position and the high half the read position, both in bytes.
    // Masking with 0xFFFC keeps them on whole samples before the shift turns them into sample
    // indices.
    w.line0W = cleanIndex(p.word12 & 0xFFFFu, 0xFFFCu, bad) >> 2;
    w.line0R = cleanIndex(p.word12 >> 16, 0xFFFCu, bad) >> 2;
    // Taken raw instead of through cleanIndex, because chorus records keep signed values in these
    // two slots: model 4 stores -27684 and -10384.
    w.q = static_cast<std::int32_t>(p.writeIndex[5]);
    w.p = static_cast<std::int32_t>(p.writeIndex[6]);
    for (unsigned k = 0; k < 10; ++k) {
        Stage& s = w.st[k];
        s.line = kind != ModFxKind::Eq ? w.lines[k + 1] : nullptr;
        s.w = cleanIndex(p.writeIndex[k], 0xFFFCu, bad) >> 2;
        s.r = cleanIndex(p.readIndex[k], 0xFFFCu, bad) >> 2;
        const KxFxStageGains g = p.gains[k];
        s.g0 = gainHigh(g.g0High);
        s.g1 = gainHigh(g.g1High);
        if (s.g1 == -32768)  // keep every stage's own loop gain below unity
            s.g1 = -32767;
        s.maskLo = p.mask[0];
        s.maskHi = p.mask[1];
        s.damp = cleanShift(static_cast<std::uint32_t>(p.dampShift[k].a), bad);
        s.fb0 = p.feedback[k].a;
        s.fb1 = p.feedback[k].b;
        s.ds0 = p.dampState[k].a;
        s.ds1 = p.dampState[k].b;
    }
    if (kind == ModFxKind::Chorus) {
        // The slots of lines 6 and 7 hold the modulation offsets; those lines do not run.
        w.st[5].w = w.st[5].r = 0;
        w.st[6].w = w.st[6].r = 0;
    }
    // Offsets and output shifts alternate in taps. The default reverb's first offset is stored as
    // 10240 bytes and becomes 2560 samples here.
    for (unsigned k = 0; k < 4; ++k) {
        w.tapShift[k] = cleanShift(p.tapShift[k], bad);
        w.tapOffset[k] = cleanIndex(p.taps[2 * k], 0xFFFCu, bad) >> 2;
        w.outShift[k] = cleanShift(p.taps[2 * k + 1], bad);
    }
    w.wet = fx::clamp<std::int32_t>(p.wetLevel, 0, 32767);
    w.dry = fx::clamp<std::int32_t>(p.dryLevel, 0, 32767);
    // The stored order is high, low, mid. This positional form relies on ContourGains declaring
    // its members in that order, while modFxStore writes them by name.
    w.cg = {fx::clamp<std::int32_t>(p.contourGain[0], 0, 0x7FFF0000), fx::clamp<std::int32_t>(p.contourGain[1], 0, 0x7FFF0000),
            fx::clamp<std::int32_t>(p.contourGain[2], 0, 0x7FFF0000)};
    w.cgTarget = {fx::clamp<std::int32_t>(p.contourTarget[0], 0, 0x7FFF0000),
                  fx::clamp<std::int32_t>(p.contourTarget[1], 0, 0x7FFF0000),
                  fx::clamp<std::int32_t>(p.contourTarget[2], 0, 0x7FFF0000)};
    for (unsigned k = 0; k < 3; ++k) {
        // The 0xFFC mask limits these to 1024 samples, the size of one echo buffer.
        w.echoW[k] = cleanIndex(p.echoIndex[2 * k], 0xFFCu, bad) >> 2;
        w.echoR[k] = cleanIndex(p.echoIndex[2 * k + 1], 0xFFCu, bad) >> 2;
    }
    for (unsigned k = 0; k < 2; ++k) {
        const KxFxOscillator o = p.osc[k];
        w.osc[k].depth = o.depth;
        w.osc[k].step = o.step;
        w.osc[k].phase = o.phase;
        w.osc[k].direction = o.direction != 0 ? 1u : 0u;
        w.osc[k].offset = static_cast<std::int32_t>(o.offset >> 2);
        w.osc[k].frac = w.priv.oscCoef[k][0] & 32767;
        w.depthTarget[k] = p.depthTarget[k];
        w.prevInput[k] = p.prevInput[k];
        w.contourState[k] = p.contourState[k];
        w.smoothState[k] = p.smoothState[k];
    }
    w.wetTarget = fx::clamp<std::int32_t>(p.wetTarget, 0, 32767);
    w.dryTarget = fx::clamp<std::int32_t>(p.dryTarget, 0, 32767);
    for (unsigned k = 0; k < 6; ++k)
        w.tap[k] = p.tapState[k];
    w.clipBlocks = p.clipBlocks;
    std::memcpy(w.cached, p.cached, sizeof w.cached);
    for (unsigned k = 0; k < 7; ++k)
        w.priv.targetLength[k] = fx::clamp<std::uint32_t>(w.priv.targetLength[k], 0, kMaxLineLength);
}

void modFxStore(ModFxWork& w) noexcept
{
    // Starts from the instance's present block, so fields without a counterpart in the working
    // copy are written back unchanged.
    KxModFxBlock p = loadRecord<KxModFxBlock>(w.inst);
    p.flags = w.flags;
    p.shiftWord = w.shiftWord;
    p.modeWord = w.modeWord;
    // Only the reverb keeps line positions in this word. A chorus record holds an oscillator step
    // there, which rebuilding from line0W and line0R would destroy.
    if (w.kind == ModFxKind::Reverb)
        p.word12 = (w.line0W << 2) | (w.line0R << 18);
    else
        p.word12 = w.word12;
    for (unsigned k = 0; k < 10; ++k) {
        const Stage& s = w.st[k];
        p.writeIndex[k] = s.w << 2;
        p.readIndex[k] = s.r << 2;
        p.gains[k] = packGains(s.g0, s.g1);
        p.dampShift[k].a = s.damp;
        p.feedback[k] = {s.fb0, s.fb1};
        p.dampState[k] = {s.ds0, s.ds1};
    }
    // Must follow the stage loop, which has just written 0 into both slots because modFxLoad
    // cleared those stages.
    if (w.kind == ModFxKind::Chorus) {
        p.writeIndex[5] = static_cast<std::uint32_t>(w.q);
        p.writeIndex[6] = static_cast<std::uint32_t>(w.p);
    }
    for (unsigned k = 0; k < 4; ++k) {
        p.tapShift[k] = static_cast<std::uint32_t>(w.tapShift[k]);
        p.taps[2 * k] = w.tapOffset[k] << 2;
        p.taps[2 * k + 1] = static_cast<std::uint32_t>(w.outShift[k]);
    }
    p.wetLevel = w.wet;
    p.dryLevel = w.dry;
    p.contourGain[0] = w.cg.high;
    p.contourGain[1] = w.cg.low;
    p.contourGain[2] = w.cg.mid;
    p.contourTarget[0] = w.cgTarget.high;
    p.contourTarget[1] = w.cgTarget.low;
    p.contourTarget[2] = w.cgTarget.mid;
    for (unsigned k = 0; k < 3; ++k) {
        p.echoIndex[2 * k] = w.echoW[k] << 2;
        p.echoIndex[2 * k + 1] = w.echoR[k] << 2;
    }
    for (unsigned k = 0; k < 2; ++k) {
        const Oscillator& o = w.osc[k];
        p.osc[k] = {o.depth, o.step, static_cast<std::uint32_t>(o.offset) << 2, o.phase, o.direction};
        w.priv.oscCoef[k][0] = o.frac;
        // The complement is derived again at each store, so the pair sums to 32767 whatever was
        // loaded.
        w.priv.oscCoef[k][1] = 32767 - o.frac;
        p.depthTarget[k] = w.depthTarget[k];
        p.prevInput[k] = w.prevInput[k];
        p.contourState[k] = w.contourState[k];
        p.smoothState[k] = w.smoothState[k];
    }
    p.wetTarget = w.wetTarget;
    p.dryTarget = w.dryTarget;
    for (unsigned k = 0; k < 6; ++k)
        p.tapState[k] = w.tap[k];
    p.clipBlocks = w.clipBlocks;
    std::memcpy(p.cached, w.cached, sizeof w.cached);

    // The register bytes stay as they are in the instance (user mode may write them).
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&p);
    std::memcpy(w.inst, bytes, kModFxFirstReg);
    // Resumes at wetTarget, leaving a gap from kModFxFirstReg. State placed inside that gap would
    // be lost at the end of the call.
    std::memcpy(w.inst + offsetof(KxModFxBlock, wetTarget), bytes + offsetof(KxModFxBlock, wetTarget),
                sizeof(KxModFxBlock) - offsetof(KxModFxBlock, wetTarget));
    w.priv.badValues = w.bad;
    w.priv.smoothCounter = w.smoothCounter;
    storeRecord(w.inst + kModFxPrivateOffset, w.priv);
    // modFxCreate leaves this word 0, so it first takes the effect's id when a process call
    // completes.
    const std::uint32_t ready = w.kind == ModFxKind::Chorus ? kChorusId : w.kind == ModFxKind::Eq ? kContourEqId : kReverbId;
    storeRecord(w.inst + kModFxReadyOffset, ready);
}

// Scales the model's lengths by a factor around 256: a value of 64 gives 256 and leaves them as
// designed, while 63 gives 254 and turns 691 samples into 685. Zero counts as 1. A glide spans
// calls, so the function also runs with an unchanged register while a gliding flag is set.
void stepDiffusion(ModFxWork& w, const ModelRecord& model, std::uint32_t sizeRegister, std::uint32_t decayRegister) noexcept
{
    const std::uint8_t v = w.reg(kRegDiffusion);
    const bool changed = v != w.cache(kRegDiffusion);
    if (!changed && (w.flags & kFlagDiffuserGliding) == 0)
        return;
    const std::uint32_t value = regNumber(v);
    const std::uint32_t factor = 128 + 2 * (value < 1 ? 1 : value);
    for (unsigned line = 1; line <= 4; ++line) {
        const std::uint32_t target = fx::clamp<std::uint32_t>((modelLineLength(model, line) * factor) >> 8, 0, kMaxLineLength);
        if (glideLine(w.st[line - 1], target, false))
            w.flags |= glideBit(line);
        else
            w.flags &= ~glideBit(line);
    }
    if (changed) {
        w.markChanged(decayRegister);
        w.markChanged(sizeRegister);
    }
    // The register counts as applied only when the gliding flags are clear. Until then it still
    // looks changed at the next call, and the decay and size registers are marked again.
    if ((w.flags & kFlagDiffuserGliding) == 0)
        w.cache(kRegDiffusion) = v;
}

// Leaves the row-loaded flag clear, so the preset reaches the state at the first process call, not
// here.
void modFxCreate(std::uint8_t* inst, std::uint32_t instanceBytes, std::uint32_t dryDefault) noexcept
{
    std::memset(inst, 0, instanceBytes);
    KxModFxBlock p{};
    p.flags = kFlagGlideBetweenBlocks;
    storeRecord(inst, p);
    // Registers are set after the block is stored, because the zeroed record covers their bytes
    // too.
    inst[kRegInputSelect] = 96;
    inst[kRegWetOutput] = 96;
    inst[kRegDryOutput] = 96;
    inst[kRegInputLevel] = 64;
    inst[kRegDryLevel] = static_cast<std::uint8_t>(dryDefault);
    ModFxPrivate priv{};
    for (unsigned k = 0; k < kDelayAreaCount; ++k)
        priv.lineTable[k] = kModFxDelayAreaOffset + k * kDelayAreaBytes;
    storeRecord(inst + kModFxPrivateOffset, priv);
}


void modFxProcess(void* instance, std::int32_t* block, std::uint32_t count, ModFxKind kind,
                  void (*update)(ModFxWork&) noexcept, void (*samples)(ModFxWork&, std::int32_t*, std::uint32_t) noexcept) noexcept
{
    // An unusable pointer leaves the audio block as it came in.
    if (!instanceUsable(instance, block))
        return;
    ModFxWork w;
    modFxLoad(w, static_cast<std::uint8_t*>(instance), kind);
    // Samples beyond the limit are left unprocessed, and the oversized request is counted.
    if (count > kMaxBlockSamples) {
        ++w.bad;
        count = kMaxBlockSamples;
    }
    if (kind != ModFxKind::Eq)
        for (unsigned k = 1; k < kDelayAreaCount; ++k)
            refreshGuard(w.lines[k]);
    // Runs ahead of the sample loop, so register changes take effect within this same call; the
    // clip tick in between sees the mode word as updated.
    update(w);
    clipBlockTick(w.clipBlocks, w.modeWord);
    samples(w, block, count);
    modFxStore(w);
}

}  // namespace orbi::kxfx
