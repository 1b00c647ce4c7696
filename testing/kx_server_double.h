// The message server's loop (Msgpump32) as the engine relies on it: a thread that looks
// at the command mailbox once per turn (every millisecond, or at once when a command is
// posted) and runs what it finds through MessageHandler. The default handler is the
// engine link library's for the two commands the engine posts: KXCMD_OPEN_PORT opens
// port 0 with the pointer as open flags and KXCMD_CLOSE_PORT closes the port the pointer
// names, both through the engine device, storing kMailboxDone | status. Every command is
// recorded with the argument and pointer the server saw with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/arena/arena.h"
#include "platform/base/base.h"
#include "shared/kx_block.h"

namespace orbi::testing {

class KxServerDouble {
public:
    struct Seen {
        std::uint16_t code;
        std::uint16_t argument;
        std::uint32_t pointer;
    };
    // Returns the 16-bit result code the server stores with the done flag.
    using Handler = std::function<std::uint16_t(std::uint16_t code, std::uint16_t argument, std::uint32_t pointer)>;

    // `device`: an open handle of the engine device for the default handler.
    KxServerDouble(const Arena& arena, kx::tagKXGlobal_Objs& block, HANDLE device);
    ~KxServerDouble();
    KxServerDouble(const KxServerDouble&) = delete;
    KxServerDouble& operator=(const KxServerDouble&) = delete;

    void SetHandler(Handler handler);
    // A paused server takes nothing (as one that is busy elsewhere or has stopped answering).
    void Pause(bool paused);
    std::vector<Seen> Commands() const;
    std::size_t Served() const;

private:
    void Loop();
    std::uint16_t DefaultHandler(std::uint16_t code, std::uint32_t pointer);

    const Arena& m_arena;
    kx::tagKXGlobal_Objs& m_block;
    HANDLE m_device;
    mutable std::mutex m_lock;
    Handler m_handler;
    std::vector<Seen> m_seen;
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace orbi::testing
