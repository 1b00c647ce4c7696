#include "host/database/ui/soundseek_dialogs.h"

#include <algorithm>

#include <QCheckBox>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QPushButton>

#include "host/core/ui/kit.h"
#include "host/core/ui/splash.h"
#include "host/database/ui/build_dialog.h"
#include "host/database/ui/settings_dialog.h"

namespace orbi::db::ui {

void RunAdvancedSettings(QWidget* owner, const std::string& text)
{
    CSettingsWindow settings(text, owner);
    settings.exec();
}

CRefreshPromptDialog::CRefreshPromptDialog(int mode, const std::string& text, QWidget* parent, Advanced advanced)
    : QDialog(parent), m_logic(mode, text), m_advanced(advanced ? std::move(advanced) : RunAdvancedSettings)
{
    setWindowTitle(QStringLiteral("Soundseek: Create Database"));
    setProperty("templateName", 366u);
    setFixedSize(600, 210);
    m_message = host::ui::MakeControl<QLabel>(this, kPromptMessage);
    m_message->setGeometry(12, 10, 576, 120);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_promptOff = host::ui::MakeControl<QCheckBox>(this, kPromptOff);
    m_promptOff->setText(QStringLiteral("Don't Display this Dialog in the future."));
    m_promptOff->setGeometry(12, 136, 576, 20);
    auto button = [this](int id, int x) {
        auto* b = host::ui::MakeControl<QPushButton>(this, id);
        b->setGeometry(x, 170, 186, 28);
        b->setAutoDefault(false);
        return b;
    };
    m_ok = button(kPromptOk, 12);
    m_ok->setDefault(true);
    m_cancel = button(kPromptCancel, 207);
    auto* advancedButton = button(kPromptAdvanced, 402);
    advancedButton->setText(QStringLiteral("Advanced ..."));
    connect(m_ok, &QPushButton::clicked, this, [this] { done(m_logic.OnOk()); });
    connect(m_cancel, &QPushButton::clicked, this, &CRefreshPromptDialog::reject);
    connect(advancedButton, &QPushButton::clicked, this, [this] { RunAdvanced(); });
    connect(m_promptOff, &QCheckBox::clicked, this, [this](bool checked) { m_logic.OnPromptOffClicked(checked); });
}

QWidget* CRefreshPromptDialog::Control(int id) const
{
    return host::ui::FindControl(const_cast<CRefreshPromptDialog*>(this), id);
}

CSoundseekRefreshDlg::Start CRefreshPromptDialog::Prepare()
{
    const CSoundseekRefreshDlg::Start start = m_logic.OnInitDialog();
    if (start == CSoundseekRefreshDlg::Start::kShow) {
        setWindowTitle(QString::fromStdString(m_logic.Caption()));
        m_message->setText(QString::fromStdString(m_logic.Message()));
        m_ok->setText(QString::fromStdString(m_logic.OkText()));
        m_cancel->setText(QString::fromStdString(m_logic.CancelText()));
        m_promptOff->setChecked(m_logic.PromptOff());
        FitMessage();
    }
    return start;
}

void CRefreshPromptDialog::FitMessage()
{
    // The message takes the lines it needs (at least the form's 120 pixels); the check box and
    // the buttons follow it, and the window grows or shrinks with it.
    const int lines = std::max(120, m_message->heightForWidth(m_message->width()));
    const int shift = lines - m_message->height();
    if (shift == 0)
        return;
    m_message->resize(m_message->width(), lines);
    for (QWidget* below : {static_cast<QWidget*>(m_promptOff), static_cast<QWidget*>(m_ok),
                           static_cast<QWidget*>(m_cancel), Control(kPromptAdvanced)})
        below->move(below->x(), below->y() + shift);
    setFixedSize(width(), height() + shift);
}

int CRefreshPromptDialog::Run()
{
    switch (Prepare()) {
    case CSoundseekRefreshDlg::Start::kAdvancedThenOk:
        CSplashWnd::HideSplashScreen();
        m_advanced(parentWidget(), m_logic.CallerText());
        return 1;
    case CSoundseekRefreshDlg::Start::kSkip:
        return 0;
    case CSoundseekRefreshDlg::Start::kOkAtOnce:
        return 1;
    case CSoundseekRefreshDlg::Start::kShow:
        break;
    }
    // A question at start-up is never left under the start picture.
    CSplashWnd::HideSplashScreen();
    // A loop of its own: hiding the prompt for the advanced settings does not end it.
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    Centre();
    show();
    loop.exec(QEventLoop::DialogExec);
    return result();
}

void CRefreshPromptDialog::Centre()
{
    // Over its parent when that shows, else in the middle of the screen, as other questions are.
    const QWidget* over = parentWidget() && parentWidget()->isVisible() ? parentWidget()->window() : nullptr;
    const QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
    if (!over && !screen)
        return;
    QRect area = frameGeometry();
    area.moveCenter(over ? over->frameGeometry().center() : screen->availableGeometry().center());
    if (screen) {
        const QRect desk = screen->availableGeometry();
        area.moveLeft(std::clamp(area.left(), desk.left(), std::max(desk.left(), desk.right() - area.width())));
        area.moveTop(std::clamp(area.top(), desk.top(), std::max(desk.top(), desk.bottom() - area.height())));
    }
    move(area.topLeft());
}

void CRefreshPromptDialog::reject()
{
    // A stop signal during the start closes the question unanswered: Cancel Operation's "no"
    // would keep the next start from asking it at all.
    if (orbi::host::ui::CStartStopWatch::StopSignalled()) {
        done(0);
        return;
    }
    done(m_logic.OnCancel());
}

void CRefreshPromptDialog::RunAdvanced()
{
    hide();
    m_advanced(this, m_logic.CallerText());
    // What the settings now watch, not what they watched when the prompt opened.
    m_logic.WatchedChanged();
    m_message->setText(QString::fromStdString(m_logic.Message()));
    FitMessage();
    show();
}

std::unique_ptr<ISoundseekProgress> CSoundseekDialogs::CreateBuildDialog()
{
    return std::make_unique<CBuildProgressDialog>(m_parent.data());
}

int CSoundseekDialogs::RunRefreshPrompt(int mode, const std::string& text)
{
    CRefreshPromptDialog prompt(mode, text, m_parent.data());
    return prompt.Run();
}

}  // namespace orbi::db::ui
