/*
 * Keeps the tap-delay effect's state in step across three forms: the tagFXPreset struct, the
 * 516-byte record and the engine's register block. SerializePreset and DeserializePreset move
 * between struct and record, while Tqe3Spec reads the block into a record, writes it back and
 * tells which panes differ. The selected tap lives in the record, and tap codes, bindings and rows
 * resolve through it, so it must be right before those calls. TapTimeEntry and the conversions
 * turn typed milliseconds or BPM into a length in samples, ready for SetTapDelayLength to store
 * and flag as changed.
 */
#include "plugins/effects/tqe3/tqe3_effect.h"

#include <cstdio>
#include <cstring>

namespace orbi::tqe3 {

using namespace orbi::fxed;

const char kBuiltinNames[kBuiltinCount][33] = {
    "(0)   Default Patch             ", "(1) Multi Tap Delay + Auto Pan  ", "(2) Multi Tap 2 + Auto Pan      ",
    "(3) Auto Pan (single)           ", "(4) Auto Pan (LR double reverse)", "(5) Tight Stereo Slaps          ",
    "(6) LR Opposite Autopan+slaps   ", "(7)   Default Patch             ",
};

namespace {

// Clamps before narrowing: cast directly, 300 would wrap to 44 instead of stopping at 127.
std::uint8_t Value(const FxRecord& r, std::size_t at) { return static_cast<std::uint8_t>(Clamp127(RecordInt(r, at))); }

// The row of the record for a framework or editor type code; 0 when the code has none.
std::uint32_t RegisterOfCode(const FxRecord& record, int code)
{
    switch (code) {
    case 1:
        return blk::kInputGain;
    case 2:
        return blk::kEffect;
    case 3:
        return blk::kDry;
    case 4:
        return blk::kLow;
    case 5:
        return blk::kMid;
    case 6:
        return blk::kHigh;
    case 7:
        return blk::kSplit;
    case kCodeSpeed:
        return blk::kSpeed;
    case kCodeDepth:
        return blk::kDepth;
    default:
        // One code stands for the same row in four taps; the record's selected tap decides which,
        // so the code leads to another register once the selection changes.
        if (code >= kCodeTapRow0 && code < kCodeTapRow0 + kRows)
            return blk::TapRegister(SelectedTap(record), code - kCodeTapRow0);
        // Zero tells SetParamValue to write nothing.
        return 0;
    }
}

// Position i here pairs with the two record ints at rec::kSwitches + 8 * i, so the order must stay
// input, effect, dry.
constexpr std::uint32_t kSwitchBytes[3] = {blk::kInputSwitches, blk::kEffectSwitches, blk::kDrySwitches};

}  // namespace

void SerializePreset(const tagFXPreset& p, std::uint8_t out[516])
{
    // Bytes that no field below covers come out as zero and not as leftovers of the caller's
    // buffer.
    std::memset(out, 0, 516);
    std::memcpy(out, p.name, sizeof p.name);
    PutInt(out, 264, p.userDefined);
    PutInt(out, rec::kGain, p.inputGainCode);
    PutInt(out, rec::kEffect, p.effect);
    PutInt(out, rec::kDry, p.dry);
    PutInt(out, rec::kLow, p.low);
    PutInt(out, rec::kMid, p.mid);
    PutInt(out, rec::kHigh, p.high);
    PutInt(out, rec::kSplit, p.split);
    PutBinding(out, rec::kLowB, p.lowBinding);
    PutBinding(out, rec::kMidB, p.midBinding);
    PutBinding(out, rec::kHighB, p.highBinding);
    PutBinding(out, rec::kSplitB, p.splitBinding);
    PutBinding(out, rec::kEffectB, p.effectBinding);
    PutBinding(out, rec::kDryB, p.dryBinding);
    for (int t = 0; t < 4; ++t)
        for (int r = 0; r < kRows; ++r) {
            PutInt(out, rec::TapValue(t, r), p.tap[t].value[r]);
            PutBinding(out, rec::TapBinding(t, r), p.tap[t].binding[r]);
        }
    out[rec::kSelectedTap] = p.selectedTap;
    PutInt(out, rec::kDepth, p.depth);
    PutInt(out, rec::kSpeed, p.speed);
    PutBinding(out, rec::kDepthB, p.depthBinding);
    PutBinding(out, rec::kSpeedB, p.speedBinding);
    for (int i = 0; i < 6; ++i)
        PutInt(out, rec::kSwitches + 4u * unsigned(i), p.switches[i]);
    PutInt(out, rec::kTapButtons, p.tapButtons);
    PutInt(out, rec::kAutoPan, p.autoPanBits);
}

// Mirrors SerializePreset field by field, so an offset changed in one has to change in the other.
// Numbers are taken as stored, without range checks; Tqe3Spec clamps the levels when it writes
// them to the block.
tagFXPreset DeserializePreset(const std::uint8_t in[516])
{
    tagFXPreset p{};
    std::memcpy(p.name, in, sizeof p.name);
    // A record may fill the name to its last byte, so the terminator is forced before the name is
    // used as a string.
    p.name[sizeof p.name - 1] = 0;
    p.userDefined = GetInt(in, 264);
    p.inputGainCode = GetInt(in, rec::kGain);
    p.effect = GetInt(in, rec::kEffect);
    p.dry = GetInt(in, rec::kDry);
    p.low = GetInt(in, rec::kLow);
    p.mid = GetInt(in, rec::kMid);
    p.high = GetInt(in, rec::kHigh);
    p.split = GetInt(in, rec::kSplit);
    p.lowBinding = GetBinding(in, rec::kLowB);
    p.midBinding = GetBinding(in, rec::kMidB);
    p.highBinding = GetBinding(in, rec::kHighB);
    p.splitBinding = GetBinding(in, rec::kSplitB);
    p.effectBinding = GetBinding(in, rec::kEffectB);
    p.dryBinding = GetBinding(in, rec::kDryB);
    for (int t = 0; t < 4; ++t)
        for (int r = 0; r < kRows; ++r) {
            p.tap[t].value[r] = GetInt(in, rec::TapValue(t, r));
            p.tap[t].binding[r] = GetBinding(in, rec::TapBinding(t, r));
        }
    p.selectedTap = in[rec::kSelectedTap];
    p.depth = GetInt(in, rec::kDepth);
    p.speed = GetInt(in, rec::kSpeed);
    p.depthBinding = GetBinding(in, rec::kDepthB);
    p.speedBinding = GetBinding(in, rec::kSpeedB);
    for (int i = 0; i < 6; ++i)
        p.switches[i] = GetInt(in, rec::kSwitches + 4u * unsigned(i));
    p.tapButtons = GetInt(in, rec::kTapButtons);
    p.autoPanBits = GetInt(in, rec::kAutoPan);
    return p;
}

// Multiplies in 64 bits before dividing and drops the fraction: 20000 samples at 44100 give 453
// ms.
std::int64_t SamplesToMilliseconds(std::int64_t samples, std::uint32_t rate)
{
    if (samples < 0 || rate == 0)
        return 0;
    return samples * 1000 / rate;
}

// Whole-number division: 453 ms gives 132 BPM, and 0 stands for no tempo.
std::int64_t MillisecondsToBpm(std::int64_t ms) { return ms > 0 ? 60000 / ms : 0; }

namespace {
std::int64_t ClampLength(std::int64_t samples) { return samples < 0 ? 0 : samples > kMaxTapSamples ? kMaxTapSamples : samples; }
}  // namespace

std::int64_t MillisecondsToSamples(std::int64_t ms, std::uint32_t rate) { return ClampLength(ms * rate / 1000); }

std::int64_t BpmToSamples(std::int64_t bpm, std::uint32_t rate) { return bpm > 0 ? ClampLength(60 * std::int64_t(rate) / bpm) : 0; }

void SetTapDelayLength(std::uint8_t* block, int tap, std::int64_t samples)
{
    if (!block || tap < 0 || tap > 3)
        return;
    // The register holds four times the sample count, which TapDelayLength undoes. The length goes
    // in before the change bit is raised, so the bit is not set while the old length is still
    // there.
    StoreWord(block, blk::kTapLength + 4u * unsigned(tap), static_cast<std::uint32_t>(ClampLength(samples) * 4));
    SetFlagBits(block, blk::kFlags, blk::TapChangeBit(tap));
}

std::int64_t TapDelayLength(const std::uint8_t* block, int tap)
{
    return block && tap >= 0 && tap <= 3 ? LoadWord(block, blk::kTapLength + 4u * unsigned(tap)) / 4 : 0;
}

// BPM is taken from the already rounded milliseconds, so it carries their rounding too.
void TapTimeEntry::Recompute(std::int64_t lengthSamples, std::uint32_t rate)
{
    m_ms = SamplesToMilliseconds(lengthSamples, rate);
    m_bpm = MillisecondsToBpm(m_ms);
}

void TapTimeEntry::Cycle(std::int64_t lengthSamples, std::uint32_t rate)
{
    // Normal, BPM, msec and back to normal; going round without Commit yields no length.
    m_mode = m_mode == kNormal ? kBpm : m_mode == kBpm ? kMsec : kNormal;
    if (m_mode == kBpm)
        m_bpm = MillisecondsToBpm(m_ms);
    else if (m_mode == kMsec)
        Recompute(lengthSamples, rate);
    m_number = 0;
}

void TapTimeEntry::Digit(int d)
{
    if (m_mode == kNormal || d < 0 || d > 9)
        return;
    m_number = m_number * 10 + d;
    // The cap applies after every digit: typing 1, 4, 5, 2 in msec mode makes 1452, which becomes
    // 1451 with a beep. It also keeps the multiplication by 10 far from overflow.
    const std::int64_t limit = m_mode == kMsec ? 1451 : 1000;
    if (m_number > limit) {
        m_number = limit;
        if (m_beep)
            m_beep();
    }
}

std::int64_t TapTimeEntry::Commit(std::uint32_t rate)
{
    // Zero is what normal mode returns, since nothing is being entered.
    std::int64_t length = 0;
    if (m_mode == kMsec) {
        // The lower limit waits until here because the first digits of a valid number may be below
        // it, as the 1 of 120 is.
        if (m_number < 60) {
            m_number = 60;
            if (m_beep)
                m_beep();
        }
        m_ms = m_number;
        length = MillisecondsToSamples(m_ms, rate);
        m_bpm = MillisecondsToBpm(m_ms);
    } else if (m_mode == kBpm) {
        if (m_number < 45) {
            m_number = 45;
            if (m_beep)
                m_beep();
        }
        length = BpmToSamples(m_number, rate);
        m_ms = SamplesToMilliseconds(length, rate);
        // The typed tempo is kept, not worked out again: 700 BPM at 48000 is 4114 samples and 85
        // ms, which would come back as 705.
        m_bpm = m_number;
    }
    m_mode = kNormal;
    return length;
}

std::string TapTimeEntry::EntryText() const
{
    char text[64];
    std::snprintf(text, sizeof text, "%s           %lld", m_mode == kBpm ? "BPM:" : "msec:", static_cast<long long>(m_number));
    return text;
}

int KnobPosition(int x)
{
    // Screen x to knob travel: 240 maps to 0, 300 to 60, and from 349 on the clamp below gives
    // 109. The 119 for x past 358 ends there too.
    const int p = x >= 359 ? 119 : x >= 230 ? x - 240 : 0;
    return p < 0 ? 0 : p > 109 ? 109 : p;
}

// Pulls values onto four marks: 6 to 19 give 16, 28 to 39 give 32, 56 to 74 give 64 and above 110
// gives 127. In the gaps, as at 24 or 100, the value passes unchanged.
int SnapDelay(int value)
{
    if (value >= 6 && value <= 19)
        return 16;
    if (value >= 28 && value <= 39)
        return 32;
    if (value >= 56 && value <= 74)
        return 64;
    if (value > 110)
        return 127;
    return value;
}

// The mask keeps the result in 0..3 whatever byte a loaded record holds, so it can index the taps
// directly; 5 gives 1.
int SelectedTap(const FxRecord& record) { return record[rec::kSelectedTap] & 3; }

std::string Tqe3Spec::BuiltinName(int index) const
{
    if (index >= 0 && index < kBuiltinCount)
        return kBuiltinNames[index];
    return "(" + std::to_string(index) + ")";
}

void Tqe3Spec::DefaultRecord(FxRecord& record, const std::uint8_t*, FxInstance*) const
{
    record.fill(0);
    SetRecordName(record, "Default");
    SetRecordInt(record, rec::kGain, 80);
    // A binding is three bytes with the controller in the last; each gets the no-controller mark
    // because the fill above left 0 there.
    for (std::size_t at : {rec::kLowB, rec::kMidB, rec::kHighB, rec::kSplitB, rec::kEffectB, rec::kDryB, rec::kDepthB,
                           rec::kSpeedB})
        record[at + 2] = kNoController;
    for (int t = 0; t < 4; ++t)
        for (int r = 0; r < kRows; ++r)
            record[rec::TapBinding(t, r) + 2] = kNoController;
    const std::uint8_t buttons[4] = {128, 64, 64, 64};
    std::memcpy(record.data() + rec::kTapButtons, buttons, 4);
}

// With allGroups false only the selected tap's rows are refreshed and the other taps keep what the
// record had. The selection comes from the record, as the block is not asked for it.
void Tqe3Spec::ReadEngineState(const std::uint8_t* b, FxRecord& r, bool allGroups) const
{
    if (!b)
        return;
    SetRecordInt(r, rec::kGain, LoadByte(b, blk::kInputGain));
    SetRecordInt(r, rec::kEffect, LoadByte(b, blk::kEffect));
    SetRecordInt(r, rec::kDry, LoadByte(b, blk::kDry));
    SetRecordInt(r, rec::kLow, LoadByte(b, blk::kLow));
    SetRecordInt(r, rec::kMid, LoadByte(b, blk::kMid));
    SetRecordInt(r, rec::kHigh, LoadByte(b, blk::kHigh));
    SetRecordInt(r, rec::kSplit, LoadByte(b, blk::kSplit));
    const int selected = SelectedTap(r);
    for (int t = 0; t < 4; ++t)
        if (allGroups || t == selected)
            for (int row = 0; row < kRows; ++row)
                SetRecordInt(r, rec::TapValue(t, row), LoadByte(b, blk::TapRegister(t, row)));
    SetRecordInt(r, rec::kSpeed, LoadByte(b, blk::kSpeed));
    SetRecordInt(r, rec::kDepth, LoadByte(b, blk::kDepth));
    SetRecordInt(r, rec::kAutoPan, LoadByte(b, blk::kAutoPan) & 0x60);
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t v = LoadByte(b, kSwitchBytes[i]);
        // Each switch byte unpacks into two ints, bit 0x20 in the first and 0x40 in the second:
        // 0x60 sets both to 1.
        SetRecordInt(r, rec::kSwitches + 8u * unsigned(i), (v & 0x20) ? 1 : 0);
        SetRecordInt(r, rec::kSwitches + 8u * unsigned(i) + 4, (v & 0x40) ? 1 : 0);
    }
}

