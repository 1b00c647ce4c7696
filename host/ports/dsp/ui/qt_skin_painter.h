// The pages' painter seam over QPainter and the process's skin (g_pSkinBitmaps): copies from
// the skin's pixmaps, tiles, columns and texts in the skin's fonts. Without a skin nothing is
// copied (texts and columns still draw).
#pragma once

#include "shared/kx_mixer.h"
#include "host/ports/dsp/dsp_draw.h"

#include <QPainter>

namespace orbi::dsp {

class CQtSkinPainter : public CSkinPainter {
public:
    explicit CQtSkinPainter(QPainter& painter) : m_p(painter) {}
    void Copy(int skin, const Rect& src, int x, int y) override;
    void Tile(int skin, const Rect& area) override;
    void Column(int x, int top, int bottom, int level) override;
    int Text(const Rect& rect, const std::string& text, int font, std::uint32_t colour, TextAlign align,
             bool ellipsis = true) override;
    void CopyResource(UINT id, const Rect& src, int x, int y) override;
    void ArrowRight(const Rect& rect) override;
    void Caret(const Rect& rect) override { caret = rect; }

    Rect caret;  // where the label caret goes (empty: none)

private:
    QPainter& m_p;
};

inline QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

}  // namespace orbi::dsp
