// Plain-data stand-ins for what a performance file reads and writes: the engine side (loaded
// instruments, linkage, controller tables, mixer blob, fader labels, the load requests made),
// the windows' section providers, the sound database and the message boxes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "host/core/host_seams.h"
#include "host/core/perf/perf_engine.h"
#include "host/core/perf/perf_sections.h"
#include "host/core/wave_lists.h"

namespace orbi::host::perf::testing {

// One QueueInstrumentLoad request with its arguments in call order. The defaulted comparison
// covers every member, so a test can compare a whole list of requests, order and repeats included.
struct LoadCall {
    std::string path;
    int index, channel, port, bank, program;
    bool operator==(const LoadCall&) const = default;
};

class PlainEngine : public CPerfEngine {
public:
    bool present = true;
    int answers = -1;  // requests the engine still answers (-1: every one); then it has gone
    int target = -1;
    std::vector<PerfLoadedInstrument> loaded;
    std::map<std::string, std::vector<GUID>> files;  // instrument GUIDs of each file
    std::vector<LoadCall> loads;
    // Byte n belongs to port n and bit n of a byte stands for port n, so 1, 2, 4, 8 means that
    // each port is linked to itself alone.
    std::array<BYTE, 4> linkage{1, 2, 4, 8};
    std::array<std::vector<std::uint8_t>, 4> tables;  // empty: the port has none
    std::vector<std::tuple<int, int>> tableCalls;       // port, first channel
    std::vector<std::uint8_t> mixer;
    bool mixerRefuses = false;
    std::vector<PerfMixerEffect> effects;
    CFaderLabelList labels;
    bool hasLabels = true;

