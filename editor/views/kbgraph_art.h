#pragma once
// The keyboard graph's pictures, painted by this program at the sizes the graph cuts them
// by: the key bitmaps (a full octave twelve key widths wide, the top octave's notes 120-127),
// the bar handle (icon 151), the MIDI-select bitmaps (279 on, 280 off), the zoom buttons'
// faces and the grab (242) and blocked (243) cursors.

#include <QCursor>
#include <QIcon>
#include <QImage>

namespace orbiedit {

inline constexpr int kKbStripHeight = 34;  // the key bitmaps' height
inline constexpr int kKbHandleWidth = 7;   // icon 151, drawn from (x - 3, y - 2)
inline constexpr int kKbHandleHeight = 5;

// The key bitmap of a width of the ladder: the full octave, or the partial top octave.
int KbKeyBitmapId(int keyWidth, bool partial);
QImage KbKeyBitmap(int keyWidth, bool partial);
QImage KbHandleIcon();
QImage KbMidiSelectBitmap(bool on);
QIcon KbZoomIcon(bool zoomIn);
QCursor KbGrabCursor();
QCursor KbBlockedCursor();

}  // namespace orbiedit
