// The main frame's menu as a row of flat text buttons in its cool bar. A click, Alt or F10,
// or an Alt+letter mnemonic opens the popup under a button; while one is open the mouse and
// the Left and Right keys move between popups. User-interface thread only.
#pragma once

#include <QFont>
#include <QPointer>
#include <QStringList>
#include <memory>

#include "host/core/ui/bars.h"
#include "host/core/ui/subclass_wnd.h"

class QKeyEvent;
class QMenu;

class CTLXMenuBar : public CTLXFlatToolBar {
    Q_OBJECT
public:
    enum TrackingState { kNone = 0, kButton = 1, kPopup = 2 };
    enum DockSide { kTop, kBottom, kLeft, kRight };

    explicit CTLXMenuBar(QWidget* parent = nullptr);
    ~CTLXMenuBar() override;

    // Builds the buttons from the popups of `menu` (not owned) and returns the previous menu.
    QMenu* LoadMenu(QMenu* menu);
    // The menu resource of that number, built with the bar's command router (owned).
    QMenu* LoadMenu(UINT resourceId);
    QMenu* GetMenu() const { return m_menu; }

    // Opens popups from button `index` on until none is asked for.
    void TrackPopup(int index);

    // The frame's pre-translation: true means the frame must not process the event further.
    // The bar sees the events of its owner's window through an application filter.
    virtual bool TranslateFrameMessage(QObject* target, QEvent* event);

    TrackingState GetTrackingState() const { return m_state; }
    int GetHotButton() const { return m_hot; }
    int GetCurrentPopup() const { return m_currentPopup; }
    QMenu* GetTrackedPopup() const { return m_popupTracked; }
    // The control's string index of a button's text (equal texts share one).
    int GetButtonStringIndex(int button) const;
    int GetStringCount() const { return m_buttonTexts.size(); }
    void SetRemoveFrameMenu(bool remove) { m_removeFrameMenu = remove; }
    void SetDockSide(DockSide side) { m_dockSide = side; }
    const QFont& MenuFont() const { return m_menuFont; }

    // Where a popup opens for a button rectangle (screen coordinates) on a dock side.
    static QPoint PopupPoint(const QRect& button, DockSide side);

protected:
    // Input while a popup is open; true consumes it.
    virtual bool OnMenuInput(QObject* target, QEvent* event);
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class FrameHook;
    class FrameFilter;

    void SetTrackingState(TrackingState state, int button);
    void AskPopup(int index);
    void OnPopupClosed(int index);
    void BuildMenuFont();
    QWidget* Frame() const;
    int ButtonAtGlobal(const QPoint& global) const;
    QMenu* PopupOf(int index) const;
    // The button whose text has the mnemonic of a letter or digit key, or -1.
    int MnemonicButton(int key) const;
    // Whether the bar's pre-translation takes the key's press (before any shortcut).
    bool TakesKey(const QKeyEvent& key) const;

    QMenu* m_menu = nullptr;
    QStringList m_buttonTexts;
    std::vector<int> m_textIndex;  // per button
    TrackingState m_state = kNone;
    int m_hot = -1;
    int m_currentPopup = -1;
    int m_newPopup = -1;
    bool m_rightAllowed = false;
    bool m_leftAllowed = false;
    bool m_escapePressed = false;
    bool m_altAlone = false;
    QPointer<QMenu> m_popupTracked;
    QPoint m_lastMouse{-1, -1};
    bool m_removeFrameMenu = true;
    DockSide m_dockSide = kTop;
    QFont m_menuFont;
    std::unique_ptr<FrameHook> m_frameHook;
    std::unique_ptr<FrameFilter> m_frameFilter;
};
