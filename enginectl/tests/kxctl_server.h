// The message server for the control library's process tests: a child process that starts
// the engine link library's server (InitDriver with kx.so and the DSP station in its kernel
// host), resets the library's shared state as the message server does at its start, and runs
// the mailbox from its loop: the link library's commands through MessageHandler (each one
// recorded), and a few test commands of its own. Its loop can be paused (a paused server
// takes nothing) and stopped; tests kill it to see what clients do without it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "platform/base/base.h"
#include "shared/kx_block.h"

namespace orbi::testing::kxctl {

// Test commands (outside the link library's table).
inline constexpr DWORD kEcho = 0x8040;          // answers 0x8000 | (pointer & 0x7FFF)
inline constexpr DWORD kEchoNothing = 0x8041;   // stores no result (the server's done flag alone)
inline constexpr DWORD kPayloadSum = 0x8042;    // answers the sum of the payload's bytes (its size from the
                                                // header in front of it), 0xFFFF when unreadable
inline constexpr DWORD kPayloadBlocks = 0x8043;  // answers how many payload allocations the arena holds
inline constexpr DWORD kHang = 0x8044;          // never returns (the server must be killed)

// The server lists four MIDI outputs named this prefix and the port number from 1 (the MIDI
// output driver's devices): opening one opens its engine port through the station.
inline constexpr const char* kDriverPortName = "Corvane MidiOut: Port ";

// Starts the server and waits until it is up; its pid.
pid_t StartServer();
// Kills it and reaps it (a clean stop would wait for every process that still maps the engine).
void KillServer(pid_t server);
// Pauses / resumes its loop (and waits until it is paused).
bool PauseServer();
void ResumeServer();
// Stops it (WM_KX_SHUTDOWN); its exit code.
int StopServer(pid_t server);
// The link library's commands the server ran, in order: {code, argument, pointer}.
std::vector<std::vector<std::uint32_t>> ServedCommands();
// The downloads the server ran: the channel and the path of the request as it found them.
std::vector<std::pair<unsigned, std::string>> ServedDownloads();
// How many times `code` was served.
std::size_t ServedCount(std::uint32_t code);

// The shared block as this process sees it, through the link library (RLC_GET_GLOBAL_OBJS),
// null without an engine.
kx::tagKXGlobal_Objs* ClientBlock();

// A test with the server running from its SetUp to its TearDown.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    pid_t server = -1;
};

// Named events between test processes.
void Signal(const char* name);
bool WaitSignal(HANDLE event, DWORD ms = 30000);

}  // namespace orbi::testing::kxctl
