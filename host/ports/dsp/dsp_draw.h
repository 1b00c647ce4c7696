// How the DSP station pages draw their strips from the skin, through a small painter seam:
// copies out of the skin's bitmaps, tiles, one-pixel columns and texts. The windows draw
// into their off-screen bitmaps with a painter over Qt; tests record the calls.
#pragma once

#include <cstdint>
#include <string>

#include "host/ports/dsp/bus_strips.h"
#include "host/ports/dsp/dsp_common.h"
#include "host/ports/dsp/input_strips.h"
#include "platform/base/base.h"

namespace orbi::dsp {

enum class TextAlign { Center, Left, Right };

// Colours as 0xRRGGBB.
inline constexpr std::uint32_t kStripTextColour = 0x9CCECE;  // red 156, green 206, blue 206
inline constexpr std::uint32_t kWhite = 0xFFFFFF;
inline constexpr std::uint32_t kBlack = 0x000000;
inline constexpr std::uint32_t kGrey96 = 0x606060;

class CSkinPainter {
public:
    virtual ~CSkinPainter() = default;
    // Copies `src` of skin bitmap `skin` to (x, y).
    virtual void Copy(int skin, const Rect& src, int x, int y) = 0;
    // Tiles skin bitmap `skin` over `area` from its top-left corner.
    virtual void Tile(int skin, const Rect& area) = 0;
    // A one-pixel column at x from top to bottom in grey `level` (red = green = blue).
    virtual void Column(int x, int top, int bottom, int level) = 0;
    // Text in `rect`, single line, transparent, with an ellipsis when too long (else clipped
    // to nothing but the page); skin font `font`. Answers the text's width.
    virtual int Text(const Rect& rect, const std::string& text, int font, std::uint32_t colour, TextAlign align,
                     bool ellipsis = true) = 0;
    // Copies `src` of the program's bitmap resource `id` to (x, y).
    virtual void CopyResource(UINT id, const Rect& src, int x, int y) = 0;
    // A right-pointing arrow, right-aligned in `rect`.
    virtual void ArrowRight(const Rect& rect) = 0;
    // The caret of the label being edited (an empty rect: none).
    virtual void Caret(const Rect& rect) = 0;
};

// Draws the parts the page's redraw mask names for its dirty strips (the background for
// all), into a bitmap of `width` x `height`.
void PaintInputStrips(const CInputStrips& page, CSkinPainter& painter, int width, int height);
void PaintAuxBusStrips(const CAuxBusStrips& page, CSkinPainter& painter, int width, int height);
// Bitmap resources of the Master page's header: the Hardware group frame and the lamp.
inline constexpr UINT kHardwareFrameBitmap = 186;  // 901 x 55
inline constexpr UINT kLampBitmap = 180;           // 17 x 34: lit above, unlit below

void PaintMasterStrips(const CMasterStrips& page, CSkinPainter& painter, int width, int height);

}  // namespace orbi::dsp
