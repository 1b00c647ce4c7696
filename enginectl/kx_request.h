// The library's writer of the command mailbox: one command into the shared block's mailbox,
// the message server woken, the answer awaited. Every class that sends a command builds one
// on its stack for the call.
//
// Writers of all processes are kept apart by the mailbox protocol of shared/kx_mailbox.h
// (the mailbox lock from the busy test to the result). A wait looks at the mailbox at least
// every 50 ms and is bounded: a server that has gone, or never takes the command, answers
// 0x12 within about a second (the command is withdrawn when the server had not taken it).
#pragma once

#include <cstdint>
#include <functional>

#include "enginectl/kxctl.h"
#include "shared/kx_block.h"

class KXCTL_API CKxRequest {
public:
    // `block`: the shared block as this process sees it (null: every send answers 0x12).
    explicit CKxRequest(orbi::kx::tagKXGlobal_Objs* block);
    virtual ~CKxRequest();

    // Posts `command` (KXCMD_*) with its 16-bit argument and its pointer argument (an arena
    // address or a number, as the command says) and waits for the answer. The engine result
    // code; 0x12 when the mailbox was busy (nothing written), without an engine, or when the
    // server went away or did not take the command in time.
    WORD Send(DWORD command, DWORD data, WORD value);
    // The same, with `fill` run once the mailbox has been found free and is held, before the
    // command is posted: what the command reads from the block (a download request) is
    // written there only by the writer whose command the server will run.
    WORD Send(DWORD command, DWORD data, WORD value, const std::function<void()>& fill);
    // Copies `size` bytes into a payload in the engine arena and sends the command with the
    // payload's address; the payload is released after the answer, whatever it was. A
    // payload that cannot be made sends the command with a null pointer.
    WORD SendWithPayload(DWORD command, const void* payload, WORD value, DWORD size);

    // Releases a payload made by KxAllocSharedPayload (nothing for any other pointer).
    static void FreePayload(void* payload);

private:
    orbi::kx::tagKXGlobal_Objs* m_block;
};

namespace orbi::kxctl {

// A payload of `size` bytes in the engine arena, readable by the message server: the pointer
// to its first byte in this process, null when the engine cannot give one. It starts with an
// 8-byte header (+0 the size, +4 the engine's handle of the memory) before the pointer; the
// library frees it from its own record, never from the header.
KXCTL_API void* KxAllocSharedPayload(DWORD size);
// The payload's arena address, as the command's pointer argument carries it (0 for null).
KXCTL_API DWORD KxPayloadAddress(const void* payload);

}  // namespace orbi::kxctl
