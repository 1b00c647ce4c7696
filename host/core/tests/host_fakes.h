// Doubles for the engine host's tests: an engine behind the load queue's seam with fault
// hooks, and windows (prompts, progress dialogs, main frame) that record what they are told.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/core/host_seams.h"
#include "host/core/load_queue.h"
#include "host/core/wave_lists.h"

namespace orbi::host::testing {

// Different n give different GUIDs: 2 gives Data1 0x1002 and a last byte of 2, with zero in
// between.
inline GUID TestGuid(std::uint8_t n)
{
    GUID g{};
    g.Data1 = 0x1000u + n;
    g.Data4[7] = n;
    return g;
}

// The engine: Orb files by path with their instruments, the loaded instruments, and every
// call the queue made. Downloads run on the worker; the hook runs first (it may throw, or
// make the test's user-interface thread do something and wait for it).
class FakeLoadEngine : public CLoadEngine {
public:
    struct Instrument {
        std::string name;
        GUID guid;
    };
    // The position in the vector is the instrument index that a load request names.
    std::map<std::string, std::vector<Instrument>> files;
    // Changed by the worker's downloads under m_lock, so while a batch runs it is to be read
    // through LoadedInstruments.
    std::vector<LoadedInstrumentInfo> loaded;
    // Counts every download begun, failed ones included: {1} makes the second one fail, whatever
    // its path.
    std::set<int> failing;                        // download numbers (from 0) that fail
    std::function<void(int number)> onDownload;   // before each download
    std::string errorText = "Error Code 1003: not found";
    UINT errorHelp = 15;

    // Recorded (read after the batch ended).
    std::vector<CInstrumentLoadRequest> downloads;
    std::vector<std::string> calls;  // "pc p c prog", "bank p c b", "ctl p c bits", "delete h"

    // Takes no lock, because DownloadInstrument calls it with m_lock held and the mutex is not
    // recursive. The files therefore have to be set up before a batch starts.
    bool ReadInstrument(const std::string& path, int index, std::string& name, GUID& guid) override
    {
        auto it = files.find(path);
        if (it == files.end() || index < 0 || index >= static_cast<int>(it->second.size()))
            return false;
        name = it->second[static_cast<std::size_t>(index)].name;
        guid = it->second[static_cast<std::size_t>(index)].guid;
        return true;
    }
    // Hands out a copy made under the lock, so the caller can walk through it while the worker
    // adds more.
    std::vector<LoadedInstrumentInfo> LoadedInstruments() override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return loaded;
    }
    // The call is recorded even when the handle is unknown. Returning right after the erase
    // matters, since the iterator is invalid from then on.
    bool DeleteInstrument(DWORD handle) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        calls.push_back("delete " + std::to_string(handle));
        for (auto it = loaded.begin(); it != loaded.end(); ++it)
            if (it->handle == handle) {
                loaded.erase(it);
                return true;
            }
        return false;
    }
    bool DownloadInstrument(const CInstrumentLoadRequest& r) override
    {
        // The number is taken and the hook run before the lock. A hook that waits for another
        // thread would otherwise deadlock as soon as that thread called this engine.
        const int number = m_started++;
        if (onDownload)
            onDownload(number);
        std::lock_guard<std::mutex> hold(m_lock);
        // Recorded before the failure is decided, so downloads lists the failed requests as well.
        downloads.push_back(r);
        if (failing.count(number))
            return false;
        LoadedInstrumentInfo li;
        // The handle tells which download made it: number 2 gets 0x102. Failed downloads use up
        // their number too, so handles may have gaps.
        li.handle = 0x100 + static_cast<DWORD>(number);
        li.path = r.path;
        std::string name;
        // The result is ignored on purpose of the flow here: a path missing from files gives an
        // entry without a GUID from there, but the download still succeeds.
        ReadInstrument(r.path, r.instrument, name, li.guid);
        // A negative program leaves the choice to the engine, which here answers 10 plus the
        // number, so download 2 lands on program 12.
        li.program = r.program >= 0 ? r.program : 10 + number;
        loaded.push_back(li);
        return true;
    }
    bool SetChannelBank(int port, int channel, DWORD bank) override
    {
        return Record("bank " + Three(port, channel, static_cast<int>(bank)));
    }
    bool SetChannelControl(int port, int channel, DWORD bits, bool set) override
    {
        // Clearing is marked at the end of the entry, as in "ctl 0 3 1 clear".
        return Record("ctl " + Three(port, channel, static_cast<int>(bits)) + (set ? "" : " clear"));
    }
    bool ProgramChange(int port, int channel, int program) override { return Record("pc " + Three(port, channel, program)); }
    std::string GetErrorText(UINT* helpId) override
    {
        if (helpId)
            *helpId = errorHelp;
        return errorText;
    }
    // Counts downloads begun, not finished, and may be read from another thread while one is held
    // up in the hook.
    int Started() const { return m_started.load(); }

