/*
 * Implements the arithmetic and byte handling under the effect editors: atomic flag changes,
 * preset record fields, controller names and the conversions between pixels and control values.
 * The functions keep no state; each works on its arguments, the record or the block. Pixel
 * conversions go through MulDiv, which rounds to the nearest integer, and the pointer conversions
 * then limit their result to the control's range. Input gain functions share InputStep and the
 * step tables, so a position, a gain code and a text agree on the same five steps.
 */
#include "plugins/effects/framework/fx_core.h"

#include <cstdio>
#include <cstring>

#include "host/ports/midimix/midi_controller_table.h"
#include "platform/base/base.h"

namespace orbi::fxed {

// A single atomic read-modify-write keeps bits that the engine changes at the same moment; a
// separate load and store could overwrite them. The release half makes values stored earlier
// visible to a reader that acquires the flag.
void SetFlagBits(std::uint8_t* block, std::uint32_t offset, std::uint32_t bits)
{
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block + offset)).fetch_or(bits, std::memory_order_acq_rel);
}

void ClearFlagBits(std::uint8_t* block, std::uint32_t offset, std::uint32_t bits)
{
    std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block + offset)).fetch_and(~bits, std::memory_order_acq_rel);
}

std::string RecordName(const FxRecord& record)
{
    const auto* p = reinterpret_cast<const char*>(record.data());
    return std::string(p, strnlen(p, kRecordNameBytes - 1));
}

void SetRecordName(FxRecord& record, const std::string& name)
{
    // Zeroing the whole field first removes the tail of a longer old name and leaves byte 263 as
    // the terminator, since at most 263 bytes are copied.
    std::memset(record.data(), 0, kRecordNameBytes);
    std::memcpy(record.data(), name.data(), std::min(name.size(), kRecordNameBytes - 1));
}

std::int32_t RecordInt(const FxRecord& record, std::size_t offset) { return GetInt(record.data(), offset); }

void SetRecordInt(FxRecord& record, std::size_t offset, std::int32_t value) { PutInt(record.data(), offset, value); }

tagFXBinding RecordBinding(const FxRecord& record, std::size_t offset) { return GetBinding(record.data(), offset); }

void SetRecordBinding(FxRecord& record, std::size_t offset, tagFXBinding binding)
{
    PutBinding(record.data(), offset, binding);
}

std::string ControllerLongName(int row)
{
    const auto* r = orbi::host::midimix::ControllerRow(row);
    return r ? std::string(r->longName, strnlen(r->longName, sizeof r->longName)) : std::string();
}

std::string GetControllerName(tagFXBinding binding, std::size_t cut)
{
    const std::uint8_t controller = BindingController(binding);
    if (controller == kNoController)
        return "NOT SELECTED";
    std::string name = ControllerLongName(controller);
    if (name.size() > cut)
        name = name.substr(0, cut) + "...";
    return name;
}

void PutInt(std::uint8_t* out, std::size_t at, std::int32_t v)
{
    // Shifting the unsigned form fixes the byte order whatever the machine's: -2 is stored as FE
    // FF FF FF.
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
}

std::int32_t GetInt(const std::uint8_t* in, std::size_t at)
{
    return static_cast<std::int32_t>(std::uint32_t(in[at]) | std::uint32_t(in[at + 1]) << 8 |
                                     std::uint32_t(in[at + 2]) << 16 | std::uint32_t(in[at + 3]) << 24);
}

void PutBinding(std::uint8_t* out, std::size_t at, tagFXBinding b)
{
    out[at] = b.channel;
    out[at + 1] = b.port;
    out[at + 2] = b.controller;
}

// Larger values lie higher: 0 gives 85, 64 gives 45 and 127 gives 5.
int PopupThumbTop(int value) { return 85 - MulDiv(value, 80, 127); }

int PopupValueAt(int y)
{
    if (y >= 86)
        return 0;
    if (y <= 4)
        return 127;
    // Inverse of PopupThumbTop over the 80-pixel travel: y = 45 gives 40 * 127 / 80 = 63.5,
    // rounded to 64.
    return Clamp127(MulDiv(85 - y, 127, 80));
}

int PopupDragValue(int offset, int y) { return Clamp127(MulDiv(80 + offset - y, 127, 80)); }

int StepValue(int value, FxKey key)
{
    switch (key) {
    case FxKey::PageUp:
        return Clamp127(value + 10);
    case FxKey::PageDown:
        return Clamp127(value - 10);
    case FxKey::Up:
    case FxKey::Plus:
        return Clamp127(value + 1);
    case FxKey::Down:
    case FxKey::Minus:
        return Clamp127(value - 1);
    default:
        return value;
    }
}

int InputStep(int position)
{
    if (position < 25)
        return 0;
    if (position < 50)
        return 1;
    if (position < 75)
        return 2;
    if (position < 100)
        return 3;
    return 4;
}

int InputPositionOfCode(int code)
{
    int step = 0;
    // The codes ascend, so the last match wins: 90 passes 48, 64 and 80 and gives position 50. A
    // code below 48 keeps step 0.
    for (int i = 0; i < kInputSteps; ++i)
        if (code >= kInputGainCodes[i])
            step = i;
    return kInputPositions[step];
}

std::string InputGainText(int position, bool padded)
{
    const int db = -12 + 6 * InputStep(position);
    char text[16];
    if (db < 1)
        std::snprintf(text, sizeof text, padded ? "%2d dB" : "%d dB", db);
    else
        std::snprintf(text, sizeof text, padded ? "+%2ddB" : "+%ddB", db);
    return text;
}

int InputClickPosition(int y, const InputZones& zones)
{
    const int r = y - 65;
    // Zones run from the top down while positions ascend, hence the reversed index: y = 100 gives
    // r = 35, which misses 21 but fits 41, so the result is 75 (+6 dB).
    for (int i = 0; i < 4; ++i)
        if (r <= zones[std::size_t(i)])
            return kInputPositions[kInputSteps - 1 - i];
    return 0;
}

int InputKeyPosition(int position, FxKey key) { return InputStepPosition(StepValue(position, key)); }

// The track spans y = 65 (127) to y = 155 (0); y = 110 gives 64.
int FaderClickValue(int y) { return Clamp127(MulDiv(155 - y, 127, 90)); }
int FaderDragValue(int offset, int y) { return Clamp127(MulDiv(offset + 90 - y, 127, 90)); }
int BandDragValue(int offset, int y) { return Clamp127(MulDiv(offset + 107 - y, 127, 107)); }

int SplitValueAt(int x)
{
    // The handle moves between x = 110 (127) and x = 280 (0), and positions beyond either end take
    // that end's value. For example x = 195 leaves 85 pixels, which gives 64.
    const int s = x < 110 ? 170 : x <= 280 ? 280 - x : 0;
    return MulDiv(s, 127, 170);
}

int SplitLineX(int value) { return 280 - MulDiv(value, 170, 127); }

}  // namespace orbi::fxed
