#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <memory>
#include <string>

#include "host/core/ui/subclass_wnd.h"

namespace {

// A hook that logs what it sees and can consume one event type.
class LogHook : public CTLXSubclassWnd {
public:
    LogHook(std::string name, std::string& log) : m_name(std::move(name)), m_log(log) {}
    QEvent::Type consume = QEvent::None;

    bool WindowProc(QObject* window, QEvent* event) override
    {
        if (event->type() == QEvent::User) {
            m_log += m_name;
            if (consume == QEvent::User)
                return true;
        }
        return CTLXSubclassWnd::WindowProc(window, event);
    }

private:
    std::string m_name;
    std::string& m_log;
};

// A window that notes the user events it gets itself.
class Window : public QWidget {
public:
    explicit Window(std::string& log) : m_log(log) {}

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            m_log += "W";
            return true;
        }
        return QWidget::event(e);
    }

private:
    std::string& m_log;
};

void Poke(QWidget* w)
{
    QEvent e(QEvent::User);
    QCoreApplication::sendEvent(w, &e);
}

TEST(SubclassWnd, TheNewestHookSeesEventsFirst)
{
    std::string log;
    Window w(log);
    LogHook a("A", log), b("B", log);
    EXPECT_TRUE(a.HookWindow(&w));
    EXPECT_TRUE(b.HookWindow(&w));
    Poke(&w);
    EXPECT_EQ(log, "BAW");

    // Unhooking the older hook leaves the newer one working.
    log.clear();
    EXPECT_TRUE(a.HookWindow(nullptr));
    EXPECT_FALSE(a.IsHooked());
    Poke(&w);
    EXPECT_EQ(log, "BW");
    EXPECT_EQ(CTLXSubclassWnd::HookOf(&w), &b);

    // Unhooking the last one puts the window back as it was.
    log.clear();
    b.HookWindow(nullptr);
    Poke(&w);
    EXPECT_EQ(log, "W");
    EXPECT_EQ(CTLXSubclassWnd::HookOf(&w), nullptr);
}

TEST(SubclassWnd, AConsumedEventStopsThere)
{
    std::string log;
    Window w(log);
    LogHook a("A", log), b("B", log);
    a.HookWindow(&w);
    b.HookWindow(&w);
    b.consume = QEvent::User;
    Poke(&w);
    EXPECT_EQ(log, "B");
    log.clear();
    b.consume = QEvent::None;
    a.consume = QEvent::User;
    Poke(&w);
    EXPECT_EQ(log, "BA");
}

TEST(SubclassWnd, DestroyingTheWindowUnhooksEveryHook)
{
    std::string log;
    LogHook a("A", log), b("B", log);
    auto w = std::make_unique<Window>(log);
    QWidget* raw = w.get();
    a.HookWindow(raw);
    b.HookWindow(raw);
    w.reset();
    EXPECT_FALSE(a.IsHooked());
    EXPECT_FALSE(b.IsHooked());
    EXPECT_EQ(a.HookedWindow(), nullptr);

    // The hooks can go on a new window afterwards.
    Window again(log);
    a.HookWindow(&again);
    log.clear();
    Poke(&again);
    EXPECT_EQ(log, "AW");
}

TEST(SubclassWnd, UnhookingAnUnhookedObjectDoesNothing)
{
    std::string log;
    LogHook a("A", log);
    EXPECT_TRUE(a.HookWindow(nullptr));
    EXPECT_FALSE(a.IsHooked());

    // A hook in the middle of three comes out of the chain alone.
    Window w(log);
    LogHook x("X", log), y("Y", log), z("Z", log);
    x.HookWindow(&w);
    y.HookWindow(&w);
    z.HookWindow(&w);
    y.HookWindow(nullptr);
    Poke(&w);
    EXPECT_EQ(log, "ZXW");
    {
        LogHook scoped("S", log);
        scoped.HookWindow(&w);
    }  // the destructor unhooks it
    log.clear();
    Poke(&w);
    EXPECT_EQ(log, "ZXW");
}

}  // namespace
