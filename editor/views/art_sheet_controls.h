// The articulation pages' own controls: a check button and a combo box that show a mixed
// state (the cases an Apply reaches hold different values), the "Warning" dialog whose message
// the user may choose never to see again, and the pictures the sheet and its pages show.
// User-interface thread only.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QImage>

class QCheckBox;
class QLabel;

namespace orbiedit {

// Bitmap numbers.
inline constexpr unsigned kBitmapSheetTabs = 258;    // eight 16 x 16 tab images in a row
inline constexpr unsigned kBitmapCheck = 268;        // checked, not mixed
inline constexpr unsigned kBitmapCheckMixed = 269;   // checked and mixed
inline constexpr unsigned kBitmapMixed = 271;        // mixed, not checked
inline constexpr unsigned kBitmapEditMode = 292;     // the MODE button in edit mode
inline constexpr unsigned kBitmapGraphMode = 293;    // ... in graph mode
inline constexpr unsigned kBitmapCrossfadeMode = 294;  // the Mix/layer page's MODE button
inline constexpr unsigned kBitmapZoomUp = 30001;     // ZOOMU, ZOOMD, UNZOOMU, UNZOOMD
inline constexpr unsigned kBitmapZoomDown = 30002;
inline constexpr unsigned kBitmapUnzoomUp = 30003;
inline constexpr unsigned kBitmapUnzoomDown = 30004;
// Paints and registers the pictures above (once per process); LoadBitmapResource finds them.
void RegisterArtSheetBitmaps();
QImage ArtSheetBitmap(unsigned id);

// An owner-drawn check button that keeps its own state. A double click toggles it once.
class CMixedCheckButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CMixedCheckButton(const QString& text = {}, QWidget* parent = nullptr);

    int GetCheck() const { return m_checked ? 1 : 0; }
    // Each repaints only when the state changed.
    void SetCheck(int state);
    void SetMixed(bool mixed);
    bool IsMixed() const { return m_mixed; }
    // The picture combined into the box: 268, 269, 271, or 0 for none.
    unsigned ImageId() const;
    // How many times the button has painted itself.
    int PaintCount() const { return m_paints; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    bool m_checked = false;
    bool m_mixed = false;
    bool m_swallowRelease = false;
    int m_paints = 0;
};

// A drop-down combo box whose text goes light grey while mixed.
class CMixedComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CMixedComboBox(QWidget* parent = nullptr);
    void SetMixed(bool mixed);
    bool IsMixed() const { return m_mixed; }

private:
    bool m_mixed = false;
};

// "Warning": a message and "Don't tell me again", handed back only when closed with OK.
class CWarningOnceDlg : public QDialog {
    Q_OBJECT
public:
    explicit CWarningOnceDlg(QWidget* parent = nullptr);
    void SetText(const QString& text);
    QString Text() const;
    bool DontTellAgain() const { return m_dontTell; }
    QCheckBox* DontTellBox() const { return m_box; }

    void accept() override;

private:
    QLabel* m_text;
    QCheckBox* m_box;
    bool m_dontTell = false;
};

}  // namespace orbiedit
