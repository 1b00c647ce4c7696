// Doubles for the pages' tests: an engine host that records the calls the pages make (with a
// real loaded-wave list over a single-wave engine double), a page view, a keyboard, message
// boxes with scripted answers, a capture object and the capture window's desktop.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/core/host_seams.h"
#include "host/core/wave_lists.h"
#include "host/ports/pages/capture_logic.h"
#include "host/ports/pages/dwave_builder.h"
#include "host/ports/pages/dwave_page.h"
#include "host/ports/pages/pages_engine.h"

namespace orbi::host::pages::testing {

// Fills only Data1, so Guid(1) is 0x2001 followed by zeros; two different arguments give two
// different GUIDs.
inline GUID Guid(std::uint8_t n)
{
    GUID g{};
    g.Data1 = 0x2000u + n;
    return g;
}

// The single-wave instrument: downloads of paths in `failing` fail.
class FakeWaveEngine : public CWaveEngine {
public:
    // Matched against the exact string passed to DownloadWave, so a test must enter the path in
    // the same spelling the list will use.
    std::set<std::string> failing;
    std::vector<std::string> calls;
    orbi::kx::tagKXWave* CreateWaveInstrument() override
    {
        calls.push_back("create");
        // The address of m_dummy serves as a non-null handle that this double does not read
        // through. Repeated creates return the same pointer, so tests have to tell waves apart by
        // the recorded path and key.
        return reinterpret_cast<orbi::kx::tagKXWave*>(&m_dummy);
    }
    bool DownloadWave(orbi::kx::tagKXWave*, const std::string& path, int key) override
    {
        // Recorded before the outcome is decided, so a refused download also appears in `calls`.
        calls.push_back("download " + path + " " + std::to_string(key));
        return failing.count(path) == 0;
    }
    bool FreeWaveInstrument(orbi::kx::tagKXWave*) override
    {
        calls.push_back("free");
        return true;
    }

private:
    int m_dummy = 0;
};

class FakePagesEngine : public CPagesEngine {
public:
    std::vector<PagesInstrument> loaded;
    // Channels count as free unless entered here. The bank and program calls below do not add
    // entries, so a test that needs a channel taken has to insert the pair itself.
    std::set<std::pair<int, int>> busy;  // (port, channel) not free
    FakeWaveEngine waveEngine;
    // Members are constructed in declaration order, so `waveEngine` has to stay above this line;
    // otherwise the list would be handed an engine that does not exist yet.
    CLoadedWaveList waves{waveEngine};
    CFaderLabelList faders;
    BYTE monitor[128] = {};
    bool synthFilters = true;
    std::uint32_t rate = 44100;
    std::vector<std::string> calls;

    std::vector<PagesInstrument> LoadedInstruments() override { return loaded; }
    // The list's stamp: each instrument's handle and attachments (empty: none given).
    bool stamped = false;
    // Rebuilt from `loaded` on each call, so a test that adds, removes or reattaches an instrument
    // changes the stamp without further work. Each instrument contributes its handle followed by
    // its kPorts channel masks; handle 7 with no attachments gives 7 and then kPorts zeros. While
    // `stamped` is false the result is empty even with instruments loaded.
    std::vector<DWORD> LoadedListStamp() override
    {
        std::vector<DWORD> stamp;
        if (stamped)
            for (const PagesInstrument& i : loaded) {
                stamp.push_back(i.handle);
                stamp.insert(stamp.end(), std::begin(i.channels), std::end(i.channels));
            }
        return stamp;
    }
    bool IsChannelFree(int port, int channel) override { return busy.count({port, channel}) == 0; }
    // Reports success without touching `loaded`, so the stored bank of an instrument stays as the
    // test set it. Port 0, channel 3, bank 2 is recorded as "bank 0 3 2".
    bool SetChannelBank(int port, int channel, DWORD bank) override
    {
        calls.push_back("bank " + Three(port, channel, static_cast<long>(bank)));
        return true;
    }
    bool ProgramChange(int port, int channel, int program) override
    {
        calls.push_back("pc " + Three(port, channel, program));
        return true;
    }
    // Removes the first instrument with this handle and returns at once, because erase invalidates
    // the iterator the loop would go on to advance. An unknown handle is still recorded but gives
    // false.
    bool DeleteInstrument(DWORD handle) override
    {
        calls.push_back("delete " + std::to_string(handle));
        for (auto it = loaded.begin(); it != loaded.end(); ++it)
            if (it->handle == handle) {
                loaded.erase(it);
                return true;
            }
        return false;
    }
    // Bit 0 of the mask empties the list: Reset(3) clears `loaded`, while Reset(2) is only
    // recorded.
    bool Reset(DWORD mask) override
    {
        calls.push_back("reset " + std::to_string(mask));
        if (mask & 1)
            loaded.clear();
        return true;
    }
    // The record puts channel before port, the reverse of the "bank" and "pc" entries: path
    // "/a.orb", instrument 1, channel 2, port 0, bank 3, program 4 gives "queue /a.orb 1 2 0 3 4".
    // Nothing is added to `loaded`, here or in StartInstrumentLoads, so a test that wants the load
    // to have happened must add the instrument itself.
    void QueueInstrumentLoad(const std::string& path, int instrument, int channel, int port, int bank,
                             int program) override
    {
        calls.push_back("queue " + path + " " + std::to_string(instrument) + " " + Three(channel, port, bank) + " " +
                        std::to_string(program));
    }
    void StartInstrumentLoads() override { calls.push_back("start"); }
    CLoadedWaveList* LoadedWaves() override { return &waves; }
    CFaderLabelList* FaderLabels() override { return &faders; }
    const BYTE* NoteOnMonitor() override { return monitor; }
    bool IsUsingSynthFilters() override { return synthFilters; }
    // Keeps the new state as well as recording it, so a following IsUsingSynthFilters answers as a
    // page expects after a toggle.
    void UseSynthFilters(bool on) override
    {
        calls.push_back(std::string("filters ") + (on ? "on" : "off"));
        synthFilters = on;
    }
    std::uint32_t OutputRate() override { return rate; }