void Tqe3Spec::WriteRecordToEngine(std::uint8_t* b, const FxRecord& r) const
{
    if (!b)
        return;
    // The gain is a code and not a 0..127 level, so it is not clamped as the others are.
    StoreByte(b, blk::kInputGain, static_cast<std::uint8_t>(RecordInt(r, rec::kGain)));
    StoreByte(b, blk::kEffect, Value(r, rec::kEffect));
    StoreByte(b, blk::kDry, Value(r, rec::kDry));
    StoreByte(b, blk::kLow, Value(r, rec::kLow));
    StoreByte(b, blk::kMid, Value(r, rec::kMid));
    StoreByte(b, blk::kHigh, Value(r, rec::kHigh));
    StoreByte(b, blk::kSplit, Value(r, rec::kSplit));
    // Only the selected tap goes out here; WriteGroups sends all four.
    const int t = SelectedTap(r);
    for (int row = 0; row < kRows; ++row)
        StoreByte(b, blk::TapRegister(t, row), Value(r, rec::TapValue(t, row)));
    StoreByte(b, blk::kSpeed, Value(r, rec::kSpeed));
    StoreByte(b, blk::kDepth, Value(r, rec::kDepth));
    for (int i = 0; i < 3; ++i) {
        const bool left = RecordInt(r, rec::kSwitches + 8u * unsigned(i)) != 0;
        const bool right = RecordInt(r, rec::kSwitches + 8u * unsigned(i) + 4) != 0;
        StoreByte(b, kSwitchBytes[i], static_cast<std::uint8_t>((left ? 0x20 : 0) | (right ? 0x40 : 0)));
    }
}

