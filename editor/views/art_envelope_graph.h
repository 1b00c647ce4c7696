// CEnvelopeGraph: the five-stage envelope of the EG/LFO1 or EG/LFO2 page over a time grid,
// with break points dragged by the mouse. After a point is picked up or moved the graph emits
// graphChanged (the page's notice 0x800B) and the page takes its values.
#pragma once

#include <QWidget>

#include "editor/models/art_envelope.h"

namespace orbiedit {

class CEnvelopeGraph : public QWidget {
    Q_OBJECT
public:
    explicit CEnvelopeGraph(QWidget* page);

    void SetEnvelope(const EnvelopeBlock& envelope, bool infinite);
    void SetTimeRange(int ms);
    void SetMixed(bool mixed);
    const EnvelopeGraphModel& Model() const { return m_model; }

Q_SIGNALS:
    void graphChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Client pixels of the model are 1-based.
    static QPoint ModelPoint(const QPointF& local);

    EnvelopeGraphModel m_model;
    QWidget* m_page;
    bool m_captured = false;
};

}  // namespace orbiedit
