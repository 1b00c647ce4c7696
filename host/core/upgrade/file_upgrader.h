// CFileUpgrader: brings Orb instrument files of version 1.0 to the 2.0 format, one file or
// every Orb file of a drive (a mount point) or folder tree, while a progress window shows how
// far it has come and offers to cancel. A tree is walked twice: first to count its Orb files,
// then to convert them. The walk never follows a symbolic link, never leaves the file system
// it starts on, converts only regular files whose names end in ".orb" (in any case) and skips
// folders it may not read. Files that cannot be converted are counted and reported apart.
//
// User-interface thread only: the progress window is pumped between files so that its Cancel
// button stays live.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/core/host_seams.h"
#include "platform/base/base.h"

namespace orbi::host {

inline constexpr int kUpgradeDrive = 0x1000;   // every Orb file below a mount point
inline constexpr int kUpgradeFolder = 0x2000;  // every Orb file below a folder
inline constexpr int kUpgradeFile = 0x3000;    // one file
inline constexpr int kUpgradeMissing = 1;      // the mode after a call with a missing path

// The progress window (dialog 240): status text 1395, overall bar 1394 (files), path text
// 1311, file bar 1396 (the current file, 0-100) and Cancel. User-interface thread only.
class CUpgradeProgressSink {
public:
    static constexpr int kDialog = 240;
    static constexpr int kBarOverall = 1394;
    static constexpr int kTextStatus = 1395;
    static constexpr int kBarFile = 1396;
    static constexpr int kTextPath = 1311;

    virtual ~CUpgradeProgressSink() = default;
    // Created without parent, `cancelled` attached (Cancel sets it), and shown.
    virtual void Open(bool* cancelled) = 0;
    // Hidden, ended and destroyed.
    virtual void Close() = 0;
    virtual void SetText(int control, const std::string& text) = 0;
    // The overall bar: range 0..count with position 0, and its position.
    virtual void SetOverallRange(int count) = 0;
    virtual void SetOverallPosition(int position) = 0;
    // The window id a conversion posts a bar's progress to (kBarOverall or kBarFile); 0 none.
    virtual HWND BarWindow(int bar) = 0;
    // Dispatches the messages waiting for the window; false when the application was asked
    // to quit meanwhile (the request stays for the main loop).
    virtual bool Pump() = 0;
};

// Converts one file, its progress posted to `progress` (0 none): 1 when it is at 2.0
// afterwards or already was, 0 when it could not be converted.
using UpgradeConverter = std::function<int(const std::string& path, HWND progress)>;

// The engine control library's conversion (CKXFile::UpgradeFile without force).
int UpgradeOrbFile(const std::string& path, HWND progress);

// What the upgrader is given of the program: null seams show nothing (prompts go to the
// platform's prompt), an empty converter is UpgradeOrbFile.
struct UpgradeSeams {
    CUpgradeProgressSink* progress = nullptr;
    CPromptSeam* prompt = nullptr;
    UpgradeConverter convert;
};

// Whether a file name (or path) names an Orb file: ".orb" at its end, in any case.
bool IsOrbFileName(const std::string& name);

struct UpgradeEntry;

class CFileUpgrader {
public:
    explicit CFileUpgrader(const UpgradeSeams& seams = {});
    CFileUpgrader(const CFileUpgrader&) = delete;
    CFileUpgrader& operator=(const CFileUpgrader&) = delete;

    // False, with mode kUpgradeMissing and nothing shown, when `path` is null or does not
    // exist; otherwise keeps the path and mode, runs and answers true.
    bool Upgrade(const char* path, int mode, bool recurse);
    // One run over the kept path and mode: the progress window from start to end, then the
    // count of failed files (when any) and of converted files (when any) in message boxes.
    void Run(bool recurse);
    // Visits every entry of `folder` (which ends with a separator), sorted by name: in the
    // count pass Orb files are counted, in the convert pass converted; folders are walked
    // when `recurse` is set. Stops at the next entry once cancelled.
    void UpgradeTree(const std::string& folder, bool countOnly, bool recurse);

    const std::string& Path() const { return m_path; }
    int Mode() const { return m_mode; }
    int Found() const { return m_found; }
    int Converted() const { return m_converted; }
    int Failed() const { return m_failed; }
    bool Cancelled() const { return m_cancelled; }

private:
    // `listed`: the folder as its parent's listing found it (null for the top folder).
    void Walk(const std::string& folder, const UpgradeEntry* listed, bool countOnly, bool recurse,
              std::uint64_t device);
    void ConvertOne(const std::string& path);
    void Pump();

    UpgradeSeams m_seams;
    std::string m_path;
    int m_mode = 0;
    int m_found = 0;
    int m_converted = 0;
    int m_failed = 0;
    CUpgradeProgressSink* m_window = nullptr;
    bool m_cancelled = false;
};

}  // namespace orbi::host
