// Service messages posted to the server thread after a delay, so that a service that has
// nothing to do yet waits instead of posting itself again at once.
#pragma once

#include "platform/base/base.h"

namespace orbi::rl {

// Posts WM_KX_SERVICE with `subCode` to `thread` once `ms` have passed. A sub-code already
// waiting keeps the earlier of its two times. Runs on one helper thread, made at first use.
void RlPostServiceLater(DWORD thread, WORD subCode, unsigned ms);
// Posts every waiting post now (a test rig that renders faster than real time: each of its
// render calls stands for the time the posts wait).
void RlPostLaterNow();
// Drops every waiting post and ends the helper thread (the server's stop).
void RlStopLaterPosts();

}  // namespace orbi::rl
