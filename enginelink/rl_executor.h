// The command mailbox's executor (MessageHandler) with the whole command table and the
// WM_KX_SERVICE sub-codes, the server's scheduling while streaming, engine notifications,
// the effect slot commands, and the writer side of the mailbox for any process.
#pragma once

#include <cstdint>
#include <functional>

#include "enginelink/rl_priority.h"
#include "platform/base/base.h"

namespace orbi::rl {

// Posts WM_KX_NOTIFY(code, value) to the notification windows of the block, in table order,
// while notifications are on (wave manager flag bit 4). Any process, any thread; only posts.
void RlNotifyWindows(WORD code, DWORD value);

// The first streaming port opened / the last one closed (the MIDI entry points, any process).
void RlStartKXManager();
void RlStopKXManager();

// Runs a download, free or free-all at normal class (the thread priority kept), then puts
// the thread's scheduling back exactly as it was, clears the pending bit (wave manager flag
// bit 10) and, while streaming, runs one pass of the streaming service. The op's result.
WORD RlNormalClassFrame(const std::function<WORD()>& op);

// The class and thread priority the server runs at now (server thread).
RlPriority RlCurrentPriority();

// Effect slots: input channel 0-31 or aux bus 0-7, stage 0-3. Add: 0, 1 when all four slots
// are in use, 4 when the engine cannot insert the effect (no effect with that id, no memory),
// 0x15 for a channel or bus out of range. Free: 0, or 0x15 out of range.
DWORD RlAddInsertEffect(WORD channel, DWORD effectId);
DWORD RlAddBusEffect(WORD bus, DWORD effectId);
DWORD RlFreeInsertEffect(WORD channel, DWORD stage);
DWORD RlFreeBusEffect(WORD bus, DWORD stage);

// The writer side of the mailbox, from any process with the block mapped: posts one command
// and wakes the server. The command's 16-bit result (0 for a no-wait command); 0x12 when the
// mailbox is busy, there is no engine, or the server has gone (within a bounded time, never
// by writing into a block whose server has gone).
WORD RlSendCommand(DWORD command, WORD argument, DWORD pointer, bool noWait);

}  // namespace orbi::rl
