// The editor's one way into the engine: a hardware object (TLXHWDll) built with the install
// directory and the editor's MIDI port driver, its engine connection (KXCTL32's CKx with its
// four ports and loaded-instrument list) and the editor interface (CKXTool, opened while the
// façade lives). It implements the document's engine seam.
//
// Every binding it makes remembers the engine record's handle, the instrument's GUID and the
// canonical path of its file; BindingHolds checks all three against the engine's list, so a
// command writes into engine memory only through a binding whose instrument is still the one
// it was made with. All calls on the editor's user-interface thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "editor/document/doc_seams.h"

class CTLXHardware;
class CKx;
class CKXTool;
class CInstr;
class CLoadedInstruments;
namespace orbi::kx {
struct tagParameters;
}

namespace orbiedit {

inline constexpr char kEditorPortDriver[] = "Corvane MidiOut: Port 1";
// A request that needs the server asks first whether it answers, waiting this long at most
// for a server that is stopped; one that runs but is slow to answer (a loaded machine) is
// waited for up to kServerSlowMs.
inline constexpr int kServerAnswerMs = 500;
inline constexpr int kServerSlowMs = 10000;

class ServerProbe;

// A download's request runs on a thread of its own; the caller's thread waits for it through
// the waiter installed here (a window keeps answering meanwhile), else blocked. `done` tells
// when the request has ended; the waiter returns only then. Returns the previous waiter.
using RequestWaiter = std::function<void(const std::function<bool()>& done)>;
RequestWaiter SetRequestWaiter(RequestWaiter waiter);
// A download the server did not take because its process was stopped is sent again once it
// goes on, for this long at most; then it fails as not answered (kServerSilent) and the load
// it is part of goes no further, so a whole load waits this long at most.
inline constexpr int kStoppedServerWaitMs = 60000;

// HKCU "Software\Corvane\OrbiStudio\Settings" InstallDirectory; "" when not set.
std::string InstallDirectory();

class EngineFacade final : public IDocEngine {
public:
    // Takes a hardware object whose engine connection is bound.
    explicit EngineFacade(std::unique_ptr<CTLXHardware> hardware);
    ~EngineFacade() override;
    EngineFacade(const EngineFacade&) = delete;
    EngineFacade& operator=(const EngineFacade&) = delete;

    CTLXHardware* Hardware() const { return m_hardware.get(); }
    CKx* Kx() const { return m_kx; }
    CKXTool* Tool() const { return m_tool.get(); }
    // The engine this façade bound to is still up (its server has not gone, and no other
    // engine took its place); cheap, and never waits for the server.
    bool EngineLive() const;

