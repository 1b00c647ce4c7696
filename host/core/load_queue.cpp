/*
 * Collects instrument load requests, sorts out duplicates and runs the rest as a batch on one
 * worker thread. Enqueue marks a request valid or duplicate and stores it; Start moves the stored
 * list into m_batch, which belongs to the worker until EndBatch clears it. The worker downloads
 * the valid requests, then AttachDuplicates points the channels of the others at the loaded
 * copies. Finished, back on the user-interface thread, joins the worker, clears m_running and
 * begins a deferred Start. m_listLock guards the waiting lists, while m_running decides whether
 * new requests are tested now or held.
 */
#include "host/core/load_queue.h"

#include <algorithm>
#include <set>
#include <utility>

#include "host/core/strings/host_strings.h"
#include "host/core/util/settings.h"
#include "host/core/util/utilities.h"
#include "shared/kx_requests.h"

namespace orbi::host {

using namespace orbi::kx;

namespace {

// Channels count from 0 here, so 9 is MIDI channel 10, the percussion channel of General MIDI.
constexpr int kDrumChannel = 9;
constexpr DWORD kDrumChannelBits = 0x6;
// Length of one half of the current bar: RunBatch gives the single dialog a range of 0 to 200,
// twice this value.
constexpr int kCurrentBarPhase = 100;  // loading 0-100, checking 100-200

// Two paths name one file: equal once made canonical (case matters).
bool SameFile(const std::string& a, const std::string& b)
{
    // Identical strings settle it without the path comparison.
    return a == b || orbi::SamePath(a, b);
}

// A message box during a load: the progress dialog, which stays above the program's windows,
// steps aside while it shows. User-interface thread.
int AskOverProgress(CLoadProgressSink* progress, CPromptSeam* seam, const HostPrompt& prompt)
{
    if (progress)
        progress->SendToBack();
    const int answer = AskUser(seam, prompt);
    if (progress)
        progress->BringForward();
    return answer;
}

}  // namespace

// A null frame is replaced by the member m_noFrame, so m_frame is used without a test, while
// m_progress may stay null and is tested before use. m_noFrame is declared after m_frame and not
// yet constructed at this point; that is allowed because just its address is taken.
CInstrumentLoadQueue::CInstrumentLoadQueue(CLoadEngine& engine, const HostSeams& seams)
    : m_engine(engine),
      m_progress(seams.progress),
      m_frame(seams.frame ? seams.frame : &m_noFrame),
      m_prompt(seams.prompt),
      m_ui(seams.ui ? seams.ui : std::make_shared<CUiCalls>())
{
}

CInstrumentLoadQueue::~CInstrumentLoadQueue()
{
    // The deferred start must be dropped before the pumping begins: Finished runs inside it and
    // would otherwise launch another batch on a queue being destroyed.
    if (m_running.load()) {
        m_cancel = true;
        m_deferred = {};
        // The worker's last step is a call to this thread: serve its calls until then.
        m_ui->PumpUntil([this] { return !m_running.load(); }, 10 * 60 * 1000);
    }
    // Destroying a std::thread that is still joinable ends the program through std::terminate.
    if (m_worker.joinable())
        m_worker.join();
}

// ---------------------------------------------------------------------------------------------
// Requests

void CInstrumentLoadQueue::AddRequest(const std::string& path, int instrument, int channel, int port, int bank,
                                      int program)
{
    auto request = std::make_unique<CInstrumentLoadRequest>();
    request->path = path;
    request->instrument = instrument;
    request->channel = channel;
    request->port = port;
    request->bank = bank;
    request->program = program;
    // Name and GUID are read before queueing because the duplicate test in Enqueue and the freeing
    // in FreeUnrequested compare the GUID, and the progress text shows the name.
    m_engine.ReadInstrument(path, instrument, request->name, request->guid);
    Enqueue(std::move(request));
}

// Queues one request per free channel, all for the same instrument. If it is not loaded yet, the
// first request becomes valid and the later ones count as queued duplicates, so the file is
// downloaded once. With channels 0 and 3 taken on port 0, 13 requests result: one download and 12
// program changes.
void CInstrumentLoadQueue::AddToUnusedChannels(const std::string& path, int instrument, bool matchByIndex)
{
    std::set<int> used;
    {
        // Held requests count as users of their channel too. The lock ends with this block because
        // Enqueue takes the same non-recursive mutex below.
        std::lock_guard<std::mutex> hold(m_listLock);
        for (const RequestList* list : {&m_requests, &m_held})
            for (const auto& r : *list)
                if (r->port == 0)
                    used.insert(r->channel);
    }
    std::string name;
    GUID guid{};
    m_engine.ReadInstrument(path, instrument, name, guid);
    for (int channel = 0; channel < 16; ++channel) {
        if (channel == kDrumChannel || used.count(channel))
            continue;
        auto request = std::make_unique<CInstrumentLoadRequest>();
        request->path = path;
        request->name = name;
        request->guid = guid;
        request->instrument = instrument;
        request->channel = channel;
        request->matchByIndex = matchByIndex;
        Enqueue(std::move(request));
    }
}

// Both duplicate tests run before the lock is taken for the insertion, since IsQueuedDuplicate
// locks m_listLock itself and std::mutex must not be locked twice by one thread.
void CInstrumentLoadQueue::Enqueue(std::unique_ptr<CInstrumentLoadRequest> request)
{
    if (!request)
        throw bad_ptr("CInstrumentLoadQueue::Enqueue: null request");
    if (!m_ui->OnUiThread()) {
        // Requests from other threads are tested and queued on the user-interface thread.
        auto shared = std::make_shared<std::unique_ptr<CInstrumentLoadRequest>>(std::move(request));
        m_ui->Post([this, alive = std::weak_ptr<char>(m_alive), shared] {
            if (alive.lock())
                Enqueue(std::move(*shared));
        });
        return;
    }
    // During a batch the engine's list is changing, so a test now could be outdated by the end.
    // The request is held untested, and Start passes it through Enqueue again, which sets valid
    // properly.
    if (m_running.load()) {
        request->valid = false;
        std::lock_guard<std::mutex> hold(m_listLock);
        m_held.push_back(std::move(request));
        return;
    }
    const std::vector<LoadedInstrumentInfo> loaded = m_engine.LoadedInstruments();
    const bool duplicate = IsLoadedDuplicate(*request, loaded) || IsQueuedDuplicate(*request);
    request->valid = !duplicate;
    std::lock_guard<std::mutex> hold(m_listLock);
    m_requests.push_back(std::move(request));
}

// Looks for a loaded copy from the same file, by program number when matchByIndex is set and by
// GUID otherwise. A GUID match also changes the request: instrument stops being the index in the
// file and becomes the program number of the loaded copy, which AttachDuplicates sends to the
// channel.
bool CInstrumentLoadQueue::IsLoadedDuplicate(CInstrumentLoadRequest& request,
                                             const std::vector<LoadedInstrumentInfo>& loaded) const
{
    for (const LoadedInstrumentInfo& li : loaded) {
        if (!SameFile(li.path, request.path))
            continue;
        if (request.matchByIndex) {
            if (li.program == request.instrument)
                return true;
        } else if (li.guid == request.guid) {
            request.instrument = static_cast<int>(li.program);
            request.guidResolved = true;
            return true;
        }
    }
    return false;
}

bool CInstrumentLoadQueue::IsQueuedDuplicate(const CInstrumentLoadRequest& request) const
{
    // The channel plays no part in the comparison: the same instrument wanted on two channels is
    // one download. Callers must not hold m_listLock.
    std::lock_guard<std::mutex> hold(m_listLock);
    return std::any_of(m_requests.begin(), m_requests.end(), [&](const auto& q) {
        return q->instrument == request.instrument && SameFile(q->path, request.path);
    });
}

std::vector<CInstrumentLoadRequest> CInstrumentLoadQueue::QueuedRequests() const
{
    std::lock_guard<std::mutex> hold(m_listLock);
    std::vector<CInstrumentLoadRequest> out;
    // Requests already tested come first, then the held ones, whose valid flag is still false
    // because their test is yet to come.
    for (const RequestList* list : {&m_requests, &m_held})
        for (const auto& r : *list)
            out.push_back(*r);
    return out;
}

int CInstrumentLoadQueue::QueuedCount() const
{
    std::lock_guard<std::mutex> hold(m_listLock);
    return static_cast<int>(m_requests.size() + m_held.size());
}

void CInstrumentLoadQueue::SetPendingMidiFile(const std::string& path)
{
    m_pendingMidi = path;
}

// ---------------------------------------------------------------------------------------------
// Batches (user-interface thread)

void CInstrumentLoadQueue::Start(bool optionFlag, bool freeOthers, const std::string& title, HWND notifyWindow)
{
    m_notifyWindow = notifyWindow;
    m_optionFlag = optionFlag;
    // A batch is under way, so the call is remembered and Finished repeats it. There is one slot:
    // a second Start during the same batch replaces the first.
    if (m_running.load()) {
        m_deferred = DeferredStart{true, freeOthers, title};
        return;
    }
    // Assigning a new thread to a joinable std::thread would call std::terminate.
    if (m_worker.joinable())
        m_worker.join();

    RequestList held;
    {
        // The held list is emptied under the lock but enqueued after it is released, because
        // Enqueue locks again.
        std::lock_guard<std::mutex> hold(m_listLock);
        held.swap(m_held);
    }
    for (auto& r : held)
        Enqueue(std::move(r));

    // Comes after the held requests are enqueued, so that their instruments count as wanted and
    // are not freed. The merge target is good for one Start and is reset right after.
    if (freeOthers && m_mergeTarget < 0)
        FreeUnrequested();
    m_mergeTarget = -1;

    std::size_t count = 0;
    {
        std::lock_guard<std::mutex> hold(m_listLock);
        if (m_requests.empty())
            return;
        // The worker has been joined, so m_batch can be touched here. Swapping leaves m_requests
        // empty for the next batch.
        m_batch.clear();
        m_batch.swap(m_requests);
        count = m_batch.size();
    }
    m_frame->EnableMainWindow(false);
    // Before the worker: the frame lets go of the engine's notifications before the download,
    // and the dialogs take them (Listen below).
    m_frame->PauseMeters();
    m_title = title;
    // The choice counts duplicates too: one valid request and one duplicate give the batch dialog.
    // The single dialog is opened later, by RunBatch, and just when there is something to
    // download.
    m_dialog = count == 1 ? CLoadProgressSink::kSingleDialog : CLoadProgressSink::kBatchDialog;
    m_phaseBase = 0;
    if (m_progress && m_dialog == CLoadProgressSink::kBatchDialog)
        m_progress->Open(CLoadProgressSink::kBatchDialog);
    // Both flags are set before the thread exists: the worker reads m_cancel, and OnEngineNotify
    // drops notifications while m_running is false.
    m_cancel = false;
    m_running = true;
    if (m_progress)
        m_progress->Listen(true);
    // Taking the file out of m_pendingMidi leaves a path set during this batch for the next one.
    m_batchMidi = std::exchange(m_pendingMidi, std::string());
    m_worker = std::thread([this] { LoadWorker(); });
}

void CInstrumentLoadQueue::Cancel()
{
    if (!m_running.load())
        return;
    // Sets a flag that the worker reads between requests; a download in progress is not
    // interrupted. The button is disabled, as a second press would add nothing.
    m_cancel = true;
    if (m_progress) {
        m_progress->SetText(CLoadProgressSink::kTextCurrent, HostString(IDS_LOAD_CANCELING));
        m_progress->EnableCancel(false);
    }
}

void CInstrumentLoadQueue::FreeUnrequested()
{
    std::vector<GUID> wanted;
    {
        std::lock_guard<std::mutex> hold(m_listLock);
        for (const auto& r : m_requests)
            wanted.push_back(r->guid);
    }
    // With nothing queued, every loaded instrument would count as unwanted, so the method leaves
    // them alone.
    if (wanted.empty() || m_engine.LoadedInstruments().empty())
        return;
    m_frame->NotifyPanels(kPanelFreeingInstruments, 0, false);
    // Handles the engine refused to delete. Without this set the search would find the same
    // instrument again and never end. With A, B and C loaded and B wanted, A goes, then C, and the
    // third search finds nothing.
    std::set<DWORD> failed;
    for (;;) {
        // Each deletion changes the engine's list: the walk starts again at its head.
        const std::vector<LoadedInstrumentInfo> loaded = m_engine.LoadedInstruments();
        auto victim = std::find_if(loaded.begin(), loaded.end(), [&](const LoadedInstrumentInfo& li) {
            return !failed.count(li.handle) &&
                   std::none_of(wanted.begin(), wanted.end(), [&](const GUID& g) { return g == li.guid; });
        });
        if (victim == loaded.end())
            break;
        if (!m_engine.DeleteInstrument(victim->handle))
            failed.insert(victim->handle);
    }
    m_frame->NotifyPanels(kPanelInstrumentsFreed, 0, false);
}

void CInstrumentLoadQueue::OnEngineNotify(DWORD code, DWORD value)
{
    if (!m_running.load())
        return;
    switch (code) {
    case KXN_PROGRESS: {
        // The clamp keeps a stray value inside its own half of the bar. After KXN_DOWNLOAD_LOADING
        // has set the base to 100, a value of 40 puts the bar at 140.
        const int percent = std::clamp(static_cast<int>(value), 0, 100);
        SetProgress(m_phaseBase + percent);
        break;
    }
    case KXN_DOWNLOAD_BEGIN:
        m_phaseBase = 0;
        SetProgress(0);
        break;
    case KXN_DOWNLOAD_LOADING:
        m_phaseBase = kCurrentBarPhase;
        SetProgress(kCurrentBarPhase);
        break;
    case KXN_DOWNLOAD_FAILED:
    case KXN_DOWNLOAD_ROLLED_BACK: {
        const UINT id = code == KXN_DOWNLOAD_FAILED ? IDS_DOWNLOAD_FAILED_VERIFY : IDS_DOWNLOAD_NO_MEMORY;
        // Runs on the user-interface thread, so the box is shown directly and not through
        // AskFromWorker.
        AskOverProgress(m_progress, m_prompt, MakePrompt(id, HostString(id), MB_OK, id));
        break;
    }
    default:
        break;
    }
}

void CInstrumentLoadQueue::SetProgress(int position)
{
    if (m_running.load() && m_progress)
        m_progress->SetPosition(CLoadProgressSink::kBarCurrent, position);
}

// ---------------------------------------------------------------------------------------------
// The worker

void CInstrumentLoadQueue::PostProgress(std::function<void(CLoadProgressSink&)> update)
{
    // The closure holds the sink itself and not this, so running it does not touch the queue.
    if (CLoadProgressSink* sink = m_progress)
        m_ui->Post([sink, update = std::move(update)] { update(*sink); });
}

void CInstrumentLoadQueue::PostFrame(std::function<void(CHostFrame&)> call)
{
    CHostFrame* frame = m_frame;
    m_ui->Post([frame, call = std::move(call)] { call(*frame); });
}

int CInstrumentLoadQueue::AskFromWorker(HostPrompt prompt)
{
    // Starts out as the box's default answer, which is what the worker gets when the wait runs
    // out. It is shared because a box answered after that still stores its result, when this
    // function has already returned.
    auto answer = std::make_shared<std::atomic<int>>(orbi::PromptDefaultAnswer(prompt.style));
    CPromptSeam* seam = m_prompt;
    CLoadProgressSink* sink = m_progress;
    m_ui->Call([answer, seam, sink, prompt = std::move(prompt)] { answer->store(AskOverProgress(sink, seam, prompt)); },
               m_promptWaitMs);
    return answer->load();
}

void CInstrumentLoadQueue::SetBankAndDrums(const CInstrumentLoadRequest& r)
{
    if (r.bank == 0)
        return;
    m_engine.SetChannelBank(r.port, r.channel, static_cast<DWORD>(r.bank));
    if (r.bank == 1 && r.channel == kDrumChannel)
        m_engine.SetChannelControl(r.port, kDrumChannel, kDrumChannelBits, true);
}

void CInstrumentLoadQueue::LoadWorker()
{
    // An exception that leaves a thread's function ends the program. Two separate blocks let
    // EndBatch run even when RunBatch throws, so the main window is enabled again.
    try {
        RunBatch();
    } catch (...) {
        // The batch ends with its ending steps all the same.
    }
    try {
        EndBatch();
    } catch (...) {
    }
    // Posted outside both blocks, as m_running stays true until Finished runs, and the destructor
    // waits for that.
    m_ui->Post([this, alive = std::weak_ptr<char>(m_alive)] {
        if (alive.lock())
            Finished();
    });
}

void CInstrumentLoadQueue::RunBatch()
{
    // Counts the downloads, not the requests: a batch of four with one duplicate shows steps 1 to
    // 3 of 3.
    const int n = static_cast<int>(std::count_if(m_batch.begin(), m_batch.end(), [](const auto& r) { return r->valid; }));
    const bool batchDialog = m_dialog == CLoadProgressSink::kBatchDialog;
    if (batchDialog && n > 1) {
        PostProgress([title = m_title, n](CLoadProgressSink& s) {
            s.SetText(CLoadProgressSink::kTextTitle, title);
            s.SetRange(CLoadProgressSink::kBarOverall, 0, n);
            s.SetPosition(CLoadProgressSink::kBarOverall, 0);
        });
    } else if (!batchDialog && n > 0) {
        PostProgress([](CLoadProgressSink& s) {
            s.Open(CLoadProgressSink::kSingleDialog);
            s.SetRange(CLoadProgressSink::kBarCurrent, 0, 2 * kCurrentBarPhase);
            s.SetPosition(CLoadProgressSink::kBarCurrent, 0);
            s.SetText(CLoadProgressSink::kTextCurrent, std::string());
        });
    }

    int i = 0;
    for (auto& r : m_batch) {
        if (m_cancel.load())
            break;
        if (!r->valid)
            continue;
        if (batchDialog) {
            // The bar shows finished instruments while the text names the current one, hence i
            // beside i + 1. The text is built here, on the worker, and copied into the closure.
            PostProgress([i, text = FormatHostString(IDS_LOAD_PROGRESS, i + 1, n, r->name.c_str())](CLoadProgressSink& s) {
                s.SetPosition(CLoadProgressSink::kBarOverall, i);
                s.SetText(CLoadProgressSink::kTextCurrent, text);
            });
        } else {
            PostProgress([name = r->name](CLoadProgressSink& s) { s.SetText(CLoadProgressSink::kTextCurrent, name); });
        }
        const bool loaded = m_engine.DownloadInstrument(*r);
        SetBankAndDrums(*r);
        if (!loaded) {
            UINT help = 0;
            std::string text = m_engine.GetErrorText(&help);
            AskFromWorker(MakePrompt(help, std::move(text), MB_OK | MB_ICONINFORMATION, help));
        }
        ++i;
    }
    // After a cancel the overall bar stays where it stopped.
    if (batchDialog && !m_cancel.load())
        PostProgress([n](CLoadProgressSink& s) { s.SetPosition(CLoadProgressSink::kBarOverall, n); });

    AttachDuplicates();
}

void CInstrumentLoadQueue::AttachDuplicates()
{
    // Read after the downloads, so the list includes the copies this batch has just loaded, which
    // duplicates of queued requests need.
    std::vector<LoadedInstrumentInfo> loaded = m_engine.LoadedInstruments();
    for (auto& r : m_batch) {
        if (m_cancel.load())
            break;
        if (r->valid)
            continue;
        // Called for its side effect: on a match it puts the loaded copy's program number into the
        // request.
        if (!r->matchByIndex)
            IsLoadedDuplicate(*r, loaded);
        if (r->bank != 0)
            m_engine.SetChannelBank(r->port, r->channel, static_cast<DWORD>(r->bank));
        // No copy from the same file was matched by GUID, so the first loaded instrument with this
        // GUID is taken, whatever its path.
        if (!r->guidResolved) {
            auto it = std::find_if(loaded.begin(), loaded.end(),
                                   [&](const LoadedInstrumentInfo& li) { return li.guid == r->guid; });
            if (it != loaded.end()) {
                r->instrument = static_cast<int>(it->program);
                r->guidResolved = true;
            }
        }
        m_engine.ProgramChange(r->port, r->channel, r->instrument);
        if (r->bank == 1 && r->channel == kDrumChannel)
            m_engine.SetChannelControl(r->port, kDrumChannel, kDrumChannelBits, true);
    }
}

void CInstrumentLoadQueue::EndBatch()
{
    m_batch.clear();
    if (m_dialog == CLoadProgressSink::kSingleDialog || m_dialog == CLoadProgressSink::kBatchDialog)
        PostProgress([](CLoadProgressSink& s) { s.Close(); });
    PostFrame([](CHostFrame& f) { f.EnableMainWindow(true); });
    // Atomic because Start can store another window from the user-interface thread while the
    // worker reads it.
    if (const HWND notify = m_notifyWindow.load()) {
        PostFrame([notify](CHostFrame& f) {
            if (f.WindowExists(notify)) {
                f.SendCommand(notify, IDCANCEL);
                f.SendCommand(0, kCommandBatchLoaded);
            }
        });
    }
    PostFrame([](CHostFrame& f) { f.ResumeMeters(); });
    // The exchange uses the flag up, so it does not carry over into a later batch.
    if (m_optionFlag.exchange(false))
        m_ui->Post([] { SetDocumentModified(false); });
    // Without a Sequencer setting nothing is started and the file is forgotten.
    if (!m_batchMidi.empty()) {
        const std::string sequencer = ReadSettingString("Sequencer", "");
        if (!sequencer.empty())
            PostFrame([sequencer, args = std::vector<std::string>{m_batchMidi}](CHostFrame& f) {
                f.RunProgram(sequencer, args);
            });
        m_batchMidi.clear();
    }
}

void CInstrumentLoadQueue::Finished()
{
    if (m_worker.joinable())
        m_worker.join();
    if (m_progress)
        m_progress->Listen(false);
    // Must be cleared before the deferred Start below, which would otherwise see a running batch
    // and defer itself again.
    m_running = false;
    if (m_deferred.asked) {
        const DeferredStart start = std::exchange(m_deferred, DeferredStart{});
        Start(m_optionFlag.load(), start.freeOthers, start.title, m_notifyWindow.load());
    }
}

}  // namespace orbi::host
