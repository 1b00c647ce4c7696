// The file dialogs the pages open, in one place so tests can answer them: by default Qt's
// file dialogs, with filters given the system's way ("Name|*.ext|Name|*.*").
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace orbi::host::pages {

struct FileDialogRequest {
    QWidget* parent = nullptr;
    QString title;
    QString filter;    // "Name|pattern|..." as the texts give it
    QString folder;    // where it starts; empty: the current folder
    QString proposed;  // the name it proposes
    bool save = false;
    bool overwritePrompt = false;
    bool mustExist = false;
    QString defaultSuffix;
};

// "A|*.a|B|*.b|" -> "A (*.a);;B (*.b)".
QString QtFileFilter(const QString& filter);

// Answers a request: true with the chosen path, false on Cancel.
using FileDialogHandler = std::function<bool(const FileDialogRequest&, QString& chosen)>;
// Installs a handler (tests); an empty one restores Qt's dialogs. Returns the previous one.
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);
bool AskFile(const FileDialogRequest& request, QString& chosen);

// The pages' list colours: white text on RGB(102, 137, 143) unless the Settings value
// UseSystemColors is set.
void ApplyPageListColours(QWidget* list);

}  // namespace orbi::host::pages
