// The editor's small custom controls: the caption button heading the graphs and grids, an
// edit and a slider that can show a mixed state (the cases an Apply reaches hold different
// values), and a spin button whose middle part drags the value. User-interface thread only.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include "editor/models/control_math.h"

namespace orbiedit {

// Notices the spin button sends its owner as a NotifyEvent (control id, code, argument).
inline constexpr int kNoticeSpinReleased = 0x801A;  // argument 0, after every left release

// A flat push button with its text in the 14-pixel caption font, optionally behind a drop
// arrow. Mouse moves over it reach its parent in the button's own coordinates.
class CCaptionButton : public QPushButton {
    Q_OBJECT
public:
    explicit CCaptionButton(QWidget* parent = nullptr);
    explicit CCaptionButton(const QString& text, QWidget* parent = nullptr);

    void SetTextColor(const QColor& colour) { m_textColour = colour; }  // seen at the next paint
    QColor TextColor() const { return m_textColour; }
    void SetDropArrow(bool on);
    bool DropArrow() const { return m_dropArrow; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QColor m_textColour = Qt::black;
    bool m_dropArrow = false;
};

// A line edit that greys its text while mixed, on the button face when it is read-only or
// disabled.
class CMixedEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CMixedEdit(QWidget* parent = nullptr);
    void SetMixed(bool mixed);
    bool IsMixed() const { return m_mixed; }

protected:
    // Ctrl+Z with nothing typed here to take back (the text was set or applied since) is the
    // window's Undo: the document's last edit.
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ApplyColours();

    QPalette m_plain;
    bool m_mixed = false;
    bool m_applying = false;
};

// A slider that shows no position while mixed; a press then puts the thumb where the user
// clicked and ends the mixed state. A NotifyEvent with code 0x800F sets the state too
// (argument non-zero = mixed).
class CMixedSlider : public QSlider {
    Q_OBJECT
public:
    explicit CMixedSlider(QWidget* parent = nullptr);
    explicit CMixedSlider(Qt::Orientation orientation, QWidget* parent = nullptr);
    void SetMixed(bool mixed);
    bool IsMixed() const { return m_mixed; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool m_mixed = false;
};

// An up-down control drawn in three parts: the two arrows step the value (auto-repeat with
// the standard acceleration), the middle zone (with the drag zone on) drags it one unit per
// pixel and jumps between the limits on a double click, and a right click on an arrow steps
// it by the right-click step. Its owner (the parent unless set) receives the notification
// message, when one is set, with the new position while dragging and after a right click, and
// 0x801A after every left release.
class CAccelSpinButton : public QWidget {
    Q_OBJECT
public:
    explicit CAccelSpinButton(bool dragZone, QWidget* parent = nullptr);
    ~CAccelSpinButton() override;

    void SetRange(int lower, int upper);
    bool HasDragZone() const { return m_dragZone; }
    int Lower() const { return m_lower; }
    int Upper() const { return m_upper; }
    // The position; with an integer buddy, the number it shows (clamped) when it holds one.
    int Position() const;
    // Sets the position (clamped) and shows it in an integer buddy; no notice.
    void SetPosition(int position);

    // The window that shows the value and takes the focus after a release. With
    // `showsInteger`, a line edit buddy shows the position as a number.
    void SetBuddy(QWidget* buddy, bool showsInteger = true);
    QWidget* Buddy() const { return m_buddy; }
    void SetHorizontal(bool horizontal);
    bool IsHorizontal() const { return m_horizontal; }
    void SetRightClickStep(int step) { m_rightStep = step; }
    int RightClickStep() const { return m_rightStep; }
    void SetNotifyMessage(int code) { m_notifyCode = code; }
    int NotifyMessage() const { return m_notifyCode; }
    void SetOwner(QObject* owner) { m_owner = owner; }
    QObject* Owner() const;

    // 0 none, 1 first arrow, 2 second arrow, 3 dragging the middle zone.
    int PressState() const { return m_state; }
    SpinZones Zones() const;
    int AxisLength() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    // Every change of the position through the control (steps, drags, jumps, right clicks).
    void positionChanged(int position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    int AxisCoordinate(const QPoint& local) const;
    int ScreenAxis(const QPointF& global) const;
    void ChangePosition(int position, bool notify);
    void Notify(int code, int argument);
    void Step(int delta);
    void OnRepeat();
    void UpdateCursor(const QPoint& local);
    void DrawArrow(QPainter& painter, const QRect& part, bool first, bool sunken) const;

    bool m_dragZone;
    bool m_horizontal = false;
    int m_lower = 0;
    int m_upper = 100;
    int m_position = 0;
    int m_state = 0;
    int m_rightStep = 1;
    int m_notifyCode = 0;
    QPointer<QWidget> m_buddy;
    bool m_buddyInteger = true;
    QPointer<QObject> m_owner;
    // The drag: where it began on the screen, the position then, and the range.
    int m_pressCoordinate = 0;
    int m_pressPosition = 0;
    int m_dragLower = 0;
    int m_dragUpper = 0;
    bool m_haveLastRelease = false;
    quint64 m_lastDragRelease = 0;  // event time of the last drag release, milliseconds
    // The arrows' auto-repeat: elapsed time picks the step of the standard acceleration.
    QTimer m_repeat;
    qint64 m_repeatStart = 0;
    int m_repeatDirection = 0;
};

}  // namespace orbiedit
