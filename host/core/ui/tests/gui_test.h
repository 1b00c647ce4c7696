// Helpers of the kit's tests: prompts, beeps and desktop opens recorded, pixels of a grab.
#pragma once

#include <QColor>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <string>
#include <vector>

#include "host/core/ui/kit.h"
#include "platform/base/base.h"

namespace orbi::host::ui::testing {

// An icon theme of the test's own under `folder`, made the desktop's theme: program files
// (executables and position-independent ones) show a flat `colour`, which is returned.
inline QImage UseProgramIconTheme(const QString& folder, const QColor& colour)
{
    const QString theme = folder + QStringLiteral("/orbitest");
    QDir().mkpath(theme + QStringLiteral("/32x32/mimetypes"));
    QFile index(theme + QStringLiteral("/index.theme"));
    if (index.open(QIODevice::WriteOnly))
        index.write("[Icon Theme]\nName=orbitest\nDirectories=32x32/mimetypes\n\n"
                    "[32x32/mimetypes]\nSize=32\nContext=MimeTypes\nType=Fixed\n");
    index.close();
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    for (const char* name : {"application-x-executable", "application-x-sharedlib"})
        image.save(theme + QStringLiteral("/32x32/mimetypes/") + QLatin1String(name) + QStringLiteral(".png"));
    QIcon::setThemeSearchPaths({folder});
    QIcon::setThemeName(QStringLiteral("orbitest"));
    return image;
}

// Records every prompt and answers each with its default; restores the old handler.
class PromptRecorder {
public:
    PromptRecorder()
    {
        m_old = orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            prompts.push_back(r);
            return orbi::PromptDefaultAnswer(r.style);
        });
    }
    ~PromptRecorder() { orbi::SetPromptHandler(m_old); }
    std::vector<orbi::PromptRequest> prompts;

private:
    orbi::PromptHandler m_old;
};

class BeepCounter {
public:
    BeepCounter() { m_old = SetBeepHandler([this] { ++beeps; }); }
    ~BeepCounter() { SetBeepHandler(m_old); }
    int beeps = 0;

private:
    std::function<void()> m_old;
};

// Answers desktop opens with `result` and records the targets.
class OpenRecorder {
public:
    explicit OpenRecorder(bool result)
    {
        m_old = SetDesktopOpenHandler([this, result](const std::string& t) {
            targets.push_back(t);
            return result;
        });
    }
    ~OpenRecorder() { SetDesktopOpenHandler(m_old); }
    std::vector<std::string> targets;

private:
    std::function<bool(const std::string&)> m_old;
};

// A parent that records what its children send it: notifications (code, argument),
// commands (accepted unless told otherwise) and scroll actions.
class EventRecorder : public QWidget {
public:
    std::vector<std::pair<int, int>> notifications;
    std::vector<int> commands;
    std::vector<int> scrolls;
    bool acceptCommands = true;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == NotifyEvent::EventType()) {
            auto* n = static_cast<NotifyEvent*>(e);
            notifications.emplace_back(n->Code(), n->Argument());
            e->accept();
            return true;
        }
        if (e->type() == CommandEvent::EventType()) {
            commands.push_back(static_cast<CommandEvent*>(e)->Command());
            e->setAccepted(acceptCommands);
            return true;
        }
        if (e->type() == ScrollEvent::EventType()) {
            scrolls.push_back(static_cast<ScrollEvent*>(e)->Action());
            e->accept();
            return true;
        }
        return QWidget::event(e);
    }
};

// `count` images of w x h side by side on the button face (192, 192, 192), image i a square of
// hue i x hueStep.
inline QImage ImageStrip(int count, int w, int h, int hueStep)
{
    QImage image(count * w, h, QImage::Format_RGB32);
    image.fill(QColor(192, 192, 192));
    QPainter p(&image);
    for (int i = 0; i < count; ++i)
        p.fillRect(i * w + 2, 2, w - 4, h - 4, QColor::fromHsv(i * hueStep, 200, 200));
    return image;
}

inline QColor PixelOf(const QImage& image, int x, int y)
{
    return QColor(image.pixel(x, y));
}

inline QImage Grab(QWidget& widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace orbi::host::ui::testing