private:
    static std::string Three(int a, int b, int c)
    {
        return std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
    }
    // Answers true for every channel call, so this double cannot make a bank, control or program
    // change fail.
    bool Record(std::string call)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        calls.push_back(std::move(call));
        return true;
    }
    std::mutex m_lock;
    // Atomic because it is raised and read without m_lock.
    std::atomic<int> m_started{0};
};

// Windows that record, in the order the user-interface thread served them.
class RecordingWindows : public CPromptSeam, public CLoadProgressSink, public CHostFrame {
public:
    std::vector<std::string> events;
    std::vector<HostPrompt> prompts;
    std::vector<std::pair<std::string, std::vector<std::string>>> programs;
    // Empty at first, so WindowExists denies every window until the test enters its handle.
    std::set<HWND> windows;  // windows that exist
    // What each prompt returns; a test sets another button's id here to play a user who declines.
    int answer = IDOK;

    int Ask(const HostPrompt& p) override
    {
        prompts.push_back(p);
        events.push_back("prompt " + std::to_string(p.stringId));
        return answer;
    }
    void Open(int dialog) override { events.push_back("open " + std::to_string(dialog)); }
    void Close() override { events.push_back("close"); }
    void SetText(int control, const std::string& text) override
    {
        events.push_back("text " + std::to_string(control) + " " + text);
    }
    void SetRange(int bar, int low, int high) override
    {
        events.push_back("range " + std::to_string(bar) + " " + std::to_string(low) + " " + std::to_string(high));
    }
    void SetPosition(int bar, int position) override
    {
        events.push_back("pos " + std::to_string(bar) + " " + std::to_string(position));
    }
    void EnableCancel(bool enable) override { events.push_back(enable ? "cancel on" : "cancel off"); }
    void SendToBack() override { events.push_back("to back"); }

    void PauseMeters() override { events.push_back("pause meters"); }
    void ResumeMeters() override { events.push_back("resume meters"); }
    void EnableMainWindow(bool enable) override { events.push_back(enable ? "main on" : "main off"); }
    // Answers from the set alone, so a test can make a window vanish by erasing its handle.
    bool WindowExists(HWND w) override { return windows.count(w) != 0; }
    void SendCommand(HWND w, UINT command) override
    {
        events.push_back("command " + std::to_string(w) + " " + std::to_string(command));
    }
    // Tests look for the exact text, such as "panels 1 -1 +status". The suffix appears only when
    // the status pane is included, and a change of format breaks those comparisons.
    void NotifyPanels(UINT code, long argument, bool statusPane) override
    {
        events.push_back("panels " + std::to_string(code) + " " + std::to_string(argument) +
                         (statusPane ? " +status" : ""));
    }
    // Starts nothing and reports success. The call goes into programs and not into events, so its
    // place among the other events is not known.
    bool RunProgram(const std::string& program, const std::vector<std::string>& args) override
    {
        programs.emplace_back(program, args);
        return true;
    }

    // One object serves as prompt, progress and frame. The seams do not own it, so it has to
    // outlive the host that gets them.
    HostSeams Seams(std::shared_ptr<CUiCalls> ui)
    {
        HostSeams s;
        s.prompt = this;
        s.progress = this;
        s.frame = this;
        s.ui = std::move(ui);
        return s;
    }
    // Counts whole entries that match exactly, not parts of them.
    int Count(const std::string& event) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e == event;
        return n;
    }
    // Position of the first event (events.size() when absent).
    std::size_t IndexOf(const std::string& event) const
    {
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i] == event)
                return i;
        // Being past the end, this makes a check that one event comes before another succeed when
        // the later one never happened. Such tests should also check that it is there.
        return events.size();
    }
};

// The engine behind the wave list: keys it refuses, and what it was asked.
class FakeWaveEngine : public CWaveEngine {
public:
    // Looked up only after the request was recorded, so a refused key still appears in downloads.
    std::set<int> refusedKeys;
    std::vector<std::pair<std::string, int>> downloads;
    int created = 0;
    int freed = 0;

    orbi::kx::tagKXWave* CreateWaveInstrument() override
    {
        ++created;
        // The address of a small buffer that only stands for an instrument and must not be read as
        // one. It is the same each time, so created tells a second instrument from the first, not
        // the pointer.
        return reinterpret_cast<orbi::kx::tagKXWave*>(&m_instrument);
    }
    bool DownloadWave(orbi::kx::tagKXWave* instrument, const std::string& path, int key) override
    {
        // A call without an instrument fails unrecorded, which sets it apart from a refused key.
        if (!instrument)
            return false;
        downloads.emplace_back(path, key);
        return refusedKeys.count(key) == 0;
    }
    // Only counts; the buffer belongs to this object and nothing is released.
    bool FreeWaveInstrument(orbi::kx::tagKXWave*) override
    {
        ++freed;
        return true;
    }

private:
    alignas(8) unsigned char m_instrument[8] = {};
};

}  // namespace orbi::host::testing
