#include "editor/document/engine_facade.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "enginectl/kx_connection.h"
#include "enginectl/kx_tool.h"
#include "enginectl/kxctl_state.h"
#include "enginectl/loaded_instruments.h"
#include "enginectl/mport.h"
#include "hwlayer/tlxhw.h"
#include "instfile/vox.h"
#include "shared/kx_block.h"
#include "shared/kx_requests.h"
#include "shared/kx_results.h"
#include "enginelink/rivlink32.h"
#include "platform/devio/devio.h"
#include "platform/base/waits_end.h"
#include "platform/ipc/ipc.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"

namespace orbiedit {

namespace {

constexpr char kServerMutexName[] = "KXMsgpump32";  // held by the message server from its start
constexpr char kSettingsKey[] = "Software\\Corvane\\OrbiStudio\\Settings";
constexpr int kRegionRoom = 32;
constexpr long kBankNumberMask = 0x7FFFFFFF;

EngineFactory& Factory()
{
    static EngineFactory factory;
    return factory;
}

RequestWaiter& Waiter()
{
    static RequestWaiter waiter;
    return waiter;
}

// How often a download's thread looks whether a stopped server goes on.
constexpr int kServerStoppedLookMs = 50;

// Test fault: ORBI_FAULT_STOP_SERVER_IN_LOADED_CHECK set, the server is stopped (SIGSTOP) once,
// when it has answered and the engine's list is to be asked for a second GUID (the window's
// commands ask only for a document's first instrument; a load asks for each).
void StopServerAtSecondGuid(const GUID& guid)
{
    static const bool armed = std::getenv("ORBI_FAULT_STOP_SERVER_IN_LOADED_CHECK") != nullptr;
    static std::mutex lock;
    static std::optional<GUID> first;
    static bool fired = false;
    if (!armed)
        return;
    const std::lock_guard held(lock);
    if (fired || !first || *first == guid) {
        if (!first)
            first = guid;
        return;
    }
    fired = true;
    if (const auto server = orbi::ipc::MutexOwner(kServerMutexName); server > 0)
        ::kill(server, SIGSTOP);
}

// Test fault: ORBI_FAULT_STOP_SERVER_IN_LOAD_END set to "bank" or "link", the server is
// stopped (SIGSTOP) once as a load's last steps begin, after a download: once it has answered
// the first ask for a channel's bank and patch ("bank"), or at the second ask of the engine's
// list after it (the first instrument's link, when the channel was empty: "link").
enum class LoadEndStep { kDownloaded, kBank, kFind };
void StopServerInLoadEnd(LoadEndStep step)
{
    static const char* const armed = std::getenv("ORBI_FAULT_STOP_SERVER_IN_LOAD_END");
    static std::mutex lock;
    static bool downloaded = false, asked = false, fired = false;
    static int finds = 0;
    if (!armed)
        return;
    const std::lock_guard held(lock);
    if (step == LoadEndStep::kDownloaded)
        downloaded = true;
    if (fired || !downloaded || step == LoadEndStep::kDownloaded)
        return;
    if (step == LoadEndStep::kBank)
        asked = true;
    const bool now = std::string(armed) == "bank" ? step == LoadEndStep::kBank
                                                  : asked && step == LoadEndStep::kFind && ++finds == 2;
    if (!now)
        return;
    fired = true;
    if (const auto server = orbi::ipc::MutexOwner(kServerMutexName); server > 0)
        ::kill(server, SIGSTOP);
}

}  // namespace

std::string InstallDirectory() { return orbi::reg::ReadString(HKEY_CURRENT_USER, kSettingsKey, "InstallDirectory", ""); }

// The loops of bound cells' engine regions, through the control library's region wrapper.
// Reading and writing a loop are requests to the server: while it does not answer, a loop is
// answered from the last one seen and a write waits in `m_pending` until it answers.
class EngineFacade::LoopRegions final : public IVoxEngineRegions {
public:
    explicit LoopRegions(EngineFacade& facade) : m_facade(facade), m_previous(SetVoxEngineRegions(this)) {}
    ~LoopRegions() override { SetVoxEngineRegions(m_previous); }
    void GetLoopPoints(const orbi::kx::tagRegion* region, orbi::kx::tagKXLoop* loop) override
    {
        if (auto it = m_pending.find(region); it != m_pending.end()) {
            *loop = it->second;
            return;
        }
        if (!m_facade.Answers()) {
            if (auto it = m_seen.find(region); it != m_seen.end())
                *loop = it->second;
            return;
        }
        CKXRegion(const_cast<orbi::kx::tagRegion*>(region)).GetLoopPoints(loop);
        m_seen[region] = *loop;
    }
    void SetLoopPoints(const orbi::kx::tagRegion* region, const orbi::kx::tagKXLoop* loop) override
    {
        m_seen[region] = *loop;
        if (!m_facade.Answers()) {
            m_pending[region] = *loop;
            return;
        }
        m_pending.erase(region);
        orbi::kx::tagKXLoop copy = *loop;
        CKXRegion(const_cast<orbi::kx::tagRegion*>(region)).SetLoopPoints(&copy);
    }
    bool Pending() const { return !m_pending.empty(); }
    void WritePending()
    {
        if (m_pending.empty() || !m_facade.Answers())
            return;
        for (auto& [region, loop] : m_pending) {
            orbi::kx::tagKXLoop copy = loop;
            CKXRegion(const_cast<orbi::kx::tagRegion*>(region)).SetLoopPoints(&copy);
        }
        m_pending.clear();
    }
    // A new binding: the loops seen may be of regions the engine has since freed.
    void ForgetSeen() { m_seen.clear(); }

private:
    EngineFacade& m_facade;
    IVoxEngineRegions* m_previous;
    std::map<const orbi::kx::tagRegion*, orbi::kx::tagKXLoop> m_seen;
    std::map<const orbi::kx::tagRegion*, orbi::kx::tagKXLoop> m_pending;
};

EngineFacade::EngineFacade(std::unique_ptr<CTLXHardware> hardware)
    : m_hardware(std::move(hardware)), m_kx(m_hardware->GetKX()), m_tool(std::make_unique<CKXTool>()),
      m_loops(std::make_unique<LoopRegions>(*this)), m_probe(std::make_unique<ServerProbe>())
{
    // Not the interface: the frame opens it once it has asked for the MIDI loop, and requests
    // open it when they need it.
    m_kx->GetRiverlinkControl(RLC_GET_GLOBAL_OBJS, 0, &m_block);
}

EngineFacade::~EngineFacade()
{
    m_bindings.clear();  // the views before the interface
    m_tool->CloseInterface();
    m_tool.reset();
    m_loops.reset();
    m_hardware.reset();
}

bool EngineFacade::EngineLive() const
{
    void* now = nullptr;
    return m_block && m_kx->GetRiverlinkControl(RLC_GET_GLOBAL_OBJS, 0, &now) == 0 && now == m_block;
}

bool EngineFacade::Answers()
{
    // Asked each time: an answer kept for later would let a server stopped meanwhile hold
    // the next request.
    const auto now = std::chrono::steady_clock::now();
    if (m_probe->Poll() == ServerProbe::State::kWaiting)
        return false;  // asked before and not answered yet
    m_probe->Reset();
    m_probe->Start();
    auto giveUp = now + std::chrono::milliseconds(kServerAnswerMs);
    const auto slowBound = now + std::chrono::milliseconds(kServerSlowMs);
    while (m_probe->Poll() == ServerProbe::State::kWaiting) {
        const auto at = std::chrono::steady_clock::now();
        if (at >= giveUp) {
            // A stopped server answers nothing until it goes on; one that runs answers late.
            if (at >= slowBound || ServerStopped())
                break;
            giveUp = at + std::chrono::milliseconds(100);  // looked at again then
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (m_probe->Poll() != ServerProbe::State::kAnswered)
        return false;
    m_probe->Reset();
    return true;
}

bool EngineFacade::WritesWaiting() const { return m_loops->Pending() || !m_releaseLater.empty(); }

void EngineFacade::WriteWaiting()
{
    m_loops->WritePending();
    if (!m_releaseLater.empty() && Answers())
        m_releaseLater.clear();
}

bool EngineFacade::EnsureInterface() { return m_tool->IsInterfaceOpen() || m_tool->OpenInterface(); }

DWORD EngineFacade::FindHandle(const GUID& guid, const std::string& path, int* bank, int* patch)
{
    if (!Answers())
        return 0;
    StopServerAtSecondGuid(guid);
    StopServerInLoadEnd(LoadEndStep::kFind);
    CLoadedInstruments* list = m_kx->GetLoadedInstruments();
    if (!list)
        return 0;
    for (DWORD h = list->GetKX(); h != 0; h = list->GetNext()) {
        if (!(list->GetIGuid() == guid) || !IsSameFile(list->GetFilePath(), path))
            continue;
        if (bank)
            *bank = static_cast<int>(list->GetBankNumber() & kBankNumberMask);
        if (patch)
            *patch = static_cast<int>(list->GetInstNumber());
        return h;
    }
    return 0;
}

bool EngineFacade::InstrumentOnChannel(int port, int channel, EngineChannelInstrument& out)
{
    if (!Answers())
        return false;
    CLoadedInstruments* list = m_kx->GetLoadedInstrument(port, channel);
    if (!list || list->GetKX() == 0)
        return false;
    out.filePath = list->GetFilePath();
    out.guid = list->GetIGuid();
    return true;
}

bool EngineFacade::ChannelBankPatch(int port, int channel, int& bank, int& patch)
{
    CMPort* p = m_kx->GetPort(port);
    WORD word = 0;
    if (!p || !Answers())
        return false;
    StopServerInLoadEnd(LoadEndStep::kBank);
    if (!p->GetInstrumentBankPatch(&word, channel))
        return false;
    bank = word >> 8;
    patch = word & 0xFF;
    return true;
}

void EngineFacade::BlockInstrument(int port, int channel, bool block)
{
    if (!EnsureInterface())
        return;
    CInstr instr;
    if (m_tool->GetInstrumentOnPort(&instr, channel, port))
        instr.BlockInstrument(block);
}

RequestWaiter SetRequestWaiter(RequestWaiter waiter)
{
    RequestWaiter previous = std::move(Waiter());
    Waiter() = std::move(waiter);
    return previous;
}

void EngineFacade::RunRequests(const std::function<void()>& work)
{
    // A request holds its thread while the server does not answer (a stopped server holds it
    // until it goes on): it runs on a thread of its own, which this call always joins, so
    // nothing it uses goes before it ends.
    thread_local bool onRequestThread = false;
    if (onRequestThread) {
        work();
        return;
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread request([&work, ended] {
        onRequestThread = true;
        work();
        ended->store(true);
    });
    const auto done = [ended] { return ended->load(); };
    if (Waiter())
        Waiter()(done);
    while (!done())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    request.join();
}

bool EngineFacade::RequestWhenGoingOn(const std::function<bool()>& request)
{
    const auto giveUp = orbi::WaitEndIn(kStoppedServerWaitMs);
    const auto over = [&giveUp] { return std::chrono::steady_clock::now() >= giveUp || orbi::StopRequested(); };
    for (;;) {
        if (!ServerStopped() && request())
            return true;
        // A running server refused it, unless the refusal was an ask made while it was stopped
        // and not answered yet: that one is waited for below and the request made again.
        const bool askWaiting = m_probe->Poll() == ServerProbe::State::kWaiting;
        if ((!ServerStopped() && !askWaiting) || over())
            return false;
        while (ServerStopped() && !over())
            std::this_thread::sleep_for(std::chrono::milliseconds(kServerStoppedLookMs));
        // An ask made while it was stopped is answered first: until then it would refuse.
        while (m_probe->Poll() == ServerProbe::State::kWaiting && !ServerStopped() && !over())
            std::this_thread::sleep_for(std::chrono::milliseconds(kServerStoppedLookMs));
    }
}

bool EngineFacade::RunRequest(const std::function<bool()>& request)
{
    bool done = false;
    RunRequests([&] { done = RequestWhenGoingOn(request); });
    return done;
}

bool EngineFacade::DownloadInstrument(int port, const std::string& path, int channel, int index)
{
    CMPort* p = m_kx->GetPort(port);
    m_downloadError.clear();
    constexpr std::size_t kPathRoom = sizeof(orbi::kx::tagKXDownloadRequest::path);
    if (!p || path.size() >= kPathRoom) {
        if (p)
            m_downloadError = "its path is longer than the engine takes (" + std::to_string(kPathRoom - 1) + " bytes)";
        return false;
    }
    // A request the stopped server never took is sent again once it goes on; a stop signal
    // ends every wait.
    const bool loaded = RunRequest([p, &path, channel, index] { return p->DownloadInstrument(path, channel, index, -1); });
    if (loaded)
        StopServerInLoadEnd(LoadEndStep::kDownloaded);
    // A server stopped, or gone with its engine, does not answer: said so in words (the
    // engine's table has no text for the code of a gone engine).
    if (!loaded)
        m_downloadError = ServerStopped() || p->GetLastError() == orbi::kxctl::kKxEngineNotLoaded
                              ? std::string(kServerSilent)
                              : p->GetError();
    return loaded;
}

void EngineFacade::UnloadFile(const std::string& path)
{
    if (!Answers())
        return;
    CLoadedInstruments* list = m_kx->GetLoadedInstruments();
    if (!list)
        return;
    std::vector<DWORD> handles;
    for (DWORD h = list->GetKX(); h != 0; h = list->GetNext())
        if (IsSameFile(list->GetFilePath(), path))
            handles.push_back(h);
    for (DWORD h : handles)
        list->DeleteInstrument(h);
}

bool EngineFacade::HasPort(int port) { return m_kx->GetPort(port) != nullptr; }

bool EngineFacade::StartMidiLoop(std::string& error)
{
    if (m_kx->MidiLoop(1))
        return true;
    error = m_kx->GetError();
    return false;
}

bool EngineFacade::FindLoaded(const GUID& guid, const std::string& path, int& bank, int& patch)
{
    int b = 0, p = 0;
    if (FindHandle(guid, path, &b, &p) == 0)
        return false;
    bank = b;
    patch = p;
    return true;
}

int EngineFacade::ChannelBank(int port, int channel)
{
    CMPort* p = m_kx->GetPort(port);
    return p ? static_cast<int>(p->GetChannelBank(channel)) : -1;
}

bool EngineFacade::SetChannelBank(int port, int channel, int bank)
{
    CMPort* p = m_kx->GetPort(port);
    return p && p->SetChannelBank(channel, static_cast<DWORD>(bank));
}

bool EngineFacade::ProgramChange(int port, int channel, int program)
{
    CMPort* p = m_kx->GetPort(port);
    return p && p->ProgramChange(channel, program);
}

bool EngineFacade::FindCopy(const CVoxInstrument& instrument, const std::string& path, FoundCopy& found)
{
    found = FoundCopy{};
    found.handle = FindHandle(instrument.GetGuid(), path, &found.bank, &found.patch);
    if (found.handle == 0 || !EnsureInterface())
        return false;
    found.view = std::make_unique<CInstr>();
    // The engine's copy at that bank and patch must be the record found: another instrument
    // earlier in its list would take the edits otherwise.
    if (!m_tool->GetInstrument(found.view.get(), found.patch, found.bank) ||
        found.view->GetView()->handle.offset != found.handle)
        return false;
    for (int r = 0; r < instrument.GetRegionCount(); ++r) {
        const CVoxRegion* region = instrument.GetRegion(r);
        orbi::kx::tagRegion* regions[kRegionRoom] = {};
        int count = kRegionRoom;
        if (!found.view->GetAllRegion(region->GetMinKey(), &count, regions))
            continue;
        const int cells = std::min(count, region->GetSubregionCount());
        for (int j = 0; j < cells; ++j)
            if (orbi::kx::tagParameters* parameters = found.view->GetParameters(regions[j]); regions[j] && parameters)
                found.cells.push_back({r, j, regions[j], parameters});
    }
    return true;
}

void EngineFacade::TakeCopy(CVoxInstrument& instrument, const std::string& path, FoundCopy&& found)
{
    m_loops->ForgetSeen();
    for (const FoundCell& cell : found.cells)
        instrument.GetRegion(cell.region)->GetSubregion(cell.cell)->SetZrPointers(cell.engineRegion, cell.parameters);
    Binding& b = m_bindings[&instrument];
    b.handle = found.handle;
    b.bank = found.bank;
    b.patch = found.patch;
    b.guid = instrument.GetGuid();
    b.path = path;
    b.view = std::move(found.view);
}

bool EngineFacade::BindInstrument(CVoxInstrument& instrument, const std::string& path)
{
    ForgetBinding(instrument);
    FoundCopy found;
    if (!FindCopy(instrument, path, found))
        return false;
    TakeCopy(instrument, path, std::move(found));
    return true;
}

bool EngineFacade::BindInstruments(const std::vector<CVoxInstrument*>& instruments, const std::string& path,
                                   const std::function<bool()>& goOn)
{
    for (CVoxInstrument* instrument : instruments)
        ForgetBinding(*instrument);
    // The engine is asked on a request thread, which waits for a stopped server as a download
    // does; the first copy not found once a stopped server's wait is over ends the asking. The
    // cells and the bindings are set here, on the caller's thread.
    std::vector<std::optional<FoundCopy>> copies(instruments.size());
    RunRequests([&] {
        for (std::size_t i = 0; i < instruments.size() && goOn(); ++i) {
            FoundCopy found;
            if (RequestWhenGoingOn([&] { return FindCopy(*instruments[i], path, found); }))
                copies[i] = std::move(found);
            else if (ServerStopped())
                break;
        }
        // A lookup under way as the server stopped can fail once it goes on: each copy not found
        // is looked up once more while the server answers (a lookup changes nothing).
        for (std::size_t i = 0; i < instruments.size() && goOn() && !ServerStopped(); ++i) {
            FoundCopy found;
            if (!copies[i] && Answers() && FindCopy(*instruments[i], path, found))
                copies[i] = std::move(found);
        }
    });
    bool all = true;
    for (std::size_t i = 0; i < instruments.size(); ++i) {
        if (copies[i])
            TakeCopy(*instruments[i], path, std::move(*copies[i]));
        else
            all = false;
    }
    return all;
}

bool EngineFacade::BindingHolds(const CVoxInstrument& instrument)
{
    auto it = m_bindings.find(&instrument);
    if (it == m_bindings.end() || !(it->second.guid == instrument.GetGuid()))
        return false;
    const Binding& b = it->second;
    // A server that does not answer cannot say: the binding is kept as it is.
    if (!Answers())
        return true;
    CLoadedInstruments* list = m_kx->GetLoadedInstruments();
    if (!list)
        return false;
    list->UpdateHeadPosition(b.handle, false);
    return list->GetKX() == b.handle && list->GetIGuid() == b.guid && IsSameFile(list->GetFilePath(), b.path);
}

void EngineFacade::ForgetBinding(const CVoxInstrument& instrument)
{
    auto it = m_bindings.find(&instrument);
    if (it == m_bindings.end())
        return;
    // Letting the engine's view of the copy go is a request: a stopped server would hold it,
    // and the window, until it goes on. The view is then let go once the server answers.
    if (it->second.view && ServerStopped())
        m_releaseLater.push_back(std::move(it->second.view));
    m_bindings.erase(it);
}

bool EngineFacade::ChangeWaveLink(const CVoxInstrument& instrument, orbi::kx::tagRegion* region, int wave)
{
    auto it = m_bindings.find(&instrument);
    if (it == m_bindings.end())
        return false;
    return CKXRegion(region).ChangeWaveLink(it->second.view->GetView(), wave) != 0;
}

void EngineFacade::FreeLoadedInstrument(const GUID& guid, const std::string& path)
{
    const DWORD handle = FindHandle(guid, path, nullptr, nullptr);
    if (handle != 0)
        m_kx->GetLoadedInstruments()->DeleteInstrument(handle);
}

bool EngineFacade::IsMidiLoopRunning() { return m_kx->IsMidiLoopRunning(); }

bool EngineFacade::HoldsInstrumentAt(int bank, int patch)
{
    if (bank < 0 || patch < 0)
        return false;
    if (!Answers()) {
        // What the bindings hold is known without a request.
        return std::any_of(m_bindings.begin(), m_bindings.end(),
                           [&](const auto& entry) { return entry.second.bank == bank && entry.second.patch == patch; });
    }
    if (!EnsureInterface())
        return false;
    CInstr view;
    return m_tool->GetInstrument(&view, patch, bank);
}

bool EngineFacade::WriteGlobalParameters(const GUID& guid, const std::string& path,
                                         const std::array<std::uint8_t, 12>& bytes)
{
    if (!Answers()) {
        // The engine's copy a binding holds is written in place: it needs no request.
        for (auto& [instrument, b] : m_bindings)
            if (b.guid == guid && IsSameFile(b.path, path) && b.view)
                return WriteGlobals(*b.view, bytes);
        return false;
    }
    int bank = 0, patch = 0;
    const DWORD handle = FindHandle(guid, path, &bank, &patch);
    if (handle == 0 || !EnsureInterface())
        return false;
    CInstr view;
    // Only the record found by GUID and file: another program's copy at that location keeps
    // its values.
    if (!m_tool->GetInstrument(&view, patch, bank) || view.GetView()->handle.offset != handle)
        return false;
    return WriteGlobals(view, bytes);
}

bool EngineFacade::WriteGlobals(CInstr& view, const std::array<std::uint8_t, 12>& bytes)
{
    tagGlobalParms* live = view.GetGlobalParameters();
    if (!live)
        return false;
    const auto u16 = [&bytes](int at) { return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)); };
    // Each field by value: the attenuation at offset 2 is not aligned.
    live->effectsSend = static_cast<std::int16_t>(u16(0));
    live->attenuation = static_cast<std::int32_t>(static_cast<std::uint32_t>(u16(2)) | (static_cast<std::uint32_t>(u16(4)) << 16));
    live->fineTune = static_cast<std::int16_t>(u16(6));
    live->bendRange = u16(8);
    live->pedalWord = static_cast<std::uint16_t>(u16(10) & 0x7FFF);
    return true;
}

// --- The factory ------------------------------------------------------------------------------

EngineFactory SetEngineFactory(EngineFactory factory)
{
    EngineFactory previous = std::move(Factory());
    Factory() = std::move(factory);
    return previous;
}

bool EngineServes() { return IsEngineServing() != 0; }

ServerProbe::ServerProbe() : m_state(std::make_shared<std::atomic<int>>(static_cast<int>(State::kIdle))) {}

ServerProbe::~ServerProbe() = default;

void ServerProbe::Start()
{
    int idle = m_state->load();
    if (idle == static_cast<int>(State::kWaiting) ||
        !m_state->compare_exchange_strong(idle, static_cast<int>(State::kWaiting)))
        return;
    // The thread keeps the state alive; its connection is its own and goes with it.
    std::thread([state = m_state] {
        const HANDLE device = CreateFile(orbi::kx::kKxUserName, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const bool answered = device != INVALID_HANDLE_VALUE;
        if (answered)
            CloseHandle(device);
        state->store(static_cast<int>(answered ? State::kAnswered : State::kFailed));
    }).detach();
}

ServerProbe::State ServerProbe::Poll() const { return static_cast<State>(m_state->load()); }

void ServerProbe::Reset()
{
    int done = m_state->load();
    if (done != static_cast<int>(State::kWaiting))
        m_state->compare_exchange_strong(done, static_cast<int>(State::kIdle));
}

bool AttachNewEngine() { return KxctlAttachEngineAgain() != 0; }

bool ServerRuns() { return orbi::ipc::MutexOwner(kServerMutexName) > 0; }

bool ServerStopped()
{
    const char state = orbi::ProcessState(orbi::ipc::MutexOwner(kServerMutexName));
    return state == 'T' || state == 't';
}

bool EngineStandIn() { return static_cast<bool>(Factory()); }

std::unique_ptr<IDocEngine> CreateDocEngine()
{
    if (Factory())
        return Factory()();
    const std::string directory = InstallDirectory();
    auto hardware = std::make_unique<CTLXHardware>(directory.empty() ? nullptr : directory.c_str(), kEditorPortDriver);
    CKx* kx = hardware->GetKX();
    if (!kx || !kx->IsBound())
        return std::make_unique<NoEngine>();
    return std::make_unique<EngineFacade>(std::move(hardware));
}

}  // namespace orbiedit
