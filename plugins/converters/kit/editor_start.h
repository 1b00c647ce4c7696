// The converters' start of the instrument editor: the program "Orbiedit" in the installation
// folder (HKEY_CURRENT_USER Settings "InstallDirectory"), started with an argument vector (the
// file as its one argument, never through a shell), the installation folder as its working
// folder. A start that fails is told to the user by a message naming the program.
#pragma once

#include <functional>
#include <string>

namespace orbi::conv {

inline constexpr const char* kEditorProgram = "Orbiedit";
inline constexpr const char* kInstallDirectoryValue = "InstallDirectory";

// The installation folder as a POSIX path (the main program's folder when the setting is
// missing; a Windows-style value goes through the drive map).
std::string InstallDirectory();
// The editor's full path.
std::string EditorProgramPath();

struct EditorStart {
    std::string program;  // the program tried
    int error = 0;        // 0: started; else the errno of the failed start
};

// Starts the editor on `file` without waiting for it (the child is reaped when it ends).
EditorStart StartEditor(const std::string& file);
// "Could not start the instrument editor\n   <program>\n<reason>"
std::string EditorStartFailureText(const EditorStart& start);

// Test seam: replaces the start (empty restores the real one).
using EditorStarter = std::function<int(const std::string& program, const std::string& file,
                                        const std::string& directory)>;
EditorStarter SetEditorStarter(EditorStarter starter);

}  // namespace orbi::conv
