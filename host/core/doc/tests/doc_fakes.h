// Doubles of the document's seams: an engine host whose load queue is real (over the load
// engine double), a performance file and a save dialog that record what they are asked.
#pragma once

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/core/doc/main_doc.h"
#include "host/core/tests/host_fakes.h"

namespace orbi::host::testing {

// Logs what the document asks of the engine as text lines in calls, in order, so that a test can
// compare a whole sequence. Requests also go into a real CInstrumentLoadQueue built over the load
// double. Members are destroyed in reverse order of declaration, so the queue goes before the
// load, windows and ui it was built from; keep it declared after them.
class FakeDocEngine : public CDocEngine {
public:
    FakeDocEngine()
    {
        ui = std::make_shared<CUiCalls>();
        queue = std::make_unique<CInstrumentLoadQueue>(load, windows.Seams(ui));
    }
    FakeLoadEngine load;
    RecordingWindows windows;
    std::shared_ptr<CUiCalls> ui;
    std::unique_ptr<CInstrumentLoadQueue> queue;
    // Holds only what a test puts in: queueing an instrument does not make its channel busy.
    std::set<std::pair<int, int>> busy;  // (port, channel)
    std::vector<std::string> calls;

    CInstrumentLoadQueue* GetLoadQueue() override { return queue.get(); }
    bool ReadInstrument(const std::string& path, int index, std::string& name, GUID& guid) override
    {
        return load.ReadInstrument(path, index, name, guid);
    }
    bool ProgramChange(int port, int channel, int program) override
    {
        calls.push_back("pc " + Three(port, channel, program));
        return true;
    }
    bool IsChannelFree(int port, int channel) override { return busy.count({port, channel}) == 0; }
    void QueueInstrumentLoad(const std::string& path, int instrument, int channel, int port, int bank,
                             int program) override
    {
        // Logged as path, instrument, channel, port, bank, program: the channel comes before the
        // port here, the reverse of the pc, bank and ctl lines.
        calls.push_back("queue " + path + " " + std::to_string(instrument) + " " + Three(channel, port, bank) + " " +
                        std::to_string(program));
        queue->AddRequest(path, instrument, channel, port, bank, program);
    }
    void StartInstrumentLoads(bool optionFlag, bool freeOthers, const std::string& title, HWND) override
    {
        // Only logs the two flags and the title, as in "start 11 Song.MID". The queue is not
        // started, so its requests can still be read through QueuedRequests afterwards.
        calls.push_back(std::string("start ") + (optionFlag ? "1" : "0") + (freeOthers ? "1" : "0") + " " + title);
    }
    bool SetChannelBank(int port, int channel, DWORD bank) override
    {
        calls.push_back("bank " + Three(port, channel, static_cast<int>(bank)));
        return true;
    }
    bool SetChannelControl(int port, int channel, DWORD bits, bool set) override
    {
        calls.push_back("ctl " + Three(port, channel, static_cast<int>(bits)) + (set ? " 1" : " 0"));
        return true;
    }
    int Count(const std::string& prefix) const
    {
        int n = 0;
        // Searching backwards from position 0 can match only at the line's start; the comparison
        // then adds 0 or 1.
        for (const auto& c : calls)
            n += c.rfind(prefix, 0) == 0;
        return n;
    }

private:
    static std::string Three(int a, int b, int c)
    {
        return std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
    }
};

// Saves write a small file (or fail, leaving the target alone); loads succeed for files
// that exist.
class FakePerformanceStore : public CPerformanceStore {
public:
    bool failSaves = false;
    std::vector<std::string> loads, saves;
    std::string becomes;  // the document's name after a load, when set (a converted file)
    bool Load(const std::string& path, std::string* documentPath) override
    {
        loads.push_back(path);
        // The new name is handed out even when the file is missing and the load returns false.
        if (!becomes.empty() && documentPath)
            *documentPath = becomes;
        return std::ifstream(path).good();
    }
    bool Save(const std::string& path) override
    {
        // Logged before the failure check, so saves counts attempts, failed ones included.
        saves.push_back(path);
        if (failSaves)
            return false;
        std::ofstream(path) << "performance";
        return true;
    }
};

class FakeSaveDialog : public CSaveDialog {
public:
    std::string answer;  // empty: cancel
    std::vector<std::pair<std::string, std::string>> asked;  // (initial, directory)
    std::string AskSaveName(const std::string& initial, const std::string& directory) override
    {
        // Both arguments are kept even when the answer is a cancel, so tests can count the
        // questions.
        asked.emplace_back(initial, directory);
        return answer;
    }
};

}  // namespace orbi::host::testing
