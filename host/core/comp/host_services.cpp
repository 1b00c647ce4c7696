/*
 * Turns the codes in components' requests into ports and channels and passes the work to the
 * engine, the windows or the database. The engine and the database may be absent: valid AddWave
 * and LoadInstrument requests then still report true with nothing done, while channel questions
 * and database calls give false or null. Request structs carry results as well as input, so a
 * slot, port or channel found here is written back into the caller's struct. The channel search
 * stands apart from the object and sees the engine only through a callback.
 */
#include "host/core/comp/host_services.h"

#include <algorithm>
#include <cstring>

#include "host/core/app/host_globals.h"
#include "host/core/engine_host.h"

namespace orbi::comp {

namespace {

// Keeps a reference and owns nothing, so the engine host must outlive this adapter.
class EngineHostServices final : public CServicesEngine {
public:
    explicit EngineHostServices(orbi::host::CEngineHost& host) : m_host(host) {}
    bool IsChannelFree(int port, int channel) override { return m_host.IsChannelFree(port, channel); }
    void QueueInstrumentLoad(const std::string& path, int instrument, int channel, int port) override
    {
        m_host.QueueInstrumentLoad(path, instrument, channel, port, 0, -1);
    }
    void AddWave(const std::string& path, int slot, bool downloadNow) override
    {
        m_host.AddWave(path, slot, downloadNow);
    }
    std::uint32_t HardwareSampleRate() override { return m_host.OutputSettings().hardwareRate; }

private:
    orbi::host::CEngineHost& m_host;
};

// Ties the wait cursor to a scope, so that it also ends when the work inside throws.
class WaitCursor {
public:
    explicit WaitCursor(CServicesWindows& windows) : m_windows(windows) { m_windows.BeginWaitCursor(); }
    ~WaitCursor() { m_windows.EndWaitCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    CServicesWindows& m_windows;
};

}  // namespace

std::unique_ptr<CServicesEngine> MakeServicesEngine(orbi::host::CEngineHost& host)
{
    return std::make_unique<EngineHostServices>(host);
}

std::unique_ptr<CServicesEngine> MakeProgramServicesEngine()
{
    // The adapter is bound to the host present at this call; after a change of host a new one has
    // to be made and given to SetEngine.
    orbi::host::CEngineHost* host = orbi::host::GetEngineHost();
    return host ? MakeServicesEngine(*host) : nullptr;
}

std::optional<PortChannel> SearchFreeChannel(int startPort, int startChannel, int flags,
                                             const std::function<bool(int, int)>& isFree)
{
    if (startPort < 0 || startPort >= kPortCount || startChannel < 0 || startChannel >= kChannelCount)
        return std::nullopt;
    const auto tryPair = [&](int port, int channel) {
        return port >= 0 && port < kPortCount && isFree(port, channel);  // a port past 3 counts as busy
    };
    // From port 2 the passes visit 2, 3, 0, 1 with kSearchWrapPorts, and 2, 3, 3, 3 without it.
    for (int pass = 0; pass < kPortCount; ++pass) {
        const int port = (flags & kSearchWrapPorts) ? (startPort + pass) % kPortCount
                                                    : std::min(startPort + pass, kPortCount - 1);
        // From channel 14, c runs from 14 to 29. At c = 16, kSearchWrapChannels alone asks channel
        // 0 of the same port, and together with kSearchNextPort channel 0 of the next port.
        // Without wrapping, 16 to 29 all ask channel 15.
        for (int c = startChannel; c < startChannel + kChannelCount; ++c) {
            const int askedPort = ((flags & kSearchNextPort) && c >= kChannelCount) ? port + 1 : port;
            const int askedChannel = (flags & kSearchWrapChannels) ? c % kChannelCount : std::min(c, kChannelCount - 1);
            if (tryPair(askedPort, askedChannel))
                return PortChannel{askedPort, askedChannel};
        }
    }
    // Without channel wrapping the passes never ask the channels below the start channel. They are
    // tried here, on the start port only: 0 to 13 for a start at 14.
    for (int channel = 0; channel < startChannel; ++channel)
        if (tryPair(startPort, channel))
            return PortChannel{startPort, channel};
    return std::nullopt;
}

CComponentHostServices::CComponentHostServices(CServicesWindows& windows, std::unique_ptr<CServicesEngine> engine)
    : m_windows(windows), m_engine(std::move(engine))
{
}

CComponentHostServices::~CComponentHostServices()
{
    // Only the object that holds the process-wide place empties it; the end of another instance
    // leaves the place alone.
    if (GetComponentHost() == this)
        orbi::host::SetHostObject(orbi::host::HostObject::ComponentHost, nullptr);
}

int CComponentHostServices::RequestPort(std::uint8_t port)
{
    // A number other than kPortCurrent comes back unchecked, so callers that need a port from 0 to
    // 3 test the range themselves.
    return port == kPortCurrent ? m_windows.CurrentPort() : port;
}

bool CComponentHostServices::AddWave(ComponentWaveRequest* request, bool downloadNow)
{
    if (!request || !request->path)
        return false;
    if (!m_engine)
        return true;
    // The slot is written back, so the caller learns where the wave was put.
    request->slot = m_windows.WaveStartPoint();
    m_engine->AddWave(request->path, request->slot, downloadNow);
    // A wave that is not downloaded now causes no notice, nor does a current port outside 0 to 3.
    if (downloadNow) {
        const int port = m_windows.CurrentPort();
        if (port >= 0 && port < kPortCount)
            m_windows.NotifyPortPanel(port, kPanelWavesChanged, -1);
    }
    return true;
}

bool CComponentHostServices::ShowMessage(const char** text)
{
    if (!text)
        return false;
    // A null string shows an empty message; only a null `text` pointer is refused.
    m_windows.ShowMessage(*text ? *text : "");
    return true;
}

bool CComponentHostServices::LoadInstrument(ComponentLoadRequest* request, bool start)
{
    if (!request || !request->path)
        return false;
    if (!m_engine)
        return true;
    const int port = RequestPort(request->port);
    int channel = request->channel;
    if (channel == kChannelHostChoice || channel == kChannelCurrent) {
        // With Alt held, a request that leaves the choice to the host takes the panel's selected
        // channel, just as kChannelCurrent does.
        if (channel == kChannelCurrent || m_windows.AltHeld()) {
            // A port without a panel keeps the request's channel.
            if (const auto selected = m_windows.SelectedChannel(port))
                channel = *selected;
        } else {
            // The first free channel wins. When all 16 are busy, -1 goes on to the engine and the
            // load is still queued.
            channel = -1;
            for (int c = 0; c < kChannelCount; ++c)
                if (m_engine->IsChannelFree(port, c)) {
                    channel = c;
                    break;
                }
        }
    }
    {
        // The block ends the wait cursor before the start signal below.
        const WaitCursor wait(m_windows);
        m_engine->QueueInstrumentLoad(request->path, request->option, channel, port);
    }
    // Sent after queueing, so that the load is already in the queue when the main frame is told to
    // start it. With `start` false the load just waits there.
    if (start)
        m_windows.StartComponentLoads();
    return true;
}

bool CComponentHostServices::DatabaseAddFile(const char* path)
{
    return path && m_database && m_database->IsPathInScope(path) && m_database->AddFile(path) == kDatabaseAdded;
}

bool CComponentHostServices::DatabaseUpdateFile(const char* path)
{
    return path && m_database && m_database->IsPathInScope(path) &&
           m_database->UpdateFile(path) == kDatabaseUpdated;
}

bool CComponentHostServices::DatabaseRemoveFile(const char* path)
{
    // No scope check here, unlike adding and updating: a file that is no longer in scope can still
    // be taken out.
    return path && m_database && m_database->RemoveFile(path) == kDatabaseRemoved;
}

char* CComponentHostServices::DatabaseGetPath(void* record)
{
    if (!m_database)
        return nullptr;
    // The path does not fit the caller's buffer: nothing rather than a cut path.
    const std::string path = m_database->GetRecordPath(record);
    if (path.size() >= kComponentTextChars)
        return nullptr;
    // The zero-filled buffer supplies the terminator, as the path has at most 259 characters. It
    // comes from new[] and belongs to the caller.
    char* buffer = new char[kComponentTextChars]();
    std::memcpy(buffer, path.data(), path.size());
    return buffer;
}

bool CComponentHostServices::DropTargetFromPoint(ComponentDropQuery* query, bool resolve)
{
    if (!query || !query->point)
        return false;
    // The point is converted in place, so the caller's point changes too, even when the answer is
    // false. The channel lookup below relies on the converted point.
    const DropWindow window = m_windows.WindowAt(query->source, *query->point, resolve);
    if (!window.found)
        return false;
    // Without `resolve` only the yes or no counts, and the query's port and channel stay as they
    // were.
    const auto answer = [&](int port, int channel) {
        if (resolve) {
            query->port = port;
            query->channel = channel;
        }
        return true;
    };
    switch (query->kind) {
    case kDropInstrument:
    case kDropArticulation:
    case kDropPerformance:
        if (window.controlId == kIdChannelList) {
            if (!resolve)
                return true;
            const int port = m_windows.CurrentPort();
            // The drop is accepted even when no channel row is found; the channel is then -1.
            const int channel = (port >= 0 && port < kPortCount) ? m_windows.ChannelFromPoint(port, *query->point) : -1;
            return answer(port, channel);
        }
        // A performance may also be dropped outside the channel list, except on the database list
        // or with Shift held. Port and channel are then -1, for no particular target. Instruments
        // and articulations are taken by the channel list only.
        if (query->kind == kDropPerformance) {
            if (m_windows.ShiftHeld() || window.controlId == kIdDatabaseList)
                return false;
            return answer(-1, -1);
        }
        return false;
    case kDropWave:
        if (window.controlId == kIdPortKeyboard || window.controlId == kIdWaveListA || window.controlId == kIdWaveListB)
            return answer(0, -1);
        // Reached only when the window is none of the wave controls; here the view decides, not
        // the control, and the channel is 0 instead of -1.
        if (m_windows.CurrentViewId() == kViewWaveEditor)
            return answer(0, 0);
        return false;
    default:
        return false;
    }
}

bool CComponentHostServices::FindFreeChannel(ComponentLoadRequest* request)
{
    if (!request || !m_engine)
        return false;
    const int startPort = request->port == kPortFirst ? 0 : RequestPort(request->port);
    const int startChannel = request->channel == kChannelHostChoice ? 0 : request->channel;
    // `option` holds the kSearch flags here, whereas LoadInstrument passes the same field on as
    // the instrument number. A start port or channel out of range finds nothing.
    const auto found = SearchFreeChannel(startPort, startChannel, request->option,
                                         [this](int port, int channel) { return m_engine->IsChannelFree(port, channel); });
    if (!found)
        return false;
    // Written only on success, so a failed search leaves the request as it was. The casts lose
    // nothing: ports are 0 to 3 and channels 0 to 15.
    request->port = static_cast<std::uint8_t>(found->port);
    request->channel = static_cast<std::uint8_t>(found->channel);
    return true;
}

bool CComponentHostServices::IsChannelFree(ComponentLoadRequest* request)
{
    if (!request || !m_engine)
        return false;
    const int port = RequestPort(request->port);
    return port >= 0 && port < kPortCount && request->channel < kChannelCount &&
           m_engine->IsChannelFree(port, request->channel);
}

bool CComponentHostServices::GetEngineInfo(void* buffer, std::uint32_t size)
{
    if (!buffer || size == 0 || !m_engine)
        return false;
    const ComponentEngineInfo info{size, m_engine->HardwareSampleRate()};
    // At most `size` bytes are written, so a caller with a smaller struct gets only its leading
    // part. In a larger one the bytes past the struct stay untouched.
    std::memcpy(buffer, &info, std::min<std::size_t>(size, sizeof info));
    return true;
}

bool CComponentHostServices::HideEffectWindow()
{
    m_windows.HideEffectWindow();
    return true;
}

CComponentHost* GetComponentHost()
{
    return orbi::host::GetHostObjectAs<CComponentHost>(orbi::host::HostObject::ComponentHost);
}

}  // namespace orbi::comp
