/*
 * Sends the pages' file questions to one replaceable handler, or to a QFileDialog when none is
 * installed. AskFile decides at each call, so a swapped handler takes effect at once, and
 * SetFileDialogHandler hands back the old one for the caller to reinstall. The colours the page
 * lists share are applied here too.
 */
#include "host/ports/pages/ui/pages_dialogs.h"

#include <QFileDialog>
#include <QStringList>

#include "host/core/ui/kit.h"
#include "host/core/util/settings.h"

namespace orbi::host::pages {

namespace {

FileDialogHandler& Handler()
{
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised.
    static FileDialogHandler handler;
    return handler;
}

bool QtAsk(const FileDialogRequest& r, QString& chosen)
{
    QFileDialog dialog(r.parent, r.title, r.folder);
    dialog.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(r.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(QtFileFilter(r.filter));
    if (!r.defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(r.defaultSuffix);
    if (!r.overwritePrompt)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!r.proposed.isEmpty())
        dialog.selectFile(r.proposed);
    // On Cancel chosen keeps whatever the caller had in it.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    chosen = dialog.selectedFiles().first();
    return true;
}

}  // namespace

QString QtFileFilter(const QString& filter)
{
    return orbi::host::ui::FileDialogFilter(filter);
}

void ApplyPageListColours(QWidget* list)
{
    if (ReadSettingInt("UseSystemColors", 0) != 0)
        return;
    QPalette p = list->palette();
    p.setColor(QPalette::Base, QColor(102, 137, 143));
    p.setColor(QPalette::Text, Qt::white);
    list->setPalette(p);
}

FileDialogHandler SetFileDialogHandler(FileDialogHandler handler)
{
    FileDialogHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}

bool AskFile(const FileDialogRequest& request, QString& chosen)
{
    return Handler() ? Handler()(request, chosen) : QtAsk(request, chosen);
}

}  // namespace orbi::host::pages