    bool InstrumentOnChannel(int port, int channel, EngineChannelInstrument& out) override;
    bool ChannelBankPatch(int port, int channel, int& bank, int& patch) override;
    void BlockInstrument(int port, int channel, bool block) override;
    bool DownloadInstrument(int port, const std::string& path, int channel, int index) override;
    std::string DownloadError() override { return m_downloadError; }
    void UnloadFile(const std::string& path) override;
    bool HasConnection() override { return true; }
    bool HasPort(int port) override;
    bool StartMidiLoop(std::string& error) override;
    bool FindLoaded(const GUID& guid, const std::string& path, int& bank, int& patch) override;
    int ChannelBank(int port, int channel) override;
    bool SetChannelBank(int port, int channel, int bank) override;
    bool ProgramChange(int port, int channel, int program) override;
    bool BindInstrument(CVoxInstrument& instrument, const std::string& path) override;
    bool BindInstruments(const std::vector<CVoxInstrument*>& instruments, const std::string& path,
                         const std::function<bool()>& goOn) override;
    bool BindingHolds(const CVoxInstrument& instrument) override;
    void ForgetBinding(const CVoxInstrument& instrument) override;
    bool ChangeWaveLink(const CVoxInstrument& instrument, orbi::kx::tagRegion* region, int wave) override;
    void FreeLoadedInstrument(const GUID& guid, const std::string& path) override;
    bool IsMidiLoopRunning() override;
    bool HoldsInstrumentAt(int bank, int patch) override;
    bool WriteGlobalParameters(const GUID& guid, const std::string& path,
                               const std::array<std::uint8_t, 12>& bytes) override;
    // The server is asked from another thread, waited for at most kServerAnswerMs when its
    // process is stopped, kServerSlowMs when it runs. While a try waits unanswered, false at once.
    bool Answers() override;
    // On a thread of its own, waited for through the installed waiter; at once when already on one.
    void RunRequests(const std::function<void()>& work) override;
    // Waits for a stopped server for kStoppedServerWaitMs at most.
    bool RunRequest(const std::function<bool()>& request) override;
    // Loop writes of bound cells made while the server did not answer wait, and so do the
    // engine views of bindings forgotten while it was stopped; written and let go once it
    // answers (WriteWaiting asks it).
    bool WritesWaiting() const;
    void WriteWaiting();

private:
    struct Binding {
        DWORD handle = 0;
        int bank = -1, patch = -1;  // where the engine held it when bound
        GUID guid{};
        std::string path;
        std::unique_ptr<CInstr> view;
    };
    class LoopRegions;
    // An engine copy found for an instrument's binding: its record and, cell by cell (region
    // index, cell index), the engine region and its parameters.
    struct FoundCell {
        int region, cell;
        orbi::kx::tagRegion* engineRegion;
        orbi::kx::tagParameters* parameters;
    };
    struct FoundCopy {
        DWORD handle = 0;
        int bank = 0, patch = 0;
        std::unique_ptr<CInstr> view;
        std::vector<FoundCell> cells;
    };
    // Asks the engine for the copy (requests only: on any thread); sets nothing.
    bool FindCopy(const CVoxInstrument& instrument, const std::string& path, FoundCopy& found);
    // Binds the instrument's cells to a copy found (on the window's thread).
    void TakeCopy(CVoxInstrument& instrument, const std::string& path, FoundCopy&& found);
    // On the calling thread: `request` unless the server's process is stopped; one that failed
    // while it was stopped is made again once it goes on, for kStoppedServerWaitMs at most. A
    // stop signal ends the wait.
    bool RequestWhenGoingOn(const std::function<bool()>& request);

    bool EnsureInterface();
    // The 12 bytes of instrument-wide parameters into an engine copy, field by field.
    static bool WriteGlobals(CInstr& view, const std::array<std::uint8_t, 12>& bytes);
    // The first loaded instrument with the GUID whose file is `path`: its handle (0 when
    // none), engine bank (drum flag removed) and patch.
    DWORD FindHandle(const GUID& guid, const std::string& path, int* bank, int* patch);

    std::string m_downloadError;
    void* m_block = nullptr;  // the engine's block as bound
    std::unique_ptr<CTLXHardware> m_hardware;
    CKx* m_kx = nullptr;
    std::unique_ptr<CKXTool> m_tool;
    std::unique_ptr<LoopRegions> m_loops;
    std::unique_ptr<ServerProbe> m_probe;
    std::map<const CVoxInstrument*, Binding> m_bindings;
    std::vector<std::unique_ptr<CInstr>> m_releaseLater;  // views of bindings forgotten while stopped
};

// The engine a main frame hands its documents: NoEngine until Set gives the real one (a
// server that was still starting serves now); every call goes to the engine of the moment.
class EngineSwitch final : public IDocEngine {
public:
    EngineSwitch() : m_engine(std::make_unique<NoEngine>()) {}
    void Set(std::unique_ptr<IDocEngine> engine) { m_engine = engine ? std::move(engine) : std::make_unique<NoEngine>(); }
    IDocEngine* Current() const { return m_engine.get(); }

