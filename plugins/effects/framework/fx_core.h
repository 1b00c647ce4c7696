// The effect editors' plain logic shared by every editor library: access to an effect
// instance's parameter block in engine memory, the seams the logic talks through (the
// instance, the host, prompts, the sleeper and the beep), the preset record header and
// automation binding, and the control mappings of the skinned controls.
//
// The block is engine memory another process and the render thread read and write: value
// bytes are stored with relaxed atomic stores, words with release stores after their values,
// and the two flag words (+0 and +8) change only by atomic fetch-or / fetch-and.
// User-interface thread only (apart from the block, which the engine shares).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orbi::fxed {

// ---- block access --------------------------------------------------------------------------
inline std::uint8_t LoadByte(const std::uint8_t* block, std::uint32_t offset)
{
    return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(block[offset])).load(std::memory_order_relaxed);
}
inline void StoreByte(std::uint8_t* block, std::uint32_t offset, std::uint8_t value)
{
    std::atomic_ref<std::uint8_t>(block[offset]).store(value, std::memory_order_relaxed);
}
// Aligned words only (the block starts on an 8-byte boundary).
inline std::uint32_t LoadWord(const std::uint8_t* block, std::uint32_t offset)
{
    auto& w = *reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(block) + offset);
    return std::atomic_ref<std::uint32_t>(w).load(std::memory_order_acquire);
}
inline void StoreWord(std::uint8_t* block, std::uint32_t offset, std::uint32_t value)
{
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block + offset)).store(value, std::memory_order_release);
}
inline constexpr std::uint32_t kFlagWord = 0;  // change bits the engine takes up
inline constexpr std::uint32_t kModeWord = 8;  // mode and clip bits
// Sets or clears bits of a flag word (kFlagWord or kModeWord); a value the bit announces is
// stored before it (release order).
void SetFlagBits(std::uint8_t* block, std::uint32_t offset, std::uint32_t bits);
void ClearFlagBits(std::uint8_t* block, std::uint32_t offset, std::uint32_t bits);

// ---- seams ---------------------------------------------------------------------------------
// The effect instance the host handed the editor (its CEffectsPlugin).
class FxInstance {
public:
    virtual ~FxInstance() = default;
    virtual std::uint8_t* Block() = 0;  // the parameter block; null when unbound
    // A 32-bit word of the instance at `offset` (checked against the instance's size).
    virtual bool ReadInstanceWord(std::uint32_t offset, std::uint32_t* value) = 0;
    virtual bool GetBypass() = 0;
    virtual void SetBypass(bool bypass) = 0;
    virtual int AddAutomation(void* reg, int port, int channel, int controller) = 0;
    virtual int RemoveAutomation(void* reg) = 0;
    virtual int IsAutomated(void* reg) = 0;
    virtual bool RefreshAutomation(void* reg) = 0;
};

// What the logic asks of the program around it.
struct FxServices {
    std::function<bool(std::uint32_t* rate)> engineRate;  // the engine's output rate; false: none
    std::function<void(int ms)> sleep;                    // waits the engine needs
    std::function<void()> beep;                           // information beep
    std::function<void(bool on)> waitCursor;
};

// ---- records -------------------------------------------------------------------------------
inline constexpr std::size_t kMaxRecordBytes = 1024;
using FxRecord = std::array<std::uint8_t, kMaxRecordBytes>;
inline constexpr std::size_t kRecordNameBytes = 264;  // 263 characters and a terminator
inline constexpr std::size_t kRecordUserFlagOffset = 264;

std::string RecordName(const FxRecord& record);
// Copies at most 263 characters and terminates (the rest of the field zeroed).
void SetRecordName(FxRecord& record, const std::string& name);
// A name from a file may lack its terminator: byte 263 becomes 0.
inline void TerminateRecordName(FxRecord& record) { record[kRecordNameBytes - 1] = 0; }
std::int32_t RecordInt(const FxRecord& record, std::size_t offset);
void SetRecordInt(FxRecord& record, std::size_t offset, std::int32_t value);

