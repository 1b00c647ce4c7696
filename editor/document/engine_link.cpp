// The document's side of the link to the engine's copy: the load into the engine, the
// binding of every cell to its engine region, the check of that binding before a command
// writes through it, and the engine copies the editor frees.
#include "editor/document/doc_internal.h"
#include "editor/document/zr_doc.h"
#include "platform/base/waits_end.h"

using namespace orbiedit;

namespace {

constexpr char kPortFailed[] = "Failed to access MIDI port.  The instrument was not loaded.";
constexpr char kLinkFailed[] = "Error communicating with the OrbiSampler; live updates may not be available.";
constexpr int kBankNumberMask = 0x7FFFFFFF;

// Names the file, the instruments the engine did not take and its reason.
std::string DownloadFailedText(const std::string& path, int failed, const std::string& first, const std::string& reason)
{
    std::string text = failed == 1 ? "The instrument \"" + first + "\" of " + path + " was not loaded into the engine"
                                   : std::to_string(failed) + " instruments of " + path + ", the first \"" + first +
                                         "\", were not loaded into the engine";
    return text + (reason.empty() ? "." : ": " + reason);
}

bool HasBoundCell(const CVoxInstrument& instrument)
{
    for (int r = 0; r < instrument.GetRegionCount(); ++r) {
        const CVoxRegion* region = instrument.GetRegion(r);
        for (int c = 0; c < region->GetSubregionCount(); ++c)
            if (region->GetSubregion(c)->GetZrRegion() || region->GetSubregion(c)->IsLoaded())
                return true;
    }
    return false;
}

}  // namespace

CVoxInstrument* CZrDoc::FindInstrumentByGuid(const GUID& guid) const
{
    for (int i = 0; i < m_file.GetInstrumentCount(); ++i)
        if (m_file.GetInstrument(i)->GetGuid() == guid)
            return m_file.GetInstrument(i);
    return nullptr;
}

// --- Finding the engine's copies ----------------------------------------------------------

void CZrDoc::FindEngineBankPatch(const CVoxInstrument* instrument, int& bank, int& patch) const
{
    if (instrument)
        m_engine->FindLoaded(instrument->GetGuid(), m_path, bank, patch);
}

bool CZrDoc::IsInstrumentLoaded(const CVoxInstrument* instrument) const
{
    int bank = -1, patch = -1;
    return instrument && !m_path.empty() && m_engine->FindLoaded(instrument->GetGuid(), m_path, bank, patch);
}

bool CZrDoc::IsFirstInstrumentLoaded() const
{
    return m_file.GetInstrumentCount() > 0 && IsInstrumentLoaded(m_file.GetInstrument(0));
}

void CZrDoc::FreeLoadedInstrument(const CVoxInstrument* instrument)
{
    if (instrument && !m_path.empty())
        m_engine->FreeLoadedInstrument(instrument->GetGuid(), m_path);
}

// --- The link -------------------------------------------------------------------------------

void CZrDoc::ForgetBindings()
{
    for (int i = 0; i < m_file.GetInstrumentCount(); ++i)
        m_engine->ForgetBinding(*m_file.GetInstrument(i));
}

void CZrDoc::VerifyLiveLink()
{
    // A server that does not answer cannot say: the link stays until it can.
    if (!m_engine->Answers())
        return;
    bool holds = true;
    // Every instrument that has bound cells: an edit of any of them writes through them.
    for (int i = 0; i < m_file.GetInstrumentCount() && holds; ++i) {
        const CVoxInstrument* inst = m_file.GetInstrument(i);
        if (HasBoundCell(*inst) && !m_engine->BindingHolds(*inst))
            holds = false;
    }
    if (holds && m_currentInstrument && !IsInstrumentLoaded(m_currentInstrument))
        holds = false;
    if (!holds)
        DropLiveLink();
}

bool CZrDoc::LinkInstrument(CVoxInstrument* instrument)
{
    if (!instrument)
        return false;
    instrument->ClearAllZrPointers();
    m_engine->ForgetBinding(*instrument);
    return !m_path.empty() && m_engine->BindInstrument(*instrument, m_path);
}

bool CZrDoc::LinkToEngine(bool waitForServer)
{
    DropLiveLink();
    if (m_path.empty())
        return m_file.GetInstrumentCount() == 0;
    std::vector<CVoxInstrument*> instruments;
    for (int i = 0; i < m_file.GetInstrumentCount(); ++i)
        instruments.push_back(m_file.GetInstrument(i));
    if (waitForServer)
        return m_engine->BindInstruments(instruments, m_path, [this] { return !LoadEnds(); });
    bool all = true;
    for (CVoxInstrument* instrument : instruments)
        if (!m_engine->BindInstrument(*instrument, m_path))
            all = false;
    return all;
}