void Tqe3Spec::WriteGroups(std::uint8_t* b, const FxRecord& r) const
{
    if (!b)
        return;
    for (int t = 0; t < 4; ++t)
        for (int row = 0; row < kRows; ++row)
            StoreByte(b, blk::TapRegister(t, row), Value(r, rec::TapValue(t, row)));
}

void Tqe3Spec::SetParamValue(std::uint8_t* b, const FxRecord& r, int value, int code) const
{
    if (!b)
        return;
    if (code == kCodeAutoPan) {
        const std::uint8_t old = LoadByte(b, blk::kAutoPan);
        // Changes the two bits of 0x60 and keeps the rest of the register: 0x45 with value 0x20
        // becomes 0x25.
        StoreByte(b, blk::kAutoPan, static_cast<std::uint8_t>((old & ~0x60) | (value & 0x60)));
        return;
    }
    const std::uint32_t reg = RegisterOfCode(r, code);
    if (reg == blk::kInputGain)
        StoreByte(b, reg, static_cast<std::uint8_t>(value));
    else if (reg != 0)
        StoreByte(b, reg, static_cast<std::uint8_t>(Clamp127(value)));
}

// Copies the three bytes of two bindings and nothing else, so the depth and speed values in the
// target stay as they were.
void Tqe3Spec::CopyCarriedBindings(FxRecord& to, const FxRecord& from) const
{
    for (std::size_t at : {rec::kDepthB, rec::kSpeedB})
        for (int i = 0; i < 3; ++i)
            to[at + i] = from[at + i];
}

