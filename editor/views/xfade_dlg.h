// The multi-crossfade editor (dialog 288): four stacked crossfade panes (CCrossfadeGraph)
// over the model of xfade_model.h, the attenuation and mode lists, Apply and Clear, and the
// drop of an instrument link from an instrument tree. Modeless; user-interface thread only.
#pragma once

#include <QDialog>
#include <QWidget>
#include <array>

#include "editor/models/xfade_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QMimeData;
class QPushButton;

namespace orbiedit {

inline constexpr int kIdXfadeAtten = 1847;
inline constexpr int kIdXfadeAttenLabel = 1848;
inline constexpr int kIdXfadeModeLabel = 1849;
inline constexpr int kIdXfadeMode = 1853;
inline constexpr int kIdXfadeApply = 1854;
inline constexpr int kIdXfadeClear = 1855;
inline constexpr int kIdXfadeLock = 122;

class CCrossfadeGraph final : public QWidget {
    Q_OBJECT
public:
    CCrossfadeGraph(int index, QWidget* parent);
    int Index() const { return m_index; }
    void SetValues(const XfadeValues& values);
    // Clamped, the order kept.
    void SetValue(int index, int value);
    int GetValue(int index) const { return m_values[static_cast<std::size_t>(index)]; }
    const XfadeValues& Values() const { return m_values; }
    // Repaints only when the mark's agreement with the own value changes.
    void SetMark(int index, int value);
    void SetTitles(const QString& title, const QString& subtitle);
    void SetActive(bool active);
    bool IsActive() const { return m_active; }
    void ShowLock(bool show);
    QCheckBox* LockBox() const { return m_lock; }
    QString Title() const { return m_title; }
    QString Subtitle() const { return m_subtitle; }

    // Layout and mapping.
    QRect GraphArea() const;
    QPoint CornerPoint(int corner) const;
    int ValueAt(int x) const;
    // Where the pointer is held while a corner drags: the pane's top rows for the corners at
    // level 128 (1 and 2), its bottom rows for those at 0.
    QRect DragConfinement(int corner) const;

Q_SIGNALS:
    // A corner moved (the dialog's 0x8019): the pane, the corner, the four values packed.
    void cornerMoved(int pane, int corner, quint32 packed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_index;
    XfadeValues m_values = kXfadeInitial;
    std::array<int, 4> m_marks = {-1, -1, -1, -1};
    bool m_active = false;
    int m_drag = -1;
    QString m_title, m_subtitle;
    QCheckBox* m_lock = nullptr;
};

class CCrossfadeDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CCrossfadeDlg(QWidget* parent);
    ~CCrossfadeDlg() override;

    void ActivateInstrument(int pane, CVoxInstrument* instrument, CZrDoc* doc);
    void OnDocumentClosed(const CZrDoc* doc);
    // The pane whose window holds a point of the dialog's client area; -1 when none.
    int PaneFromPoint(const QPoint& client) const;
    CrossfadeModel& Model() { return m_model; }
    CCrossfadeGraph* Pane(int index) const { return m_panes[static_cast<std::size_t>(index)]; }
    // The pane an instrument link dropped at `client` goes to; -1 when refused.
    int DropPane(const QPoint& client) const;
    // Takes an instrument link ("Corvane instrument link" of this process) dropped at `client`.
    bool DropLink(const QMimeData* data, const QPoint& client);
    void Apply();
    void Clear();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void Show();
    void LayoutPanes();
    void OnCornerMoved(int pane, int corner, quint32 packed);
    void OnModeChosen(int index);

    CrossfadeModel m_model;
    std::array<CCrossfadeGraph*, kXfadePanes> m_panes{};
    QComboBox* m_atten;
    QComboBox* m_mode;
    QLabel* m_attenLabel;
    QLabel* m_modeLabel;
    QPushButton* m_apply;
    QPushButton* m_clear;
    bool m_showing = false;
};

// The "General" setting XfadeToolPos: 16 bytes, left, top, right, bottom (i32); 100, 150, 600,
// 425 when missing or of another size.
QRect ReadXfadeToolPos();
void WriteXfadeToolPos(const QRect& rect);

}  // namespace orbiedit