    bool IsPresent() const override { return present; }
    int TargetChannel() const override { return target; }
    bool LoadedInstruments(std::vector<PerfLoadedInstrument>& out) override
    {
        const bool answered = Answer();
        // A failed call empties the list instead of leaving it as it was; a caller that ignores
        // the result would take this for an engine with nothing loaded.
        out = answered ? loaded : std::vector<PerfLoadedInstrument>{};
        return answered;
    }
    bool Answering() override { return Answer(); }
    // The single countdown behind LoadedInstruments and Answering: with answers at 1 the first
    // call of either succeeds and the next fails. At -1 the counter is left alone, so it does not
    // run out.
    bool Answer()
    {
        if (answers == 0)
            return false;
        if (answers > 0)
            --answers;
        return true;
    }
    // Searches from the back, so a GUID listed twice gives its highest index. An unknown path and
    // an unknown GUID both give -1.
    int FindInstrumentInFile(const std::string& path, const GUID& guid) override
    {
        const auto it = files.find(path);
        if (it == files.end())
            return -1;
        for (int i = static_cast<int>(it->second.size()) - 1; i >= 0; --i)
            if (it->second[static_cast<std::size_t>(i)] == guid)
                return i;
        return -1;
    }
    void QueueInstrumentLoad(const std::string& path, int index, int channel, int port, int bank,
                             int program) override
    {
        loads.push_back({path, index, channel, port, bank, program});
    }
    bool GetPortLinkage(BYTE out[4]) override
    {
        if (!present)
            return false;
        std::memcpy(out, linkage.data(), 4);
        return true;
    }
    bool SetPortLinkage(const BYTE in[4]) override
    {
        if (!present)
            return false;
        std::memcpy(linkage.data(), in, 4);
        return true;
    }
    // A table of another length than 2048 bytes counts as absent and leaves out untouched. The
    // port is not range checked here, so it must be 0 to 3.
    bool GetControllerTable(int port, std::uint8_t out[2048]) override
    {
        const auto& t = tables[static_cast<std::size_t>(port)];
        if (t.size() != 2048)
            return false;
        std::memcpy(out, t.data(), 2048);
        return true;
    }
    // Stores the full 2048 bytes whatever the first channel is; the channel shift can be seen in
    // tableCalls alone, not in the stored table.
    bool SetControllerTable(int port, const std::uint8_t in[2048], int first) override
    {
        if (!present)
            return false;
        tables[static_cast<std::size_t>(port)].assign(in, in + 2048);
        tableCalls.emplace_back(port, first);
        return true;
    }
    // Works in two calls: a null buffer yields the needed size, then a buffer of at least that
    // size is filled. With 5000 bytes held, a size of 4999 fails and leaves both buffer and size
    // unchanged.
    bool GetMixerState(void* buffer, DWORD* size) override
    {
        if (!present || mixer.empty())
            return false;
        if (buffer) {
            if (*size < mixer.size())
                return false;
            std::memcpy(buffer, mixer.data(), mixer.size());
        }
        *size = static_cast<DWORD>(mixer.size());
        return true;
    }
    // Replaces the held blob as a whole; a refusal keeps the earlier one.
    bool SetMixerState(const void* blob, DWORD size) override
    {
        if (!present || mixerRefuses)
            return false;
        const auto* p = static_cast<const std::uint8_t*>(blob);
        mixer.assign(p, p + size);
        return true;
    }
    std::vector<PerfMixerEffect> MixerEffects() override { return effects; }
    // The list stays owned by this object; callers get a pointer into it, or null when the engine
    // is absent or has no labels.
    CFaderLabelList* FaderLabels() override { return present && hasLabels ? &labels : nullptr; }
};

class PlainMixers : public CPerfMidiMixers {
public:
    std::array<bool, 4> has{true, true, true, true};
    // Indexed by port, strip and slot. The braces give zeros, which would be valid rows, so the
    // constructor sets the whole array to -1 for unassigned.
    std::array<std::array<std::array<std::int32_t, 3>, 16>, 4> rows{};
    std::vector<int> notified;
    PlainMixers()
    {
        for (auto& p : rows)
            for (auto& s : p)
                s = {-1, -1, -1};
    }
    bool HasMidiMixer(int port) const override { return has[static_cast<std::size_t>(port)]; }
    std::int32_t GetAssignment(int port, int strip, MidiMixerSlot slot) const override
    {
        return rows[static_cast<std::size_t>(port)][static_cast<std::size_t>(strip)][static_cast<std::size_t>(slot)];
    }
    void SetAssignment(int port, int strip, MidiMixerSlot slot, std::int32_t row) override
    {
        rows[static_cast<std::size_t>(port)][static_cast<std::size_t>(strip)][static_cast<std::size_t>(slot)] = row;
    }
    // Keeps the port just for a full refresh. A notification with another code or argument is
    // ignored, so it shows in a test as a missing port.
    void OnPanelNotify(int port, UINT code, long argument) override
    {
        if (code == kPerfNotifyRefresh && argument == kPerfNotifyAll)
            notified.push_back(port);
    }
};

class PlainSurfaces : public CPerfControlSurfaces {
public:
    std::array<bool, 4> has{true, true, true, true};
    std::array<std::array<std::array<std::int32_t, 16>, 16>, 4> rows{};  // port, fader, channel
    std::vector<int> notified;
    // Starts with no row assigned, so a cell that a load leaves alone still reads -1 afterwards.
    PlainSurfaces()
    {
        for (auto& p : rows)
            for (auto& f : p)
                f.fill(-1);
    }
    bool HasControlSurface(int port) const override { return has[static_cast<std::size_t>(port)]; }
    std::int32_t GetUserRow(int port, int fader, int channel) const override
    {
        return rows[static_cast<std::size_t>(port)][static_cast<std::size_t>(fader)][static_cast<std::size_t>(channel)];
    }
    void SetUserRow(int port, int fader, int channel, std::int32_t row) override
    {
        rows[static_cast<std::size_t>(port)][static_cast<std::size_t>(fader)][static_cast<std::size_t>(channel)] = row;
    }
    void OnPanelNotify(int port, UINT code, long argument) override
    {
        if (code == kPerfNotifyRefresh && argument == kPerfNotifyAll)
            notified.push_back(port);
    }
};

class PlainLabels : public CPerfInputLabels {
public:
    bool page = true;
    std::vector<PerfInputLabel> labels = std::vector<PerfInputLabel>(8, PerfInputLabel{});
    // Set by SetLabel and reset by ClearLabel, not by writing to labels directly. This tells a
    // strip that was given a label from one that merely holds text.
    std::vector<bool> flags = std::vector<bool>(8, false);
    int notified = 0;
    bool HasInputPage() const override { return page; }
    int GetStripCount() const override { return static_cast<int>(labels.size()); }
    PerfInputLabel GetLabel(int strip) const override { return labels[static_cast<std::size_t>(strip)]; }
    void SetLabel(int strip, const PerfInputLabel& label) override
    {
        labels[static_cast<std::size_t>(strip)] = label;
        flags[static_cast<std::size_t>(strip)] = true;
    }
    void ClearLabel(int strip) override
    {
        labels[static_cast<std::size_t>(strip)] = PerfInputLabel{};
        flags[static_cast<std::size_t>(strip)] = false;
    }
    void OnPanelNotify(UINT code, long argument) override
    {
        if (code == kPerfNotifyRefresh && argument == kPerfNotifyAll)
            ++notified;
    }
};

class PlainPanels : public CPerfPanels {
public:
    // Unfiltered and in order of arrival, so tests can check the sequence of panel notifications
    // as well as their arguments.
    std::vector<std::tuple<PerfPanel, UINT, long>> notes;
    void OnPanelNotify(PerfPanel panel, UINT code, long argument) override { notes.emplace_back(panel, code, argument); }
};

class PlainEditors : public CPerfEffectEditors {
public:
    std::vector<int> refreshed;
    // Notes the effect id and ignores the plug-in pointer, so null plug-ins will do in the tests.
    void RefreshAutomation(int effectId, CEffectsPlugin*) override { refreshed.push_back(effectId); }
};

class PlainDatabase : public CPerfSoundDatabase {
public:
    bool running = true;
    // Keyed by GuidToString text; a test must build its keys with the same function or the lookup
    // misses.
    std::map<std::string, int> indexes;  // GUID text -> index
    std::map<std::string, std::string> paths;  // GUID text -> path
    std::vector<std::string> added;
    // The lookups and AddFile below do not check this flag; it is up to the caller to ask first.
    bool IsRunning() const override { return running; }
    int GetInstrumentIndex(const GUID& g) override
    {
        const auto it = indexes.find(GuidToString(g));
        return it == indexes.end() ? -1 : it->second;
    }
    bool AddFile(const std::string& path) override
    {
        added.push_back(path);
        return true;
    }
    std::string GetRecordPath(const GUID& g) override
    {
        const auto it = paths.find(GuidToString(g));
        return it == paths.end() ? std::string() : it->second;
    }
};

class RecordingPrompts : public CPromptSeam {
public:
    std::vector<HostPrompt> asked;
    // Given to each question until a test changes it, so a run with several prompts gets the same
    // reply to all of them.
    int answer = IDOK;
    int Ask(const HostPrompt& p) override
    {
        asked.push_back(p);
        return answer;
    }
};

// Everything a performance touches, with all windows present.
struct PlainProgram {
    PlainEngine engine;
    PlainMixers mixers;
    PlainSurfaces surfaces;
    PlainLabels labels;
    PlainPanels panels;
    PlainEditors editors;
    PlainDatabase database;
    RecordingPrompts prompts;
    bool withDatabase = false;

    // The result points into this object, which therefore has to outlive it. withDatabase is read
    // at the time of the call, so a later change needs a new set of providers; without it the
    // database pointer is null.
    PerfProviders Providers()
    {
        return {&mixers, &surfaces, &labels, &panels, &editors, withDatabase ? &database : nullptr};
    }
};

}  // namespace orbi::host::perf::testing
