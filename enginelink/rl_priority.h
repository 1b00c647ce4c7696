// The message server's scheduling while streaming: the priority classes and thread
// priorities the sequencer priority setting chooses, put onto Linux scheduling. Only the
// calling thread is changed (the server changes its own loop thread, never a caller's).
//
// A class and a thread priority give a base priority as they did on the system the
// settings were made for (real-time 24, high 13, normal 8; lowest -2 ... highest +2). A base
// of 16 or more is SCHED_FIFO at base - 15 where the user may have real-time scheduling, else
// the nearest nice level the user may have; below 16 it is SCHED_OTHER at nice 8 - base
// (normal class, normal thread: nice 0), again the nearest one allowed.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace orbi::rl {

enum class RlClass { Normal, High, RealTime };
inline constexpr int kThreadLowest = -2;
inline constexpr int kThreadNormal = 0;
inline constexpr int kThreadHighest = 2;

struct RlPriority {
    RlClass cls = RlClass::Normal;
    int thread = kThreadNormal;
    bool operator==(const RlPriority&) const = default;
};

// The table of SequencerPriority values (target base 24 - value).
RlPriority RlSequencerPriority(std::int32_t value);

// A thread's scheduling exactly as the kernel holds it.
struct RlSchedState {
    int policy = 0;    // SCHED_* with its flags
    int priority = 0;  // sched_priority
    int nice = 0;
    bool operator==(const RlSchedState&) const = default;
};
RlSchedState RlGetSched(pid_t tid);  // 0: the calling thread
bool RlSetSched(const RlSchedState& state);  // the calling thread; false when refused

// What RlApply asks of the kernel for a class and thread priority (before any fallback).
RlSchedState RlSchedFor(RlPriority p);
// Applies it to the calling thread, falling back as the header says. The state reached.
RlSchedState RlApplyPriority(RlPriority p);

}  // namespace orbi::rl