std::vector<std::uint32_t> Tqe3Spec::AutomatableRegisters() const
{
    std::vector<std::uint32_t> regs{blk::kEffect, blk::kDry};
    // Counts on the registers lying 8 apart from the high band to the last tap's row 4, that one
    // included.
    for (std::uint32_t at = blk::kHigh; at <= blk::TapRegister(3, 4); at += 8)
        regs.push_back(at);
    return regs;
}

std::vector<AutomatedParam> Tqe3Spec::ReapplyOrder(const FxRecord& r) const
{
    const int t = SelectedTap(r);
    std::vector<AutomatedParam> order;
    for (int row : {2, 0, 1, 3, 4})
        order.push_back({rec::TapBinding(t, row), blk::TapRegister(t, row)});
    order.insert(order.end(), {{rec::kDepthB, blk::kDepth},
                               {rec::kSpeedB, blk::kSpeed},
                               {rec::kDryB, blk::kDry},
                               {rec::kEffectB, blk::kEffect},
                               {rec::kHighB, blk::kHigh},
                               {rec::kLowB, blk::kLow},
                               {rec::kMidB, blk::kMid},
                               {rec::kSplitB, blk::kSplit}});
    return order;
}

// The tap rows point at the selected tap, so the list must be fetched again after the selection
// changes.
std::vector<SelectionRow> Tqe3Spec::SelectionRows(const FxRecord& r) const
{
    const int t = SelectedTap(r);
    return {
        {1023, "&Effect", {rec::kEffectB, blk::kEffect}},
        {1024, "&Dry", {rec::kDryB, blk::kDry}},
        {1021, "De&lay", {rec::TapBinding(t, 0), blk::TapRegister(t, 0)}},
        {1019, "&FeedBack", {rec::TapBinding(t, 1), blk::TapRegister(t, 1)}},
        {1020, "D&amping", {rec::TapBinding(t, 2), blk::TapRegister(t, 2)}},
        {1014, "&Pan", {rec::TapBinding(t, 3), blk::TapRegister(t, 3)}},
        {1022, "&Volume", {rec::TapBinding(t, 4), blk::TapRegister(t, 4)}},
        {1015, "&Low Freq", {rec::kLowB, blk::kLow}},
        {1017, "&MidFreq", {rec::kMidB, blk::kMid}},
        {1016, "&High Freq", {rec::kHighB, blk::kHigh}},
        {1018, "Mid Frequency &Cutoff", {rec::kSplitB, blk::kSplit}},
        {1025, "&Speed", {rec::kSpeedB, blk::kSpeed}},
        {1026, "Dep&th", {rec::kDepthB, blk::kDepth}},
    };
}

