// Service messages posted to the server thread after a delay, so that a service that has
// nothing to do yet waits instead of posting itself again at once.
#pragma once

#include "platform/base/base.h"
#include "platform/registry/registry.h"

namespace orbi::rl {

// Posts WM_KX_SERVICE with `subCode` to `thread` once `ms` have passed. A sub-code already
// waiting keeps the earlier of its two times. Runs on one helper thread, made at first use.
void RlPostServiceLater(DWORD thread, WORD subCode, unsigned ms);
// Posts every waiting post now (a test rig that renders faster than real time: each of its
// render calls stands for the time the posts wait).
void RlPostLaterNow();
// Posts WM_KX_SERVICE with `subCode` to `thread` when a process next writes the registry
// root `root`: at once on the first call (a write may have come before the watch began),
// then at the first write after each call; a write between two calls is not lost. Where the
// registry cannot be watched, after `fallbackMs` as RlPostServiceLater. One waiting post at
// a time, on a helper thread of its own made at first use.
void RlPostServiceOnRegistryChange(DWORD thread, WORD subCode, HKEY root, unsigned fallbackMs);
// Drops every waiting post and ends the helper threads (the server's stop).
void RlStopLaterPosts();

}  // namespace orbi::rl
