/*
 * Answers mailbox commands on a thread that runs from construction to destruction. Each command is
 * logged, then passed to the installed handler or, with none set, to a default that opens or
 * closes ports through the device. One mutex guards the log and the handler, while pausing and
 * stopping go through atomics.
 */
#include "testing/kx_server_double.h"

#include <chrono>

#include "platform/devio/devio.h"
#include "shared/kx_mailbox.h"
#include "shared/kx_requests.h"

namespace orbi::testing {

using namespace orbi::kx;

// m_thread is declared last, so the lock, flags and handler exist before Loop starts.
KxServerDouble::KxServerDouble(const Arena& arena, tagKXGlobal_Objs& block, HANDLE device)
    : m_arena(arena), m_block(block), m_device(device), m_thread([this] { Loop(); })
{
}

KxServerDouble::~KxServerDouble()
{
    m_stop = true;
    // The stop flag is already set, so a loop woken here from its mailbox wait ends at its next
    // check.
    FutexWake(m_arena.word(kKxWordMailboxState), 1 << 30);
    m_thread.join();
}

void KxServerDouble::SetHandler(Handler handler)
{
    std::lock_guard lock(m_lock);
    m_handler = std::move(handler);
}

void KxServerDouble::Pause(bool paused) { m_paused = paused; }

std::vector<KxServerDouble::Seen> KxServerDouble::Commands() const
{
    std::lock_guard lock(m_lock);
    return m_seen;
}

std::size_t KxServerDouble::Served() const
{
    std::lock_guard lock(m_lock);
    return m_seen.size();
}

std::uint16_t KxServerDouble::DefaultHandler(std::uint16_t code, std::uint32_t pointer)
{
    std::uint32_t status = 0;
    ULONG_PTR bytes = 0;
    // Codes other than these two do nothing and return status 0.
    if (code == (KXCMD_OPEN_PORT & kMailboxCodeMask)) {
        KxPortRequest in{0, pointer};
        devio::Control(m_device, IOCTL_KX_OPEN_PORT, &in, sizeof in, &status, 4, &bytes);
    } else if (code == (KXCMD_CLOSE_PORT & kMailboxCodeMask)) {
        KxPortRequest in{pointer, 0};
        devio::Control(m_device, IOCTL_KX_CLOSE_PORT, &in, sizeof in, &status, 4, &bytes);
    }
    return static_cast<std::uint16_t>(status);
}

void KxServerDouble::Loop()
{
    while (!m_stop) {
        if (!m_paused) {
            KxMailboxServe(m_arena, m_block, [&](std::uint16_t code, std::uint16_t argument, std::uint32_t pointer) {
                Handler handler;
                {
                    // Logged before it is answered, so Served() can count a command whose result
                    // is not stored yet. The handler is copied and runs unlocked, so it may call
                    // SetHandler or Commands without deadlock.
                    std::lock_guard lock(m_lock);
                    m_seen.push_back({code, argument, pointer});
                    handler = m_handler;
                }
                const std::uint16_t result = handler ? handler(code, argument, pointer) : DefaultHandler(code, pointer);
                m_block.mailbox.result = kMailboxDone | result;
            });
        }
        if (m_paused)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            KxMailboxWaitState(m_arena, kMailboxIdle, 1);
    }
}

}  // namespace orbi::testing
