// The start-up breadcrumb log: numbered steps written into the per-user registry before each
// step is attempted, so that the last one present names the step that did not finish. Every
// write is in the database when the call returns. No state: callers create it on the stack
// or call the static members; any thread may call them.
#pragma once

#include "platform/registry/registry.h"

inline constexpr const char* kBootDiagCurrentKey = "Software\\Corvane\\OrbiStudio\\Diag_BootDiagsCurr";
inline constexpr const char* kBootDiagPreviousKey = "Software\\Corvane\\OrbiStudio\\Diag_BootDiagsPrev";
inline constexpr const char* kBootDiagDebugKey = "Software\\Corvane\\OrbiStudio\\Diag_BootDiagsDBG";
inline constexpr const char* kBootDiagSettingsKey = "Software\\Corvane\\OrbiStudio\\Settings";

class CBootDiagLog {
public:
    // Settings values `CDRomDebug` / `OutputDiagDebug` present and non-zero.
    static bool IsCdRomDebugOn();
    static bool IsOutputDiagDebugOn();

    // Appends a step to the current log (a null text deletes that step's value and still
    // advances the index). Callers test IsCdRomDebugOn first.
    static void WriteStep(const char* text);
    // The same on the debug log, only while `OutputDiagDebug` is on.
    static void WriteDebugStep(const char* text);

    // Starts the log of a run: unless `Diag_Reset` is 0 in the current log, the current log
    // becomes the previous one and a new one begins.
    static void Init();

    // Copies the old key (values and sub-keys) to the new path, replacing what was there,
    // and deletes the old key; false when the old key does not exist.
    static bool RenameKey(HKEY root, const char* oldPath, const char* newPath);
    // Copies the values and sub-keys of `source` into `dest`.
    static void CopyKey(HKEY source, HKEY dest);
};

// Formatted steps on the current log while `CDRomDebug` is on (the switch is read once,
// when the object is made). Texts longer than 511 bytes are cut.
class CCdRomDebugLog {
public:
    CCdRomDebugLog() : m_on(CBootDiagLog::IsCdRomDebugOn()) {}
    bool IsOn() const { return m_on; }
    void operator()(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    bool m_on;
};