    bool InstrumentOnChannel(int port, int channel, EngineChannelInstrument& out) override
    {
        return m_engine->InstrumentOnChannel(port, channel, out);
    }
    bool ChannelBankPatch(int port, int channel, int& bank, int& patch) override
    {
        return m_engine->ChannelBankPatch(port, channel, bank, patch);
    }
    void BlockInstrument(int port, int channel, bool block) override { m_engine->BlockInstrument(port, channel, block); }
    bool DownloadInstrument(int port, const std::string& path, int channel, int index) override
    {
        return m_engine->DownloadInstrument(port, path, channel, index);
    }
    std::string DownloadError() override { return m_engine->DownloadError(); }
    void UnloadFile(const std::string& path) override { m_engine->UnloadFile(path); }
    bool HasConnection() override { return m_engine->HasConnection(); }
    bool HasPort(int port) override { return m_engine->HasPort(port); }
    bool StartMidiLoop(std::string& error) override { return m_engine->StartMidiLoop(error); }
    bool FindLoaded(const GUID& guid, const std::string& path, int& bank, int& patch) override
    {
        return m_engine->FindLoaded(guid, path, bank, patch);
    }
    int ChannelBank(int port, int channel) override { return m_engine->ChannelBank(port, channel); }
    bool SetChannelBank(int port, int channel, int bank) override { return m_engine->SetChannelBank(port, channel, bank); }
    bool ProgramChange(int port, int channel, int program) override
    {
        return m_engine->ProgramChange(port, channel, program);
    }
    bool BindInstrument(CVoxInstrument& inst, const std::string& path) override
    {
        return m_engine->BindInstrument(inst, path);
    }
    bool BindingHolds(const CVoxInstrument& inst) override { return m_engine->BindingHolds(inst); }
    void ForgetBinding(const CVoxInstrument& inst) override { m_engine->ForgetBinding(inst); }
    bool ChangeWaveLink(const CVoxInstrument& inst, orbi::kx::tagRegion* region, int wave) override
    {
        return m_engine->ChangeWaveLink(inst, region, wave);
    }
    void FreeLoadedInstrument(const GUID& guid, const std::string& path) override
    {
        m_engine->FreeLoadedInstrument(guid, path);
    }
    bool IsMidiLoopRunning() override { return m_engine->IsMidiLoopRunning(); }
    bool HoldsInstrumentAt(int bank, int patch) override { return m_engine->HoldsInstrumentAt(bank, patch); }
    bool WriteGlobalParameters(const GUID& guid, const std::string& path, const std::array<std::uint8_t, 12>& bytes) override
    {
        return m_engine->WriteGlobalParameters(guid, path, bytes);
    }
    bool Answers() override { return m_engine->Answers(); }
    void RunRequests(const std::function<void()>& work) override { m_engine->RunRequests(work); }
    bool RunRequest(const std::function<bool()>& request) override { return m_engine->RunRequest(request); }
    bool BindInstruments(const std::vector<CVoxInstrument*>& instruments, const std::string& path,
                         const std::function<bool()>& goOn) override
    {
        return m_engine->BindInstruments(instruments, path, goOn);
    }

private:
    std::unique_ptr<IDocEngine> m_engine;
};

// A message server holds its lock (it may be starting); its engine is up. A program that
// links before the engine is up sees no engine for its life.
bool ServerRuns();
bool EngineServes();
// The server's process is stopped (SIGSTOP, a debugger): it answers nothing until it goes on.
bool ServerStopped();
// After the engine went away: maps the engine of the server that serves now, so a new
// façade binds to it (true when mapped). It waits for the server: ask the probe first.
bool AttachNewEngine();
// An engine factory is installed (SetEngineFactory): its engine stands in for a server's.
bool EngineStandIn();

// Whether the message server answers, asked on a thread of its own: a connection to the
// engine's device opened and closed again. A server that holds its requests (stopped, hung)
// holds no caller: a try waits there, and the caller looks at its state when it likes.
class ServerProbe {
public:
    enum class State { kIdle, kWaiting, kAnswered, kFailed };
    ServerProbe();
    ~ServerProbe();  // a try still waiting ends by itself
    ServerProbe(const ServerProbe&) = delete;
    ServerProbe& operator=(const ServerProbe&) = delete;
    // Starts a try unless one is waiting.
    void Start();
    State Poll() const;
    // Forgets the last answer (the next Poll is idle, or waiting while a try is).
    void Reset();

private:
    std::shared_ptr<std::atomic<int>> m_state;
};

// Which engine a main frame gets. The default builds the hardware object and answers the
// façade over it, or a NoEngine (every operation refused as with no engine) when there is no
// hardware object or no bound engine connection. Tests install their own; an empty factory
// restores the default. Returns the previous factory.
using EngineFactory = std::function<std::unique_ptr<IDocEngine>()>;
EngineFactory SetEngineFactory(EngineFactory factory);
std::unique_ptr<IDocEngine> CreateDocEngine();

}  // namespace orbiedit
