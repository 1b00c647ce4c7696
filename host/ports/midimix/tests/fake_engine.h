// A recording engine for the pages' tests: the port's snapshot and note-on bytes in memory,
// every MIDI message and channel-control change recorded, instruments per channel.
#pragma once

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/core/util/utilities.h"
#include "host/core/wave_lists.h"
#include "host/ports/midimix/midi_controller_table.h"
#include "host/ports/midimix/midimix_engine.h"
#include "host/ports/midimix/page_common.h"

namespace orbi::host::midimix::testing {

// Keeps the port beside the message, since the engine's tables do not distinguish ports.
struct Sent {
    int port;
    ShortMidi midi;
    bool operator==(const Sent&) const = default;
};

struct FakeInstrument {
    GUID guid{};
    std::string name;
    std::vector<int> dimensionControllers;
};

// One set of tables answers for all ports: the port argument is ignored everywhere except in the
// record of sent messages. The tests fill the public members directly and read them back the same
// way.
class RecordingEngine : public CMidiMixEngine {
public:
    std::array<BYTE, kSnapshotBytes> cells{};
    std::array<BYTE, kChannels> noteOn{};
    std::array<BYTE, kChannels> routing{};
    std::array<DWORD, kChannels> channelControl{};
    std::array<int, kChannels> volume{};
    // A channel missing from the map has no instrument: its name is empty, and the queries for its
    // GUID and controllers return false.
    std::map<int, FakeInstrument> instruments;  // by channel
    std::vector<Sent> sent;
    std::vector<std::array<BYTE, kChannels>> routingWrites;
    int mixerInputs = 8;
    CFaderLabelList labels;
    bool withCells = true;

    // Only records the message and does not update the cells, so a value that appears in them
    // after a send was written by the page itself.
    bool SendShortMidiCommand(int port, BYTE status, BYTE data1, BYTE data2) override
    {
        sent.push_back({port, {status, data1, data2}});
        return true;
    }
    // The tables of a server started again: what the engine answers once `restarted` is set.
    std::array<BYTE, kSnapshotBytes> restartedCells{};
    std::array<BYTE, kChannels> restartedNoteOn{};
    bool restarted = false;

    BYTE* GetControllerCells(int) override
    {
        // `withCells` is tested first, so switching it off gives null even after a restart. Both
        // tables live as long as the engine, so a page holding on to the old pointer writes
        // visibly into the old table instead of crashing.
        return !withCells ? nullptr : restarted ? restartedCells.data() : cells.data();
    }
    BYTE* GetNoteOnBuffer(int) override { return restarted ? restartedNoteOn.data() : noteOn.data(); }
    bool SetChannelControl(int, int channel, DWORD bits, bool set) override
    {
        // Changes only the bits passed in: with 5 stored, clearing 4 leaves 1.
        channelControl[static_cast<std::size_t>(channel)] =
            set ? channelControl[static_cast<std::size_t>(channel)] | bits : channelControl[static_cast<std::size_t>(channel)] & ~bits;
        return true;
    }
    DWORD GetChannelControl(int, int channel) override { return channelControl[static_cast<std::size_t>(channel)]; }
    int GetMidiVolume(int, int channel) override { return volume[static_cast<std::size_t>(channel)]; }
    std::string GetInstrumentName(int, int channel) override
    {
        auto it = instruments.find(channel);
        return it == instruments.end() ? std::string() : it->second.name;
    }
    bool GetMidiChannelRouting(int, BYTE out[kChannels]) override
    {
        std::memcpy(out, routing.data(), kChannels);
        return true;
    }
    bool SetMidiChannelRouting(int, const BYTE in[kChannels]) override
    {
        std::memcpy(routing.data(), in, kChannels);
        // Keeps a copy of the whole table for each write, so a test can follow the sequence as
        // well as the final state.
        routingWrites.push_back(routing);
        return true;
    }
    int GetNumMixerInputs() override { return mixerInputs; }
    bool GetDimensionControllers(int channel, int, BYTE* keys, BYTE* controllers) override
    {
        // Both outputs are cleared before the lookup, so a caller gets zeros even when the result
        // is false.
        std::memset(keys, 0, kDimensionKeyBytes);
        std::memset(controllers, 0, 128);
        auto it = instruments.find(channel);
        if (it == instruments.end())
            return false;
        // Sets a flag at each controller's number, which loses the order of the list: {64, 1} and
        // {1, 64} look the same to the page. The numbers must stay within 0 to 127.
        for (int c : it->second.dimensionControllers)
            controllers[c] = 1;
        return true;
    }
    bool GetInstrumentGuid(int channel, int, GUID* guid) override
    {
        auto it = instruments.find(channel);
        if (it == instruments.end())
            return false;
        *guid = it->second.guid;
        return true;
    }
    CFaderLabelList* GetFaderLabels() override { return &labels; }

