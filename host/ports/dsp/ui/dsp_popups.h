// The mixer pages' popups as windows: effect choice (dialog 130), aux send level (149), MIDI
// automation (153) and output choice (188). Each is a Qt::Popup made once, hidden, by its page;
// the page fills the target and shows it next to the control. Losing the focus hides it and
// applies nothing; their logic is mixer_popups.h.
#pragma once

#include "shared/kx_mixer.h"
#include "host/ports/dsp/mixer_popups.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

namespace orbi::dsp {

// A popup with a title bar whose right end is a close box (x 270-289, y 0-13).
class CMixerPopup : public QWidget {
public:
    static constexpr int kTitleHeight = 14;
    explicit CMixerPopup(QWidget* page, int dialogId);
    int DialogId() const { return m_dialog; }
    void ShowAt(const QPoint& global);

protected:
    static bool InCloseBox(const QPoint& p) { return p.x() >= 270 && p.x() < 290 && p.y() >= 0 && p.y() < 14; }
    void paintEvent(QPaintEvent*) override;

private:
    int m_dialog;
};

// A popup holding one list: Up and Down step without applying, Enter and a double click
// apply the item, a selection by the mouse applies it, a press outside or on the close box
// closes it, losing the focus hides it.
class CListPopupDlg : public CMixerPopup {
public:
    CListPopupDlg(QWidget* page, int dialogId, int listId, const QSize& size);
    QListWidget* list() const { return m_list; }

protected:
    // Fills the list (no selection change reaches the logic) and shows the popup.
    void Fill(const std::vector<std::string>& texts, int selection, const QPoint& global);
    virtual bool LogicVisible() const = 0;
    virtual void KeyStep() = 0;
    virtual void SelectionChanged(int row) = 0;
    virtual void Activate(int row) = 0;
    virtual void CloseOrOutside() = 0;
    virtual void FocusLost() = 0;

    void mousePressEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Sync();
    QListWidget* m_list;
    bool m_filling = false;
    int m_rowAtPress = -1;  // the highlighted row when the last press on the list came
};

class CEffectChoiceDlg : public CListPopupDlg {
public:
    static constexpr int kListId = 1003;
    explicit CEffectChoiceDlg(QWidget* page) : CListPopupDlg(page, 130, kListId, QSize(290, 160)) {}
    void Open(std::vector<EffectChoiceItem> items, int strip, int slot, const QPoint& global);
    CEffectChoicePopup& logic() { return m_logic; }

protected:
    bool LogicVisible() const override { return m_logic.visible; }
    void KeyStep() override { m_logic.KeyStep(); }
    void SelectionChanged(int row) override { m_logic.SelectionChanged(row); }
    void Activate(int row) override { m_logic.Activate(row); }
    void CloseOrOutside() override { m_logic.CloseOrOutside(); }
    void FocusLost() override { m_logic.FocusLost(); }

private:
    CEffectChoicePopup m_logic;
};

class COutputSelectDlg : public CListPopupDlg {
public:
    static constexpr int kListId = 1184;
    explicit COutputSelectDlg(QWidget* page);
    void Open(std::vector<OutputChoiceItem> items, int strip, DWORD current, bool hasBlock, const QPoint& global);
    COutputChoicePopup& logic() { return m_logic; }

protected:
    bool LogicVisible() const override { return m_logic.visible; }
    void KeyStep() override { m_logic.KeyStep(); }
    void SelectionChanged(int row) override { m_logic.SelectionChanged(row); }
    void Activate(int row) override { m_logic.Activate(row); }
    void CloseOrOutside() override { m_logic.Activate(list()->currentRow()); }
    void FocusLost() override { m_logic.FocusLost(); }

private:
    COutputChoicePopup m_logic;
};

class CAuxSendLevelDlg : public CMixerPopup {
public:
    explicit CAuxSendLevelDlg(QWidget* page);
    void Open(kx::tagVChannel* shown, kx::tagVChannel* left, kx::tagVChannel* right, int k, bool link, const QPoint& global);
    CAuxSendLevelPopup& logic() { return m_logic; }
    int Travel() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    CAuxSendLevelPopup m_logic;
    bool m_captured = false;
};

class CMidiAutomationDlg : public CMixerPopup {
public:
    static constexpr int kPortCombo = 1024;
    static constexpr int kChannelCombo = 1026;
    static constexpr int kControllerList = 1001;
    explicit CMidiAutomationDlg(QWidget* page);
    void Open(CDspEngine* engine, AutomationTarget first, AutomationTarget second, const QPoint& global);
    CMidiAutomationPopup& logic() { return m_logic; }
    QComboBox* port() const { return m_port; }
    QComboBox* channel() const { return m_channel; }
    QListWidget* controllers() const { return m_controllers; }
    void PressOk();
    void PressCancel();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    CMidiAutomationPopup m_logic;
    QComboBox* m_port;
    QComboBox* m_channel;
    QListWidget* m_controllers;
};

}  // namespace orbi::dsp
