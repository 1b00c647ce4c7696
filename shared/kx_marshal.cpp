/*
 * Tells the device I/O layer which fields of an object service request name caller buffers, with a
 * size, a direction and the sub-command each entry applies to.
 */
#include "shared/kx_marshal.h"

#include "platform/devio/devio.h"
#include "shared/kx_requests.h"

namespace orbi::kx {

// KXOBJ_GET_DIMENSION_CONTROLLERS has two entries because A2 and A3 each name a 128-byte output
// buffer.
void KxDeclareRequestMarshalling()
{
    using orbi::devio::CallerField;
    using orbi::devio::Direction;
    // Offsets in KxObjectRequest: A1 at +4, A2 +8, A3 +12; the sub-command at +0 selects.
    orbi::devio::SetMarshalling(
        IOCTL_KX_OBJECT_SERVICE,
        {CallerField{4, 16, Direction::In, KXOBJ_FIND_BY_GUID, 0},
         CallerField{12, 256, Direction::Out, KXOBJ_GET_PORT_INSTRUMENT_NAME, 0},
         CallerField{4, 0, Direction::Out, KXOBJ_GET_LOADED_LIST, 0},
         CallerField{8, 128, Direction::Out, KXOBJ_GET_WAVE_ASSIGNMENTS, 0},
         CallerField{8, 128, Direction::Out, KXOBJ_GET_DIMENSION_CONTROLLERS, 0},
         CallerField{12, 128, Direction::Out, KXOBJ_GET_DIMENSION_CONTROLLERS, 0}});
}

}  // namespace orbi::kx
