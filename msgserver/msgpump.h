// The engine message server Msgpump32: the one process that owns the engine. It loads the
// engine link library rivlink32 from its own folder, has it start the drivers in this
// process's kernel host, and then runs, on its only loop thread, every mailbox command,
// queued program change and service message of every client until it is told to stop
// (WM_KX_SHUTDOWN, or SIGTERM / SIGINT, which post that message).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/base.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"

namespace orbi::msgpump {

// --- Command line -----------------------------------------------------------------------
// Which card the server writes into the hardware settings for this start.
enum class OutputChoice {
    Settings,     // none: the hardware settings stay as they are
    AlsaDefault,  // ALSA's "default" PCM, or the null card when the station does not list it
    Null,         // the null card
    Wav,          // the WAV-file card, writing `wavFile`
    Jack,         // the JACK card (by name while a server may run that the station did not find in
                  // time: a card present stands in until it answers), else the null card
    Alsa,         // the ALSA PCM `alsaDevice`, or the null card when the station does not list it
};

struct Options {
    int crashAnswer = IDNO;  // the crash-guard question's answer when nobody can answer it
    OutputChoice output = OutputChoice::Settings;
    std::string wavFile;
    std::string alsaDevice;
    bool help = false;
    bool stop = false;  // --stop: stop the server that runs for this user, and end
};

// Parses argv[1..]. Empty, or what is wrong with the command line.
std::string ParseOptions(int argc, const char* const* argv, Options& options);
extern const char* const kUsage;

// --- Registry and the diagnostic log -------------------------------------------------------
// The synth settings key (HKEY_LOCAL_MACHINE) holding the crash guard and the tries.
inline constexpr const char* kSynthKey = "SOFTWARE\\Halden\\Kestrel\\Settings";
inline constexpr const char* kLoadingDrivers = "LoadingDrivers";
inline constexpr const char* kMaxInitializationTries = "MaxInitializationTries";
inline constexpr DWORD kDefaultInitializationTries = 4;

// A DWORD of an existing key; `def` when the key or the value cannot be read.
DWORD ReadRegistryDword(HKEY root, const char* key, const char* value, DWORD def);
// Writes a DWORD into an existing key; nothing when the key does not exist.
void WriteRegistryDword(HKEY root, const char* key, const char* value, DWORD data);

// crvdiag.log in the state folder, shared with the engine link library.
std::string DiagLogPath();
void DeleteDiagLog();
// Appends one formatted text (created without header when missing).
void WriteDiagLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- The caption and text of the crash-guard question ------------------------------------------
inline constexpr const char* kCrashCaption = "OrbiStudio System Warning!";
inline constexpr const char* kCrashText =
    "Your system has recovered from a serious error.\r\n Would you like to disable all drivers associated with the "
    "Orbi technology?";

// --- Stopping a running server ---------------------------------------------------------------
// Stops the server of this runtime folder as SIGTERM does and waits for its end: 0 once it
// ended or when none ran, 1 when the runtime folder was refused, the server could not be
// signalled or did not end in time.
int StopRunningServer();

// --- Output card ------------------------------------------------------------------------------
// Writes the hardware settings for `options.output` (nothing for Settings) from the DSP
// station's output table and answers the line that names the card sound goes to.
std::string ChooseOutput(const Options& options);
// Completes the takes that the WAV card of an ended server left unfinished beside the file
// the hardware settings name (audio::FinishLeftWavTakes).
void FinishLeftWavCardTakes();

// --- Service manager ------------------------------------------------------------------------
// Sends one state ("READY=1", "STOPPING=1") to the service manager that started this
// process ($NOTIFY_SOCKET); nothing without one.
void NotifyServiceManager(std::string_view state);

// --- The sequencer bridge ----------------------------------------------------------------------
// Starts the bridge program orbimidi-seq from this program's folder (nothing when it is not
// there), which lets Linux MIDI programs play the engine's ports; a bridge that ends by
// itself is collected at once and its end said; the object's end stops the bridge (SIGTERM,
// then SIGKILL after 10 s).
class SequencerBridge {
public:
    SequencerBridge();
    ~SequencerBridge();
    SequencerBridge(const SequencerBridge&) = delete;
    SequencerBridge& operator=(const SequencerBridge&) = delete;

private:
    void Reap();
    void Signal(int signal);

    Process m_process;  // the reaper thread's once started
    pid_t m_pid = -1;
    int m_pidfd = -1;
    std::thread m_reaper;
    std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_done = false;      // the bridge has ended and been collected
    bool m_stopping = false;  // the server stops it
};

// --- The server -----------------------------------------------------------------------------
// The whole life of the server: start, loop, stop. The exit code: 0 after a stop, a second
// start or Yes to the crash guard's question; 1 when the engine could not be started or served.
int Run(const Options& options);

}  // namespace orbi::msgpump
