#include "host/core/app/program_run.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

#include "host/core/app/main_frame.h"
#include "host/core/ui/kit.h"
#include "platform/base/base.h"
#include "platform/base/waits_end.h"

namespace orbi::host {

void AnswerNoBoxAfterAStop()
{
    orbi::PromptHandler shown = orbi::SetPromptHandler({});
    if (!shown)
        return;
    orbi::SetPromptHandler([shown](const orbi::PromptRequest& request) {
        return orbi::StopRequested() ? orbi::PromptEscapeAnswer(request.style) : shown(request);
    });
}

void EndEventLoops()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        if (auto* box = qobject_cast<QMessageBox*>(window))
            box->close();  // its Escape button's answer
        else if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->reject();
    }
    QCoreApplication::exit(0);
}

int RunMainWindow(CMainFrame& frame, std::unique_ptr<ui::CStartStopWatch> startWatch)
{
    CMainFrame* window = &frame;
    QObject::connect(window, &CMainFrame::frameClosed, qApp, EndEventLoops, Qt::QueuedConnection);
    // The frame asks nothing after a stop signal; it may be asking already (its close under
    // way): the question is answered as Escape answers it and the program ends all the same.
    const auto stop = [window] {
        window->close();
        EndEventLoops();
    };
    ui::OnStopSignals(window, stop);
    // A signal the start took after its last step: the program ends as the loop runs.
    const bool stopped = ui::CStartStopWatch::StopSignalled();
    startWatch.reset();
    if (stopped)
        QMetaObject::invokeMethod(window, stop, Qt::QueuedConnection);
    return QApplication::exec();
}

}  // namespace orbi::host
