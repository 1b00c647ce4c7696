// What the engine host and the instrument load queue need of the program's windows, as small
// seams the windows implement: message boxes (CPromptSeam), the load progress dialogs
// (CLoadProgressSink), the main frame's hooks (CHostFrame), and the queue of calls a worker
// thread hands to the user-interface thread (CUiCalls). Without windows (tests, a headless
// run) the defaults log prompts and take their default buttons.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "enginectl/kxctl.h"
#include "platform/base/base.h"

namespace orbi::host {

// A null object or argument where the host needs one (the class library's bad pointer).
class bad_ptr : public std::logic_error {
public:
    explicit bad_ptr(const char* what) : std::logic_error(what) {}
};

// A message box: the text's number in the string table, the pieces formatted into it, the
// text as shown, buttons, icon, default button and modality (MB_*), and its help id.
struct HostPrompt {
    UINT stringId = 0;
    std::vector<std::string> args;
    std::string text;
    std::string caption;
    UINT style = MB_OK;
    UINT helpId = 0;
};

// Shows message boxes. Called on the user-interface thread only.
class CPromptSeam {
public:
    virtual ~CPromptSeam() = default;
    // The button the user chose (IDOK, IDYES, IDNO, ...).
    virtual int Ask(const HostPrompt& prompt) = 0;
};

// A box with the program's caption.
HostPrompt MakePrompt(UINT stringId, std::string text, UINT style, UINT helpId);

// Asks through `seam`, or without one through the platform's prompt (a headless process
// logs the box and takes its default button).
int AskUser(CPromptSeam* seam, const HostPrompt& prompt);

// The load progress dialogs: dialog 194 for one instrument (bar 1062, text 1309) and dialog
// 195 for a batch (title 1311, overall bar 1064, current text 1309, current bar 1062, Cancel).
// Called on the user-interface thread only. The Cancel button calls
// CInstrumentLoadQueue::Cancel.
class CLoadProgressSink {
public:
    static constexpr int kSingleDialog = 194;
    static constexpr int kBatchDialog = 195;
    static constexpr int kBarCurrent = 1062;  // 0-200: loading 0-100, then checking 100-200
    static constexpr int kBarOverall = 1064;  // 0 to the batch's instrument count
    static constexpr int kTextCurrent = 1309;
    static constexpr int kTextTitle = 1311;

    virtual ~CLoadProgressSink() = default;
    virtual void Open(int dialog) = 0;  // created when needed, and shown
    virtual void Close() = 0;           // hidden
    virtual void SetText(int control, const std::string& text) = 0;
    virtual void SetRange(int bar, int low, int high) = 0;
    virtual void SetPosition(int bar, int position) = 0;
    virtual void EnableCancel(bool enable) = 0;
    // The dialog gets out of the way of a message box (it stays above the program's other
    // windows), and comes back when the box was answered and the dialog is still open.
    virtual void SendToBack() {}
    virtual void BringForward() {}
    // From Listen(true) until Listen(false) the engine's notifications reach the queue's
    // OnEngineNotify while the load runs; Listen(false) first hands over those that arrived.
    virtual void Listen(bool /*on*/) {}
};

// Panel notification codes the host sends (the panels' broadcast entry).
inline constexpr UINT kPanelConfigChanged = 1;
inline constexpr UINT kPanelFreeingInstruments = 17;
inline constexpr UINT kPanelInstrumentsFreed = 18;
// The main window's command sent after a batch ends.
inline constexpr UINT kCommandBatchLoaded = 32803;

// The main frame's hooks. Called on the user-interface thread only.
class CHostFrame {
public:
    virtual ~CHostFrame() = default;
    virtual void PauseMeters() {}
    virtual void ResumeMeters() {}  // WM_HOST_RESUME_METERS
    // Disables the main window, or enables it again with the focus, activated.
    virtual void EnableMainWindow(bool /*enable*/) {}
    virtual bool WindowExists(HWND /*window*/) { return false; }
    // WM_COMMAND with `command` to a window; window 0 is the main window.
    virtual void SendCommand(HWND /*window*/, UINT /*command*/) {}
    // A panel notification to the four port panels and the DSP station panel, and with
    // `statusPane` to the status pane too.
    virtual void NotifyPanels(UINT /*code*/, long /*argument*/, bool /*statusPane*/) {}
    // Hands a program and its arguments (a vector, never a command line) to the program's
    // external program runner; false when it could not start it.
    virtual bool RunProgram(const std::string& /*program*/, const std::vector<std::string>& /*args*/)
    {
        return false;
    }
};

// Calls handed to the user-interface thread: the thread that constructs the object is that
// thread. Other threads post calls or make calls and wait for them within a bound; the
// user-interface thread runs them in order from Pump (a GUI calls Pump from the event its
// wake-up hook posts itself).
class CUiCalls {
public:
    CUiCalls();
    ~CUiCalls();
    CUiCalls(const CUiCalls&) = delete;
    CUiCalls& operator=(const CUiCalls&) = delete;

    bool OnUiThread() const { return std::this_thread::get_id() == m_uiThread; }

    // Any thread. Queued to run on the user-interface thread, in posting order.
    void Post(std::function<void()> call);
    // Any thread. Runs `call` on the user-interface thread and waits until it ran: true then.
    // False when `timeoutMs` passed first; a call that had not started then never runs, so
    // it must own what it captures. On the user-interface thread it runs at once.
    bool Call(std::function<void()> call, int timeoutMs);

    // User-interface thread: runs the calls waiting; how many ran.
    int Pump();
    // User-interface thread: pumps until `done` holds (true) or `timeoutMs` passed (false).
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs);

    // Called (on the posting thread) after each call queued.
    void SetWakeup(std::function<void()> wakeup);

private:
    struct Item;
    void Queue(std::shared_ptr<Item> item);

    std::thread::id m_uiThread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<Item>> m_items;
    std::function<void()> m_wakeup;
};

// What the engine host is given of the program's windows. Null seams are served by the
// defaults above; a null call queue is made on the constructing thread.
struct HostSeams {
    CPromptSeam* prompt = nullptr;
    CLoadProgressSink* progress = nullptr;
    CHostFrame* frame = nullptr;
    std::shared_ptr<CUiCalls> ui;
};

}  // namespace orbi::host
