/*
 * Works out the editor's path from the user's setting, starts it as a child process and reports
 * the outcome as an errno value, which the failure text turns into words. A starter installed
 * through the seam replaces only the start itself: it gets the same program, file and folder.
 */
#include "plugins/converters/kit/editor_start.h"

#include <cstring>
#include <thread>

#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "plugins/converters/kit/aspi_request.h"

namespace orbi::conv {

namespace {

EditorStarter& Starter()
{
    static EditorStarter starter;
    return starter;
}

int RealStart(const std::string& program, const std::string& file, const std::string& directory)
{
    Process p;
    // A failed start that carries no error code answers ENOENT, because 0 would read as started.
    if (!p.Start(program, {file}, directory))
        return p.StartError() ? p.StartError() : ENOENT;
    // The detached thread owns the Process, so the wait that reaps the child goes on after this
    // call returns.
    std::thread([child = std::move(p)]() mutable { child.Wait(-1); }).detach();
    return 0;
}

}  // namespace

EditorStarter SetEditorStarter(EditorStarter starter)
{
    EditorStarter old = std::move(Starter());
    Starter() = std::move(starter);
    return old;
}

std::string InstallDirectory()
{
    // Missing: the main program's own folder.
    const std::string value = reg::ReadString(HKEY_CURRENT_USER, kSettingsKey, kInstallDirectoryValue, "");
    return value.empty() ? ModuleDirectory() : TranslateWindowsPath(value);
}

std::string EditorProgramPath()
{
    return PathJoin(InstallDirectory(), kEditorProgram);
}

EditorStart StartEditor(const std::string& file)
{
    EditorStart start;
    start.program = EditorProgramPath();
    const std::string directory = InstallDirectory();
    start.error = Starter() ? Starter()(start.program, file, directory) : RealStart(start.program, file, directory);
    return start;
}

std::string EditorStartFailureText(const EditorStart& start)
{
    return "Could not start the instrument editor\n   " + start.program + "\n" + std::strerror(start.error);
}

}  // namespace orbi::conv
