// Small skinned controls: a hyperlink text (CStaticLink), the owner-drawn list box of the
// port and station pop-up lists (CSkinListBox), a double-buffered strip of image buttons
// (CSkinButtonStrip), a pop-up menu with a caption-coloured title (CTitledMenu) and a
// static that acts as a button (CClickStatic). User-interface thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <vector>

#include "platform/base/base.h"

// ---------------------------------------------------------------------------
class CStaticLink : public QLabel {
    Q_OBJECT
public:
    static constexpr QRgb kUnvisited = 0x0000FF;  // RGB(0, 0, 255)
    static constexpr QRgb kVisited = 0x800080;    // RGB(128, 0, 128)

    // `link` empty: the control's own text is the link.
    explicit CStaticLink(const QString& link = QString(), QWidget* parent = nullptr);

    void SetLink(const QString& link) { m_link = link; }
    QColor CurrentColour() const { return m_colour; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_link;
    QColor m_colour{0, 0, 255};
};

// ---------------------------------------------------------------------------
class CSkinListBox : public QListWidget {
    Q_OBJECT
public:
    // Rows tall enough for a face read at today's screen sizes (10-pixel rows took a 7-pixel face).
    static constexpr int kItemHeight = 16;
    static constexpr QRgb kBrushColour = 0x66898F;  // RGB(102, 137, 143)

    // The skin's brush unless UseSystemColors is on (then the system's colours throughout).
    explicit CSkinListBox(QWidget* parent = nullptr);
    bool HasSkinBrush() const { return m_skinBrush; }

private:
    bool m_skinBrush;
};

// ---------------------------------------------------------------------------
// What a button strip draws from: the pixmap of the button images (rows of on and off
// images, `buttonWidth` apart) and the background tile, both borrowed from the skin.
struct ButtonStripLayout {
    const QPixmap* buttonImages = nullptr;
    const QPixmap* background = nullptr;
    int buttonHeight = 0;
    int buttonWidth = 0;
    int imagesPerRow = 0;
    int onRowY = 0;   // source row of the on (clickable) images
    int offRowY = 0;  // source row of the off images
};

struct StripButton {
    int image = 0;
    int command = 0;
    int state = 0;
    QRect rect;  // empty until laid out
};

class CSkinButtonStrip : public QWidget {
    Q_OBJECT
public:
    explicit CSkinButtonStrip(const ButtonStripLayout& layout, QWidget* parent = nullptr);

    int AddButton(int image, int command, int state);
    // Appends a prepared button; null is refused (-1).
    int AddButton(const StripButton* button);
    // Sets the state of every button with the command; repaints at once when any changed.
    bool SetButtonState(int command, int state);
    const StripButton* GetButton(int index) const;
    int GetButtonCount() const { return static_cast<int>(m_buttons.size()); }
    // Room for every button with the gaps between them.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void NewBackBuffer();
    void DrawIntoBackBuffer();

    ButtonStripLayout m_layout;
    std::vector<StripButton> m_buttons;
    QPixmap m_back;
    int m_redraw = 0;  // bit 0 background, bit 1 buttons
    bool m_capturing = false;
};

// ---------------------------------------------------------------------------
class CTitledMenu : public QMenu {
    Q_OBJECT
public:
    explicit CTitledMenu(QWidget* parent = nullptr);
    // Puts a disabled title line at the top of the menu.
    void SetTitle(const QString& text);
    QString Title() const { return m_title; }
    QAction* TitleAction() const { return m_titleAction; }

private:
    QString m_title;
    QAction* m_titleAction = nullptr;
};

// ---------------------------------------------------------------------------
class CClickStatic : public QLabel {
    Q_OBJECT
public:
    explicit CClickStatic(QWidget* parent = nullptr);
    void SetCommand(int command) { m_command = command; }
    int Command() const { return m_command; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    int m_command = 0;
};