    // The messages sent since the last call.
    std::vector<ShortMidi> Take()
    {
        std::vector<ShortMidi> out;
        for (const Sent& s : sent)
            out.push_back(s.midi);
        // Emptying the record makes the next call return only later messages, and the ports
        // recorded with these are gone as well.
        sent.clear();
        return out;
    }
};

// Counts what SetDocumentModified marks.
class DocumentSpy : public CModifiableDocument {
public:
    // Registers itself first, so that the clearing goes through the same route as the pages' own
    // marks. The count is reset last to leave that call out of it.
    DocumentSpy()
    {
        SetPerformanceDocument(this);
        SetDocumentModified(false);
        modifiedCalls = 0;
    }
    // Unregisters itself so that the global document pointer does not outlive the spy.
    ~DocumentSpy() override { SetPerformanceDocument(nullptr); }
    bool IsModified() const override { return modified; }
    void SetModifiedFlag(bool m) override
    {
        modified = m;
        ++modifiedCalls;
    }
    bool modified = false;
    int modifiedCalls = 0;
};

class BeepHost : public CMidiMixHost {
public:
    void RoutingChanged(int port, int strip) override { routed.push_back({port, strip}); }
    void Beep() override { ++beeps; }
    std::vector<std::pair<int, int>> routed;
    int beeps = 0;
};

// Records what a page paints.
class RecordingPainter : public CPagePainter {
public:
    // Fields that a kind of operation does not use keep neutral values, such as -1 for the bitmap
    // of a text, so a search by bitmap number does not match texts or lines.
    struct Op {
        char kind;  // 'T' tile, 'B' bitmap, 'L' line, 'X' text
        int bitmap = -1;
        int srcX = 0, srcY = 0;
        Rect rect;
        std::string text;
        int font = -1;
        std::uint32_t rgb = 0;
        unsigned flags = 0;
    };
    std::vector<Op> ops;
    void TileBitmap(int bitmap, const Rect& area) override { ops.push_back({'T', bitmap, 0, 0, area, {}, -1, 0, 0}); }
    void DrawBitmap(int bitmap, int sx, int sy, const Rect& dest) override { ops.push_back({'B', bitmap, sx, sy, dest, {}, -1, 0, 0}); }
    void VerticalLine(int x, int top, int bottom, std::uint32_t rgb) override
    {
        // A line is stored as a rectangle one pixel wide, which lets it be compared like the other
        // operations.
        ops.push_back({'L', -1, 0, 0, {x, top, x + 1, bottom}, {}, -1, rgb, 0});
    }
    void DrawText(const Rect& box, const std::string& text, int font, std::uint32_t rgb, unsigned flags) override
    {
        ops.push_back({'X', -1, 0, 0, box, text, font, rgb, flags});
    }
    // Returns the texts whose whole box lies inside the area, shared edges included, in the order
    // they were painted. A label's first line therefore comes before its second.
    std::vector<Op> Texts(const Rect& within) const
    {
        std::vector<Op> out;
        for (const Op& o : ops)
            if (o.kind == 'X' && o.rect.left >= within.left && o.rect.right <= within.right && o.rect.top >= within.top &&
                o.rect.bottom <= within.bottom)
                out.push_back(o);
        return out;
    }
};

// The same number gives the same GUID every time, which lets a test file a new label record under
// an instrument it set up earlier: MakeGuid(1) has 0x1001 in Data1 and 1 in its last byte.
inline GUID MakeGuid(int n)
{
    GUID g{};
    g.Data1 = static_cast<std::uint32_t>(0x1000 + n);
    g.Data4[7] = static_cast<std::uint8_t>(n);
    return g;
}

}  // namespace orbi::host::midimix::testing
