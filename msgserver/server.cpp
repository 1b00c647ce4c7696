// The server's start, its loop and its stop.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "enginelink/rivlink32.h"
#include "msgserver/msgpump.h"
#include "platform/drives/drives.h"
#include "platform/ipc/ipc.h"
#include "platform/khost/khost.h"
#include "shared/kx_block.h"
#include "shared/kx_mailbox.h"
#include "shared/kxctl_shared.h"
#include "shared/kx_requests.h"

namespace orbi::msgpump {
namespace {

using kx::tagKXGlobal_Objs;
using InitDriverFn = tagKXGlobal_Objs* (*)();
using CleanupDriverFn = int (*)();
using MixerStateSaveErrorFn = int (*)();

constexpr const char* kMutexName = "KXMsgpump32";
constexpr const char* kLinkLibrary = "rivlink32.so";
// The exit code when the engine could not be served (0 otherwise: a stop, a second start,
// or Yes to the crash guard's question).
constexpr int kNotStarted = 1;

// SIGTERM and SIGINT as WM_KX_SHUTDOWN to the loop thread. The process blocks both signals
// before it starts any thread (main); this thread alone takes them, with sigwait, and only
// posts, so the loop stops between two messages as it does for the message itself.
class SignalWatch {
public:
    explicit SignalWatch(DWORD loopThread) : m_thread([this, loopThread] { Watch(loopThread); }) {}
    ~SignalWatch()
    {
        m_stopping.store(true);
        pthread_kill(m_thread.native_handle(), SIGTERM);
        m_thread.join();
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    void Watch(DWORD loopThread)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0 || m_stopping.load())
                return;
            std::fprintf(stderr, "Msgpump32: %s: stopping\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
            PostThreadMessage(loopThread, kx::WM_KX_SHUTDOWN, 0, 0);
        }
    }

    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

void SleepOneMillisecond()
{
    timespec t{0, 1000000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// The loop, one pass per message: the mailbox first; else one queued program change; then
// the message itself; then 1 ms. Ends with WM_KX_SHUTDOWN or a quit message.
void Serve(tagKXGlobal_Objs& block, RivlinkMessageHandler handler)
{
    const Arena& arena = kh::HostArena();
    const kx::KxMailboxHandler mailbox = [handler](std::uint16_t code, std::uint16_t argument, std::uint32_t pointer) {
        handler(code, argument, pointer);
    };
    for (bool quit = false; !quit;) {
        MSG msg{};
        const BOOL got = GetMessage(&msg, 0, 0, 0);
        if (got == 0)
            break;  // a quit message
        if (got < 0) {
            WriteDiagLog("Msgpump32: the message queue failed (error %u); stopping.\r\n",
                         static_cast<unsigned>(GetLastError()));
            break;
        }
        if (!kx::KxMailboxServe(arena, block, mailbox)) {
            // The count is read without its lock: a torn read only delays the service by one
            // pass or makes the handler find nothing; the handler takes the entry under it.
            const std::uint32_t queued = block.programQueueCount;
            if (queued != 0)
                handler(static_cast<WORD>(kx::WM_KX_SERVICE), static_cast<WORD>(kx::KXCMD_SERVICE_PROGRAM_CHANGES), 0);
        }
        switch (msg.message) {
        case kx::WM_KX_SERVICE:
            handler(static_cast<WORD>(kx::WM_KX_SERVICE), static_cast<WORD>(msg.wParam), static_cast<DWORD>(msg.lParam));
            break;
        case kx::WM_KX_SHUTDOWN:
            quit = true;
            break;
        default:
            break;  // only wakes the loop
        }
        SleepOneMillisecond();
    }
}

}  // namespace

int StopRunningServer()
{
    constexpr int kEndBoundMs = 60000;
    // A refused folder tells nothing about a server: no stop was made.
    if (RuntimeDirectory().empty()) {
        std::fprintf(stderr, "Msgpump32: no runtime folder to look for a server in: %s\n", FolderRefusal().c_str());
        return 1;
    }
    const ipc::OwnerStop stop = ipc::StopMutexOwner(kMutexName, kEndBoundMs);
    const int pid = static_cast<int>(stop.pid);
    switch (stop.outcome) {
    case ipc::OwnerStop::NoOwner:
        std::printf("Msgpump32: no message server runs for this user\n");
        return 0;
    case ipc::OwnerStop::NotSignalled:
        std::fprintf(stderr, "Msgpump32: the message server (process %d) cannot be told to stop: %s\n", pid,
                     std::strerror(stop.error));
        return 1;
    case ipc::OwnerStop::StillRunning:
        std::fprintf(stderr, "Msgpump32: the message server (process %d) did not end within %d s\n", pid,
                     kEndBoundMs / 1000);
        return 1;
    case ipc::OwnerStop::Stopped:
        break;
    }
    std::printf("Msgpump32: the message server (process %d) stopped\n", pid);
    return 0;
}

int Run(const Options& options)
{
    // 1. One server per user's runtime folder.
    HANDLE mutex = CreateMutex(nullptr, TRUE, kMutexName);
    if (!mutex) {
        std::fprintf(stderr, "Msgpump32: no runtime folder to run in: %s\n", FolderRefusal().c_str());
        return kNotStarted;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        std::fprintf(stderr, "Msgpump32: a message server already runs for this user; this one ends\n");
        return 0;
    }

    // Named objects a server that was killed left, which nobody holds any more.
    if (const unsigned stale = ipc::RemoveUnheldNamedObjects(false))
        std::fprintf(stderr, "Msgpump32: removed %u files of named objects nobody held\n", stale);

    // 2. The crash guard: the last driver load never came back.
    if (ReadRegistryDword(HKEY_LOCAL_MACHINE, kSynthKey, kLoadingDrivers, 0) != 0 &&
        UserPrompt(kCrashText, kCrashCaption, MB_YESNO | MB_ICONWARNING) == IDYES) {
        CloseHandle(mutex);
        return 0;
    }

    // The drive letters the file monitor and the engine's clients name drives by.
    drives::LoadDriveMap();

    // 3. The thread's queue, before anyone learns its id.
    MSG early;
    PeekMessage(&early, 0, 0, 0, PM_REMOVE);
    const SignalWatch signals(GetCurrentThreadId());

    // 4, 5. A fresh log; the engine link library from this program's folder. The engine
    // control library's shared state starts fresh too: ids, loop owner and counts of an earlier
    // run outlive its processes in shared memory.
    DeleteDiagLog();
    // Queues of a server (and its clients) that were killed stay until someone clears them.
    if (const unsigned stale = RemoveDeadThreadQueues())
        WriteDiagLog("Msgpump32: removed %u files of message queues whose threads had ended.\r\n", stale);
    {
        kxctl::KxctlSharedState* shared = nullptr;
        kxctl::KxctlProcessTable* table = nullptr;
        kxctl::KxEffectModuleTable* modules = nullptr;
        kxctl::KxctlRecreateSections(shared, table, modules);
        if (!shared || !table || !modules)
            std::fprintf(stderr, "Msgpump32: the engine control library's shared state could not be made anew\n");
    }
    const std::string library = PathJoin(ModuleDirectory(), kLinkLibrary);
    // Unloading closes the handle but leaves the library mapped: its per-process state lives
    // until exit, for its exit handler.
    void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    auto init = module ? reinterpret_cast<InitDriverFn>(dlsym(module, "InitDriver")) : nullptr;
    if (!init) {
        std::fprintf(stderr, "Msgpump32: cannot load %s: %s\n", library.c_str(), module ? "no InitDriver" : dlerror());
        if (module)
            dlclose(module);
        CloseHandle(mutex);
        return kNotStarted;
    }

    // 6-10. The engine's start, tried up to MaxInitializationTries times.
    const DWORD tries = ReadRegistryDword(HKEY_LOCAL_MACHINE, kSynthKey, kMaxInitializationTries,
                                          kDefaultInitializationTries);
    WriteRegistryDword(HKEY_LOCAL_MACHINE, kSynthKey, kLoadingDrivers, 1);
    tagKXGlobal_Objs* block = nullptr;
    DWORD made = 0;
    while (!block && made < tries) {
        ++made;
        block = init();
    }
    if (made > 1) {
        if (block)
            WriteDiagLog("System succeeded, but it took %d tries. \r\n", static_cast<int>(made));
        else
            WriteDiagLog("System failed on all %d tries. \r\n", static_cast<int>(tries));
    }
    WriteRegistryDword(HKEY_LOCAL_MACHINE, kSynthKey, kLoadingDrivers, 0);
    if (!block) {
        std::fprintf(stderr, "Msgpump32: the engine did not start (%u tries); see %s\n", static_cast<unsigned>(made),
                     DiagLogPath().c_str());
        dlclose(module);
        CloseHandle(mutex);
        return kNotStarted;
    }

    // 11. The handler: the block holds a token that only this process's table resolves.
    const std::uint32_t token = block->mailbox.handlerToken;
    const auto* entry = static_cast<const RivlinkHandlerEntry*>(kh::TokenTarget(token, kRivlinkHandlerToken));
    const bool served = entry && entry->handler;
    if (served) {
        std::printf("Msgpump32: %s\n", ChooseOutput(options).c_str());
        std::fflush(stdout);
        FinishLeftWavCardTakes();
        std::printf("Msgpump32: serving (process %d)\n", static_cast<int>(getpid()));
        std::fflush(stdout);
        NotifyServiceManager("READY=1\nSTATUS=serving");
        {
            // The bridge's devices find the engine from here on; it stops before the engine.
            SequencerBridge bridge;
            Serve(*block, entry->handler);
        }
        NotifyServiceManager("STOPPING=1");
    } else {
        WriteDiagLog("Msgpump32: the message handler token %08X is not the engine link library's; refused.\r\n",
                     static_cast<unsigned>(token));
        std::fprintf(stderr, "Msgpump32: the engine gave no message handler; stopping\n");
    }

    // Stop: the drivers unloaded, the library unloaded, the mutex released.
    if (auto cleanup = reinterpret_cast<CleanupDriverFn>(dlsym(module, "CleanupDriver")))
        cleanup();
    // A mixer state that could not be kept is said at the stop too: a full state folder may
    // keep it out of the log.
    if (auto saveError = reinterpret_cast<MixerStateSaveErrorFn>(dlsym(module, "MixerStateSaveError")))
        if (const int error = saveError())
            std::fprintf(stderr, "Msgpump32: the mixer state could not be kept in %s (%s); the mixer changes of this run are lost\n",
                         PathJoin(WindowsDirectory(), "kx.dat").c_str(), std::strerror(error));
    block = nullptr;
    dlclose(module);
    // The runtime folder as the server found it: the files of its named objects go, but for
    // those a client still holds (its process keeps them until it ends). The mutex goes last,
    // while still owned.
    ipc::RemoveUnheldNamedObjects(true);
    CloseHandle(mutex);
    std::printf("Msgpump32: stopped\n");
    std::fflush(stdout);
    return served ? 0 : kNotStarted;
}

}  // namespace orbi::msgpump
