// The context-help mode of the main program (the tool bar's context-help button, Shift+F1): the
// what's-this cursor over every window of the program until the next click, which asks the
// window clicked for its help and leaves the mode (the click itself does nothing else); Escape
// leaves it without help. While it lasts no key reaches a window or a shortcut.
// User-interface thread only.
#pragma once

#include <QObject>
#include <QPoint>
#include <functional>

class QWidget;

class CContextHelpMode : public QObject {
    Q_OBJECT
public:
    // `help` is called with the window clicked and the click's screen point.
    using Help = std::function<void(QWidget* clicked, QPoint global)>;
    explicit CContextHelpMode(Help help, QObject* parent = nullptr);
    ~CContextHelpMode() override;

    void Enter();
    void Leave();
    bool Active() const { return m_active; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Help m_help;
    bool m_active = false;
    bool m_filtering = false;
    // The click that ended the mode: its release, its menu request and a double click's second
    // press are the help click's too.
    enum class Click { None, Pressed, Released };
    Click m_click = Click::None;
};