RedrawMasks Tqe3Spec::Compare(const FxRecord& a, const FxRecord& b, std::uint32_t clipBefore, std::uint32_t clipNow) const
{
    RedrawMasks m;
    auto differs = [&](std::size_t at) { return RecordInt(a, at) != RecordInt(b, at); };
    // Only the tap selected in b is compared; a difference in another tap asks for no redraw.
    const int t = SelectedTap(b);
    // Row 0 marks bit 2 and row 4 bit 32.
    for (int row = 0; row < kRows; ++row)
        if (differs(rec::TapValue(t, row)))
            m.pane[kPaneMidiControl] |= 2u << row;
    // A change of split marks 0x1e, that is 2, 4, 8 and 16 together, so the bits of all three
    // bands are set with it.
    const std::pair<std::size_t, unsigned> contour[] = {{rec::kLow, 2}, {rec::kMid, 4}, {rec::kHigh, 8}, {rec::kSplit, 0x1e}};
    for (const auto& [at, bit] : contour)
        if (differs(at))
            m.pane[kPaneContour] |= bit;
    if (differs(rec::kEffect))
        m.pane[kPaneMixer] |= 4;
    if (differs(rec::kDry))
        m.pane[kPaneMixer] |= 8;
    // The clip state and the six switches share one bit, so a change in either redraws both.
    bool switches = clipBefore != clipNow;
    for (int i = 0; i < 6; ++i)
        switches = switches || differs(rec::kSwitches + 4u * unsigned(i));
    if (switches)
        m.pane[kPaneMixer] |= 0x20;
    if (differs(rec::kDepth) || differs(rec::kSpeed))
        m.pane[kPaneBlockChange] = ~0u;
    return m;
}

const Tqe3Spec& Spec()
{
    static const Tqe3Spec spec;
    return spec;
}

}  // namespace orbi::tqe3
