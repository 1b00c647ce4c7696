/*
 * Turns a priority class and thread level into Linux scheduling settings and applies them to the
 * calling thread. The two add up to one base number: 16 and above asks for SCHED_FIFO, anything
 * lower for a nice level under SCHED_OTHER. When the user's limits forbid the wanted setting,
 * RlApplyPriority steps down to the nearest one allowed and returns what is really in force.
 * RlGetSched and RlSetSched read a state and put it back.
 */
#include "enginelink/rl_priority.h"

#include <algorithm>
#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace orbi::rl {
namespace {

int Base(RlPriority p)
{
    const int classBase = p.cls == RlClass::RealTime ? 24 : p.cls == RlClass::High ? 13 : 8;
    return classBase + std::clamp(p.thread, kThreadLowest, kThreadHighest);
}

bool SetNice(int nice) { return setpriority(PRIO_PROCESS, 0, nice) == 0; }

// Sets `nice`, or the nearest level towards the current one that the user may have (a
// user may always keep the current level or raise it).
int SetNearestNice(int nice)
{
    nice = std::clamp(nice, -20, 19);
    const int current = RlGetSched(0).nice;
    // Lower nice is stronger. Wanting -5 from 0 where the limit is -2, it tries -5, -4, -3 and
    // stops at -2.
    for (int n = nice; n < current; ++n)
        if (SetNice(n))
            return n;
    SetNice(std::max(nice, current));
    return RlGetSched(0).nice;
}

}  // namespace

RlPriority RlSequencerPriority(std::int32_t value)
{
    // A larger value means a weaker priority: 0 gives 24 (real time), 9 gives 15 (High), 16 gives
    // 8 (Normal). The 64-bit subtraction keeps extreme negative values from overflowing.
    const std::int64_t t = 24 - std::int64_t{value};
    if (t >= 24)
        return {RlClass::RealTime, kThreadNormal};
    if (t >= 18)
        return {RlClass::RealTime, kThreadLowest};
    if (t >= 15)
        return {RlClass::High, kThreadHighest};
    if (t >= 12)
        return {RlClass::High, kThreadNormal};
    if (t == 11)
        return {RlClass::High, kThreadLowest};
    if (t >= 9)
        return {RlClass::Normal, kThreadHighest};
    return {RlClass::Normal, kThreadNormal};
}

RlSchedState RlGetSched(pid_t tid)
{
    RlSchedState s;
    s.policy = sched_getscheduler(tid);
    sched_param param{};
    if (sched_getparam(tid, &param) == 0)
        s.priority = param.sched_priority;
    // getpriority may rightly return -1, so only errno tells an error from that nice level.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    s.nice = errno == 0 ? nice : 0;
    return s;
}

bool RlSetSched(const RlSchedState& state)
{
    sched_param param{};
    param.sched_priority = state.priority;
    // If this fails, the nice level is not touched.
    if (sched_setscheduler(0, state.policy, &param) != 0)
        return false;
    return SetNice(state.nice);
}

RlSchedState RlSchedFor(RlPriority p)
{
    const int base = Base(p);
    RlSchedState s;
    if (base >= 16) {
        s.policy = SCHED_FIFO;
        // Base 16 maps to 1, the lowest FIFO priority, and base 24 to 9.
        s.priority = std::min(base - 15, sched_get_priority_max(SCHED_FIFO));
        s.nice = 0;
    } else {
        s.policy = SCHED_OTHER;
        s.priority = 0;
        // Base 8 is nice 0; base 13 is nice -5.
        s.nice = 8 - base;
    }
    return s;
}

RlSchedState RlApplyPriority(RlPriority p)
{
    const RlSchedState want = RlSchedFor(p);
    if (want.policy == SCHED_FIFO) {
        sched_param param{};
        param.sched_priority = want.priority;
        if (sched_setscheduler(0, SCHED_FIFO, &param) == 0) {
            SetNice(0);  // not used by SCHED_FIFO; left at its neutral value
            return RlGetSched(0);
        }
        // A real-time limit below the wanted priority: the highest the user may have.
        rlimit r{};
        if (getrlimit(RLIMIT_RTPRIO, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur > 0 &&
            static_cast<int>(r.rlim_cur) < want.priority) {
            param.sched_priority = static_cast<int>(r.rlim_cur);
            if (sched_setscheduler(0, SCHED_FIFO, &param) == 0) {
                SetNice(0);
                return RlGetSched(0);
            }
        }
        // No real-time scheduling for this user: the nearest nice level.
        sched_param none{};
        sched_setscheduler(0, SCHED_OTHER, &none);
        // want.nice is 0 for a FIFO request, so the level is worked out from the base again: 24
        // gives -16.
        SetNearestNice(8 - Base(p));
        return RlGetSched(0);
    }
    sched_param none{};
    sched_setscheduler(0, SCHED_OTHER, &none);
    SetNearestNice(want.nice);
    return RlGetSched(0);
}

}  // namespace orbi::rl
