// The caller buffers named inside engine request inputs, declared for platform/devio so
// that they travel with the request from any process: the object service's GUID (256),
// name buffer (278), loaded-instrument array (280, sized by the caller) and the key and
// controller buffers (294, 295). Call once per process before sending such requests; the
// fields then take the address orbi::devio::CallerRef gives for the buffer (arena
// addresses need no declaration).
#pragma once

namespace orbi::kx {

void KxDeclareRequestMarshalling();

}  // namespace orbi::kx
