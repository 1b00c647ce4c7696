// The loader pane's search box CSearchComboBox (id 62013) and its hits popup CSearchHitsPopup
// (dialog 179, list 1176), a child of the main frame moved into view above the box and out of
// view above the frame. The rules live in host/database/search_bar.h. While hits may show, an
// application event filter hides the popup at any button press and lets the press go on to the
// window under it. User-interface thread only.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QListWidget>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "host/database/search_bar.h"

class CLoaderPane;
class CSearchComboBox;

class CSearchHitsPopup : public QFrame {
    Q_OBJECT
public:
    // Out of view until the first Show.
    CSearchHitsPopup(CSearchComboBox* combo, QWidget* parent);
    void Fill(const orbi::db::SearchReport& report, bool verbose);
    // Laid out above the box and moved into view.
    void Show();
    // Moved out of view; the size is kept.
    void Hide();
    // The list emptied and the popup out of view.
    void Empty();
    bool HasLines() const;
    bool IsShown() const { return !m_hidden; }
    QStringList Lines() const;
    QListWidget* List() const { return m_list; }
    int CharWidth() const { return m_charWidth; }
    int CharHeight() const { return m_charHeight; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<CSearchComboBox> m_combo;
    QPointer<QListWidget> m_list;
    bool m_verbose = true;
    int m_charWidth = 3;
    int m_charHeight = 14;
    bool m_hidden = true;
};

class CSearchComboBox : public QComboBox, private orbi::db::SearchBoxPort {
    Q_OBJECT
public:
    // Reads its settings (the last search unless Shift is down or StopLastSearch is 1) and makes
    // the popup when the main frame exists.
    CSearchComboBox(CLoaderPane* pane, QWidget* parent = nullptr);
    ~CSearchComboBox() override;

    orbi::db::CSearchBoxModel& Model() { return *m_model; }
    void LoadFavourites() { m_model->LoadFavourites(); }
    CSearchHitsPopup* Popup() const { return m_popup; }
    bool TimerActive() const { return m_timer.isActive(); }
    int HelpHitTest() const;

    void showPopup() override;
    void hidePopup() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // SearchBoxPort
    int EntryCount() const override;
    std::string Entry(int index) const override;
    void InsertEntry(int index, const std::string& text) override;
    void RemoveEntry(int index) override;
    void ClearEntries() override;
    std::string EditText() const override;
    void SetEditText(const std::string& text) override;
    void SelectEntry(int index) override;
    int SelectionStart() const override;
    int SelectionEnd() const override;
    void SetSelection(int start, int end) override;
    void StartTimer(int milliseconds) override;
    void StopTimer() override;
    const orbi::db::SearchReport* Search(const std::string& text) override;
    void FillPopup(const orbi::db::SearchReport& report, bool verbose) override;
    void HidePopup() override;
    void EmptyPopup() override;
    void ShowPopupAgain() override;
    void Capture(bool on) override;
    void WaitCursor(bool on) override;

    CSearchHitsPopup* MakePopup();
    // Changes the list without touching the field.
    template <class F>
    void KeepingField(F&& change);
    void CaptureMove(const QPoint& global);
    void EndCaptureCursor();

    CLoaderPane* m_pane;
    QPointer<CSearchHitsPopup> m_popup;
    QTimer m_timer;
    std::unique_ptr<orbi::db::CSearchBoxModel> m_model;
    bool m_quiet = false;     // the field changed by the box itself
    bool m_choosing = false;  // the list is (or just was) dropped down
    bool m_capturing = false;
    bool m_overIBeam = false;  // the capture's cursor
    bool m_cursorSet = false;
};