    static std::string Three(long a, long b, long c)
    {
        return std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
    }
};

// The path is derived from the name: "Piano" becomes "/sounds/Piano.orb". Instruments made without
// a GUID all share Guid(1), so tests that depend on identity must pass their own.
inline PagesInstrument Instrument(DWORD handle, const std::string& name, long bank, long program,
                                  std::array<DWORD, kPorts> channels = {}, GUID guid = Guid(1))
{
    PagesInstrument i;
    i.handle = handle;
    i.name = name;
    i.path = "/sounds/" + name + ".orb";
    i.bank = bank;
    i.program = program;
    i.channels = channels;
    i.guid = guid;
    return i;
}

// The fill calls are only recorded. Row counts and selections are plain fields that do not follow
// the fills or SelectLoadedRow, so a test sets them to match the state it wants the logic to see.
class FakeDWaveView : public CDWaveView {
public:
    std::vector<int> paletteSelection, loadedSelection;
    int paletteRows = 0, loadedRows = 0;
    std::vector<std::string> events;
    void FillPaletteList() override { events.push_back("fill palette"); }
    void FillLoadedList() override { events.push_back("fill loaded"); }
    std::vector<int> SelectedPaletteRows() override { return paletteSelection; }
    std::vector<int> SelectedLoadedRows() override { return loadedSelection; }
    int PaletteRowCount() override { return paletteRows; }
    int LoadedRowCount() override { return loadedRows; }
    void SelectLoadedRow(int row) override { events.push_back("select " + std::to_string(row)); }
    void InvalidateButton(int button) override { events.push_back("button " + std::to_string(button)); }
    void RepaintNow() override { events.push_back("repaint"); }
    // Left out of `events`, so the recorded sequence holds no cursor changes.
    void SetWaitCursor(bool) override {}
    // Counts whole-string matches by adding each comparison as 0 or 1; "button 3" is not counted
    // when asking for "button".
    int Count(const std::string& e) const
    {
        int n = 0;
        for (const auto& x : events)
            n += x == e;
        return n;
    }
};

class FakeKeyboard : public CDWaveKeyboard {
public:
    int startPoint = 0;
    std::vector<std::string> told;
    int GetWaveStartPoint() override { return startPoint; }
    void Notify(int code, long argument) override
    {
        told.push_back(std::to_string(code) + " " + std::to_string(argument));
    }
};

// Message boxes: records each, answers from the script (else the default button).
class ScriptedPrompts : public CPromptSeam {
public:
    std::deque<int> answers;
    std::vector<HostPrompt> shown;
    // The low four bits of a message box style select its button set, and icon flags lie above
    // them. MB_YESNO with a question icon is 0x24, which masks to 4 and so yields IDNO when the
    // script is empty. Scripted answers are used up in order, one per box.
    int Ask(const HostPrompt& p) override
    {
        shown.push_back(p);
        if (answers.empty())
            return (p.style & 0xF) == MB_YESNO ? IDNO : IDOK;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    bool Showed(UINT id) const
    {
        for (const auto& p : shown)
            if (p.stringId == id)
                return true;
        return false;
    }
};

// The three calls share one list, so a test can check their order as well as their number.
class FakeDatabase : public CPagesDatabase {
public:
    std::vector<std::string> calls;
    void AddFile(const std::string& path) override { calls.push_back("add " + path); }
    void RemoveFile(const std::string& path) override { calls.push_back("remove " + path); }
    void ReselectLoaderItem() override { calls.push_back("reselect"); }
};

// The capture object: a status, a last error set by the call named in `failOn`, a count.
class FakeCapture : public CCaptureDevice {
public:
    int status = kCaptIdle;
    int lastError = 0;
    std::map<std::string, int> failOn;  // call -> error it sets
    DWORD captured = 0;
    DWORD lost = 0;
    DWORD startError = 0;  // the system error behind kCaptNotStarted
    std::vector<std::string> calls;
    tagCaptConfig configured{};
    int GetStatus() override { return status; }
    // The configuration is kept even when it is refused, so a test can inspect what was asked for.
    // The budget comparison is made in 64 bits, so doubling the ring size cannot wrap; a ringBytes
    // of 65537 needs at least 131072 bytes. An entry for "configure" in `failOn` replaces the
    // result of either branch.
    bool Configure(const tagCaptConfig& c) override
    {
        calls.push_back("configure");
        configured = c;
        // As the real object: a budget below twice the ring is refused.
        if (std::uint64_t{c.maxBytes} < 2ull * (c.ringBytes - 1))
            return Fail("configure", kCaptTooFewBytes);
        return Fail("configure", 0);
    }
    // The status changes only on success, and which state follows depends on the last Configure.
    // Without one, `configured` is all zero and the capture goes straight to kCaptFlowing.
    bool Start() override
    {
        calls.push_back("start");
        if (!Fail("start", 0))
            return false;
        // Armed for MIDI start, or recording at once.
        status = configured.waitForMidi ? kCaptWaitingForMidi : kCaptFlowing;
        return true;
    }
    bool Stop() override
    {
        calls.push_back("stop");
        status = kCaptIdle;
        return true;
    }
    bool Reset() override
    {
        calls.push_back("reset");
        return true;
    }
    int GetLastError() override { return lastError; }
    // The system error is reported only while the last error is kCaptNotStarted, so a test has to
    // set both `failOn` and `startError` to see it.
    DWORD GetStartError() override { return lastError == kCaptNotStarted ? startError : 0; }
    DWORD GetNumBytesCaptured() override { return captured; }
    DWORD GetNumBytesLost() override { return lost; }

private:
    // Returns true when the call succeeded, that is, when the resulting error is 0. It overwrites
    // lastError each time, so a later successful Configure or Start clears an earlier failure;
    // Stop and Reset do not pass through here and leave it alone.
    bool Fail(const std::string& call, int otherwise)
    {
        auto it = failOn.find(call);
        lastError = it != failOn.end() ? it->second : otherwise;
        return lastError == 0;
    }
};

class FakeCaptureSystem : public CCaptureSystem {
public:
    std::deque<std::string> answers;  // chosen files; "" cancels
    unsigned kind = DRIVE_FIXED;
    // 2^30 kilobytes is 1 TiB, so disk space limits a test only if it lowers this.
    std::uint64_t freeKb = 1u << 30;
    struct Asked {
        std::string folder, proposed;
    };
    std::vector<Asked> asked;
    // The question is recorded before it is answered, so cancelled ones show up too. An empty
    // queue cancels and leaves `chosen` untouched; a queued "" also cancels but uses up its entry
    // and blanks `chosen`.
    bool AskSaveFile(const std::string&, const std::string&, const std::string& folder, const std::string& proposed,
                     std::string& chosen) override
    {
        asked.push_back({folder, proposed});
        if (answers.empty())
            return false;
        chosen = answers.front();
        answers.pop_front();
        return !chosen.empty();
    }
    unsigned DriveKind(const std::string&) override { return kind; }
    bool FreeKilobytes(const std::string&, std::uint64_t& kb) override
    {
        kb = freeKb;
        return true;
    }
};

}  // namespace orbi::host::pages::testing
