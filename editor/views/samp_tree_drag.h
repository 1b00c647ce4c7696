// The drag out of the sample tree: a sample as "Corvane wave index", a sample group as
// "Corvane wavegroup index", each a 12-byte block (the index, the source document's serial,
// the right-button word) with the writing process's token beside it. Copy and move.
#pragma once

#include <QMimeData>
#include <cstdint>

#include "editor/document/clipboard_formats.h"

class CZrDoc;

namespace orbiedit {

enum class SampleDragKind { Wave, Group };

// A new drag payload for wave or group `index` of `doc`; null when `doc` is null.
QMimeData* MakeSampleDragData(CZrDoc* doc, SampleDragKind kind, int index, bool rightButton);

// A sample-tree drag as read back from its data.
struct SampleDrag {
    SampleDragKind kind = SampleDragKind::Wave;
    clip::IndexPayload payload;
    clip::InstanceToken token{};
    int Index() const { return static_cast<int>(payload.index); }
    bool RightButton() const { return payload.rightButton != 0; }
    // The drag came from `doc` itself (this process, that document).
    bool From(const CZrDoc* doc) const;
};

// Whether the data offers either index format (no payload read).
bool OffersSampleDrag(const QMimeData* data);
bool OffersWaveIndex(const QMimeData* data);
// The wave index when offered, else the group index; false when neither is offered whole
// with its token.
bool ReadSampleDrag(const QMimeData* data, SampleDrag& drag);

}  // namespace orbiedit