bool CZrDoc::AnyCellBound() const
{
    for (int i = 0; i < m_file.GetInstrumentCount(); ++i)
        if (HasBoundCell(*m_file.GetInstrument(i)))
            return true;
    return false;
}

void CZrDoc::DropLiveLink()
{
    for (int i = 0; i < m_file.GetInstrumentCount(); ++i) {
        m_file.GetInstrument(i)->ClearAllZrPointers();
        m_engine->ForgetBinding(*m_file.GetInstrument(i));
    }
    SetLiveIcon(false);
}

void CZrDoc::DetachEngineRegions()
{
    for (int i = 0; i < m_file.GetInstrumentCount(); ++i) {
        CVoxInstrument* inst = m_file.GetInstrument(i);
        for (int r = 0; r < inst->GetRegionCount(); ++r) {
            CVoxRegion* region = inst->GetRegion(r);
            for (int c = 0; c < region->GetSubregionCount(); ++c)
                region->GetSubregion(c)->SetZrPointers(nullptr, nullptr);
        }
        m_engine->ForgetBinding(*inst);
    }
    SetLiveIcon(false);
}

void CZrDoc::RelinkRegionWaves(CVoxRegion* region, CVoxInstrument* instrument)
{
    if (!region || !instrument || !m_engine->BindingHolds(*instrument))
        return;
    for (int c = 0; c < region->GetSubregionCount() && c < kRegionMaxCells; ++c) {
        CVoxSubregion* cell = region->GetSubregion(c);
        if (!cell->GetZrRegion())
            continue;
        const int wave = static_cast<int>(region->GetLinkBlock().caseWave[c]);
        if (!m_engine->ChangeWaveLink(*instrument, cell->GetZrRegion(), wave))
            SetModified(1, 0, 1);
        if (!cell->UpdateZrMemory())
            SetModified(1, 0, 1);
    }
}

void CZrDoc::RelinkWaves(CVoxInstrument* instrument)
{
    if (!instrument)
        return;
    for (int r = 0; r < instrument->GetRegionCount(); ++r)
        RelinkRegionWaves(instrument->GetRegion(r), instrument);
}

bool CZrDoc::ReloadIntoEngine(const CVoxInstrument* instrument)
{
    if (!m_file.IsUnsynced() || !IsInstrumentLoaded(instrument))
        return false;
    return SaveBeforeEngineLoad();
}

void CZrDoc::UnloadFromEngine(const std::string& path)
{
    DropLiveLink();
    SetLiveIcon(false);
    m_engine->UnloadFile(path);
}

// --- The load into the engine -------------------------------------------------------------

bool CZrDoc::SaveBeforeEngineLoad()
{
    if (!m_file.IsModified() && !m_modifiedFlag)
        return true;
    DocPreferences& prefs = m_services.preferences;
    const bool resized = m_file.IsResized() != 0;
    int answer = IDOK;
    bool dontAsk = false;
    if (prefs.warnOnFullSave && resized) {
        answer = m_services.dialogs->FileModified(true, dontAsk);
        if (dontAsk) {
            prefs.warnOnFullSave = false;
            prefs.warnOnReload = false;
        }
    } else if (prefs.warnOnReload) {
        answer = m_services.dialogs->FileModified(resized, dontAsk);
        if (dontAsk)
            prefs.warnOnReload = false;
    }
    if (dontAsk)
        m_host->KeepPreferences(prefs);
    if (answer == IDCANCEL)
        return false;
    // A failed save leaves the file on disk older than the document: loading it would bind
    // cells to a copy that does not match them.
    return SaveFile(answer == kIdSaveAs ? std::string() : m_path);
}

bool CZrDoc::LoadIntoEngine(int channel, int port)
{
    if (m_engineLoading)
        return false;  // asked again while its downloads wait for the server
    if (!CheckBeforeWriting(true))
        return false;
    if (!m_file.IsResized())
        m_file.ResyncAllExternalWaves();
    if (!SaveBeforeEngineLoad() || m_path.empty())
        return false;

    if (!m_engine->HasConnection() || !m_engine->HasPort(port)) {
        Prompt(kPortFailed, MB_OK);
        return false;
    }
    // From here every request waits for a stopped server while the window goes on, and the
    // document stays until the load has ended.
    m_engineLoading = true;
    m_engineLoadAbandoned = false;
    const bool all = LoadStartedIntoEngine(channel, port);
    m_engineLoading = false;
    return all;
}

