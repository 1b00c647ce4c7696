// The instrument load queue: load requests collected from the browser, performance and MIDI
// file loaders, components and drops, downloaded in batches on a worker thread while the
// progress dialogs show how far the batch is. Requests for instruments already loaded, or
// already queued, are not downloaded again: after the batch their channels get the loaded
// instrument by program change.
//
// Threads: requests are added, batches started and cancelled, and engine notifications fed
// in on the user-interface thread. The worker owns the batch it runs; requests that arrive
// meanwhile are held and join the next batch (a Start asked for during a batch runs when
// it ends). The worker reaches windows only through the user-interface call queue: progress
// and frame hooks are posted, message boxes are calls it waits for within a bound.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/core/host_seams.h"
#include "platform/base/base.h"

namespace orbi::host {

struct CInstrumentLoadRequest {
    std::string path;         // Orb file
    std::string name;         // the instrument's name from the file (progress text)
    GUID guid{};              // the instrument's GUID from the file
    int instrument = 0;       // index in the file, -1 every one; after a duplicate test the
                              // program number of the loaded copy
    int channel = -1;         // 0-15, -1 none
    int bank = 0;             // set on the channel after loading; 0 leaves the channel's bank
    int port = 0;             // engine port 0-3
    bool valid = false;       // to be downloaded; false: a duplicate, attached after the batch
    bool matchByIndex = false;
    bool guidResolved = false;
    int program = -1;         // replaces the file's program number; -1 keeps it
};

// An instrument loaded into the engine, as the duplicate tests see it.
struct LoadedInstrumentInfo {
    DWORD handle = 0;
    std::string path;
    GUID guid{};
    long program = -1;
};

// What the queue needs of the engine (the engine host; tests give a double).
class CLoadEngine {
public:
    virtual ~CLoadEngine() = default;
    // The name and GUID of instrument `index` of an Orb file; false when unreadable.
    virtual bool ReadInstrument(const std::string& path, int index, std::string& name, GUID& guid) = 0;
    // The instruments loaded now, in engine order.
    virtual std::vector<LoadedInstrumentInfo> LoadedInstruments() = 0;
    virtual bool DeleteInstrument(DWORD handle) = 0;
    virtual bool DownloadInstrument(const CInstrumentLoadRequest& request) = 0;
    virtual bool SetChannelBank(int port, int channel, DWORD bank) = 0;
    virtual bool SetChannelControl(int port, int channel, DWORD bits, bool set) = 0;
    virtual bool ProgramChange(int port, int channel, int program) = 0;
    // The text of the last engine error and its help id.
    virtual std::string GetErrorText(UINT* helpId) = 0;
};

class CInstrumentLoadQueue {
public:
    // Message boxes of the worker wait this long for the user-interface thread to show them;
    // then the worker takes the box's default button and goes on.
    static constexpr int kDefaultPromptWaitMs = 10 * 60 * 1000;

    CInstrumentLoadQueue(CLoadEngine& engine, const HostSeams& seams);
    // Cancels a running batch and waits for its end, serving the worker's calls meanwhile.
    ~CInstrumentLoadQueue();
    CInstrumentLoadQueue(const CInstrumentLoadQueue&) = delete;
    CInstrumentLoadQueue& operator=(const CInstrumentLoadQueue&) = delete;

    // Reads the instrument's name and GUID from the file and queues the request.
    void AddRequest(const std::string& path, int instrument, int channel, int port, int bank, int program);
    // Queues the instrument for port 0 on every channel 0-15 but 9 that no queued request uses.
    void AddToUnusedChannels(const std::string& path, int instrument, bool matchByIndex);
    // Takes a request: marked valid unless it duplicates a loaded instrument or a queued
    // request; duplicates are kept too. Throws bad_ptr for a null request.
    void Enqueue(std::unique_ptr<CInstrumentLoadRequest> request);

    // Starts a batch of the queued requests (see the file comment). `optionFlag`: the
    // document counts as unmodified after the batch. `freeOthers`: first frees every loaded
    // instrument no queued request names (unless a performance is being merged into a
    // channel). `notifyWindow` gets IDCANCEL when the batch ends.
    void Start(bool optionFlag, bool freeOthers, const std::string& title, HWND notifyWindow);
    // The batch dialog's Cancel: the instrument in progress finishes, the rest are dropped.
    void Cancel();
    bool IsCancelled() const { return m_cancel.load(); }
    bool IsRunning() const { return m_running.load(); }

    // Engine notifications of the progress dialogs (WM_KX_NOTIFY: KXN_PROGRESS,
    // KXN_DOWNLOAD_BEGIN, KXN_DOWNLOAD_LOADING, KXN_DOWNLOAD_FAILED, KXN_DOWNLOAD_ROLLED_BACK).
    void OnEngineNotify(DWORD code, DWORD value);
    // The current instrument's bar (phase base plus percent).
    void SetProgress(int position);

    // The Standard MIDI file the sequencer plays after the next batch.
    void SetPendingMidiFile(const std::string& path);
    // The channel a performance is being merged into (-1 none): no freeing of others then.
    void SetMergeTargetChannel(int channel) { m_mergeTarget = channel; }
    int GetMergeTargetChannel() const { return m_mergeTarget; }
    void SetPromptWaitMs(int ms) { m_promptWaitMs = ms; }

    // The requests waiting for the next batch (copies), held ones included.
    std::vector<CInstrumentLoadRequest> QueuedRequests() const;
    int QueuedCount() const;

private:
    using RequestList = std::list<std::unique_ptr<CInstrumentLoadRequest>>;

    bool IsLoadedDuplicate(CInstrumentLoadRequest& request, const std::vector<LoadedInstrumentInfo>& loaded) const;
    bool IsQueuedDuplicate(const CInstrumentLoadRequest& request) const;
    void FreeUnrequested();
    void LoadWorker();
    void RunBatch();
    void AttachDuplicates();
    void SetBankAndDrums(const CInstrumentLoadRequest& request);
    void EndBatch();
    void Finished();
    void PostProgress(std::function<void(CLoadProgressSink&)> update);
    void PostFrame(std::function<void(CHostFrame&)> call);
    int AskFromWorker(HostPrompt prompt);

    CLoadEngine& m_engine;
    CLoadProgressSink* m_progress;
    CHostFrame* m_frame;
    CPromptSeam* m_prompt;
    std::shared_ptr<CUiCalls> m_ui;
    CHostFrame m_noFrame;
    std::shared_ptr<char> m_alive = std::make_shared<char>(0);  // calls posted for later see it gone

    mutable std::mutex m_listLock;  // the queued and held lists
    RequestList m_requests;         // queued while idle
    RequestList m_held;             // arrived during a batch, tested when the next one starts
    RequestList m_batch;            // the worker's
    std::thread m_worker;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_optionFlag{false};
    std::atomic<HWND> m_notifyWindow{0};
    int m_dialog = 0;               // which dialog the batch shows
    int m_phaseBase = 0;
    std::string m_title;
    std::string m_pendingMidi;
    std::string m_batchMidi;        // the worker's: the MIDI file pending when the batch began
    int m_mergeTarget = -1;
    int m_promptWaitMs = kDefaultPromptWaitMs;
    struct DeferredStart {
        bool asked = false;
        bool freeOthers = false;
        std::string title;
    } m_deferred;
};

}  // namespace orbi::host