// tagFXBinding: the automation of one parameter kept in a preset record.
#pragma pack(push, 1)
struct tagFXBinding {
    std::uint8_t channel;     // 0-15
    std::uint8_t port;        // 0-3
    std::uint8_t controller;  // row of the controller name table 0-122; 255 none
};
#pragma pack(pop)
static_assert(sizeof(tagFXBinding) == 3);
inline constexpr std::uint8_t kNoController = 255;
inline constexpr int kControllerRows = 123;
inline constexpr int kOfferedControllers = 122;  // the coarse tune row is not offered
tagFXBinding RecordBinding(const FxRecord& record, std::size_t offset);
void SetRecordBinding(FxRecord& record, std::size_t offset, tagFXBinding binding);
// A stored controller above 122 counts as none.
inline std::uint8_t BindingController(tagFXBinding b) { return b.controller < kControllerRows ? b.controller : kNoController; }

// The long name of a controller row ("7 Channel Volume"); empty outside 0-122.
std::string ControllerLongName(int row);
// "NOT SELECTED" without a controller; else the long name, cut to `cut` characters and "..."
// when longer (each editor has its own width).
std::string GetControllerName(tagFXBinding binding, std::size_t cut = 18);

// Little-endian fields of a stored record, written and read one by one.
void PutInt(std::uint8_t* out, std::size_t at, std::int32_t v);
std::int32_t GetInt(const std::uint8_t* in, std::size_t at);
void PutBinding(std::uint8_t* out, std::size_t at, tagFXBinding b);
inline tagFXBinding GetBinding(const std::uint8_t* in, std::size_t at) { return {in[at], in[at + 1], in[at + 2]}; }

// ---- control mappings ----------------------------------------------------------------------
inline int Clamp127(int v) { return v < 0 ? 0 : v > 127 ? 127 : v; }
// Popup slider (20 x 120): the thumb's top for a value; the value of a click at y; the value
// while its thumb is dragged with the pointer `offset` pixels into it.
int PopupThumbTop(int value);
int PopupValueAt(int y);
int PopupDragValue(int offset, int y);
// Key steps shared by every 0..127 control: Page Up/Down 10, Up/Down and keypad +/- 1.
enum class FxKey { PageUp, PageDown, Up, Down, Plus, Minus, Tab, BackTab, Escape, Enter, Backspace, Digit, Other };
// The value after a key; the same value for a key that does not step.
int StepValue(int value, FxKey key);

// Input gain: five fader steps.
inline constexpr int kInputSteps = 5;
inline constexpr int kInputPositions[kInputSteps] = {0, 25, 50, 75, 102};
inline constexpr int kInputGainCodes[kInputSteps] = {48, 64, 80, 96, 112};
int InputStep(int position);  // 0-4
inline int InputGainCode(int position) { return kInputGainCodes[InputStep(position)]; }
inline int InputStepPosition(int position) { return kInputPositions[InputStep(position)]; }
// The position a gain code stands for (a code between steps: the step below).
int InputPositionOfCode(int code);
// "-12 dB", "-6 dB", "0 dB", "+6dB", "+12dB"; `padded`: the number two wide ("-6 dB",
// " 0 dB", "+ 6dB").
std::string InputGainText(int position, bool padded = false);
// A click on the Input track at y (65..178): the four zone bounds, measured from the top of the
// fader column, at or below which +12, +6, 0 and -6 dB are given (below the last: -12 dB).
using InputZones = std::array<int, 4>;
inline constexpr InputZones kInputZones = {21, 41, 61, 81};
int InputClickPosition(int y, const InputZones& zones = kInputZones);
// A key on the focused Input fader: the stepped value, snapped to the step below.
int InputKeyPosition(int position, FxKey key);
// Effect and Dry: a click on the track, a drag of the thumb.
int FaderClickValue(int y);
int FaderDragValue(int offset, int y);
// FXContour bands: thumb top and drag.
inline int BandOffset(int value) { return value * 107 / 127; }
int BandDragValue(int offset, int y);
// FXContour split: the value for a handle dragged to x, and the split line's x for a value.
int SplitValueAt(int x);
int SplitLineX(int value);

}  // namespace orbi::fxed