bool CZrDoc::LoadEnds() const { return m_engineLoadAbandoned || orbi::StopRequested(); }

bool CZrDoc::LoadStartedIntoEngine(int channel, int port)
{
    const std::string path = m_path;
    const int count = m_file.GetInstrumentCount();
    const std::string firstName = count > 0 ? m_file.GetInstrument(0)->GetName() : std::string();

    // The instruments to download, taken before the first request: while a request waits for
    // the server the window goes on, and what the document holds is found again by GUID.
    struct Pending {
        int index;
        GUID guid;
        std::string name;
    };
    std::vector<Pending> instruments;
    for (int i = 0; i < count; ++i)
        instruments.push_back({i, m_file.GetInstrument(i)->GetGuid(), m_file.GetInstrument(i)->GetName()});
    // The MIDI loop, then which of them the engine holds already: requests too, made while the
    // window goes on. The loop is asked at once (running, it is only held); a start that failed
    // while the server is stopped is made again once it goes on.
    std::string error;
    bool started = false;
    std::vector<Pending> pending;
    m_engine->RunRequests([&] {
        const auto start = [&] { return m_engine->StartMidiLoop(error); };
        if (!(started = start() || m_engine->RunRequest(start)))
            return;
        for (const Pending& next : instruments) {
            int bank = -1, patch = -1;
            if (LoadEnds())
                break;
            if (!m_engine->FindLoaded(next.guid, path, bank, patch))
                pending.push_back(next);
        }
    });
    if (LoadEnds())
        return false;
    if (!started) {
        if (count > 0 && !m_engine->Answers())
            error = DownloadFailedText(path, count, firstName, kServerSilent);
        Prompt(error, MB_OK);
        return false;
    }
    bool all = true, silent = false;
    int failed = 0;
    std::string firstFailed, reason;
    for (std::size_t n = 0; n < pending.size(); ++n) {
        const Pending& next = pending[n];
        // A close asked for meanwhile, or a stop signal, ends the load at its next step.
        if (LoadEnds())
            return false;
        if (m_engine->DownloadInstrument(port, path, -1, next.index)) {
            if (CVoxInstrument* inst = FindInstrumentByGuid(next.guid))
                inst->SetOwnedByEditor(1);
            continue;
        }
        all = false;
        const std::string error = m_engine->DownloadError();
        if (failed == 0) {
            firstFailed = next.name;
            reason = error;
        }
        // A server that did not answer within its bound is not waited for again: the rest of
        // the load is not loaded either, nor selected or linked.
        if (error == kServerSilent) {
            failed += static_cast<int>(pending.size() - n);
            silent = true;
            break;
        }
        ++failed;
    }
    if (LoadEnds())
        return false;
    if (failed > 0)
        Prompt(DownloadFailedText(path, failed, firstFailed, reason), MB_OK);
    if (silent || LoadEnds()) {
        SetLiveIcon(false);
        m_host->SetSizeIcon(*this, m_file.IsResized() != 0, m_file.IsUnsynced() != 0);
        return false;
    }

    // An empty channel gets the file's first instrument. Not knowing whether the channel holds
    // one (a server that does not answer within the bound) ends the load unlinked.
    const bool selected = count == 0 || m_engine->RunRequest([&] {
        int heldBank = -1, heldPatch = -1;
        if (m_engine->ChannelBankPatch(port, channel, heldBank, heldPatch))
            return true;
        if (!m_engine->Answers())
            return false;
        const CVoxInstrument* first = m_file.GetInstrument(0);
        int bank = static_cast<int>(first->GetBank() & kBankNumberMask);
        int patch = static_cast<int>(first->GetPatch());
        FindEngineBankPatch(first, bank, patch);
        bank &= kBankNumberMask;
        if (m_engine->ChannelBank(port, channel) != bank)
            m_engine->SetChannelBank(port, channel, bank);
        return m_engine->ProgramChange(port, channel, patch);
    });
    if (LoadEnds())
        return false;
    const bool answered = selected || m_engine->Answers();
    if (all)
        m_file.ClearUnsynced();

    const bool linked = answered && LinkToEngine(true);
    if (LoadEnds())
        return false;
    if (!linked)
        Prompt(kLinkFailed, MB_OK);
    SetLiveIcon(all && answered);
    m_host->SetSizeIcon(*this, m_file.IsResized() != 0, m_file.IsUnsynced() != 0);
    return all && answered;
}
