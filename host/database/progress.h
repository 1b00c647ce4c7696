// What long database work reports to and asks through: the build progress dialog and the
// refresh prompt. The manager sees only these interfaces; the program's windows implement them,
// tests script them.
#pragma once

#include <memory>
#include <string>

namespace orbi::db {

// The stop answer of a report: 0 go on, 1 stop, 2 the user chose to go on after all.
// Only 1 stops the work.
inline constexpr int kProgressGoOn = 0;
inline constexpr int kProgressStop = 1;
inline constexpr int kProgressContinue = 2;

// The build progress dialog's operations. Report calls answer the stop answer.
class ISoundseekProgress {
public:
    virtual ~ISoundseekProgress() = default;
    // Shows the dialog and draws it at once.
    virtual void ShowNow() = 0;
    // Adds the path's drive letter to the included letters and shows the path as the current
    // folder.
    virtual void AddIncludedDrive(const std::string& path) = 0;
    // Adds the path's drive letter to the excluded letters.
    virtual void AddExcludedDrive(const std::string& path) = 0;
    virtual int ShowDirectory(const std::string& path) = 0;
    virtual int ShowCommand(const std::string& text) = 0;
    // One file handled; `path` empty for a file of a type left out.
    virtual int ReportFile(const std::string& path) = 0;
    virtual int ReportError(const std::string& path, const std::string& message) = 0;
    virtual void StartTiming() = 0;
    virtual void StopTiming() = 0;
    // One step of a spy scan (the change kinds of the build dialog's table).
    virtual int ReportChange(int kind, const std::string& path) = 0;
    // The number of change-log lines the spy scan about to run applies.
    virtual void SetChangeTotal(int total) { (void)total; }
};

// Makes the dialogs the manager needs.
class ISoundseekDialogs {
public:
    virtual ~ISoundseekDialogs() = default;
    virtual std::unique_ptr<ISoundseekProgress> CreateBuildDialog() = 0;
    // The refresh prompt: mode 1 refresh, 4 the advanced settings at once, others build.
    // Answers non-zero (OK) to go on, 0 to skip.
    virtual int RunRefreshPrompt(int mode, const std::string& text) = 0;
};

}  // namespace orbi::db
