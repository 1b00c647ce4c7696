/*
 * Writes numbered text steps as values of two logs under HKEY_CURRENT_USER, the current one and a
 * debug one. Both go through one writer, which takes the next number from the log's own Diag_Index
 * value, so the count outlives the process and memory holds only a mutex. Init comes before the
 * steps of a run: it either moves the current log to the previous key, by copy and delete, or
 * carries on with the old numbering. The move reports its own progress to the debug log, since the
 * current log is what is being moved.
 */
#include "shared/boot_diag_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr DWORD kMaxEnumIndex = 4096;  // each walk of CopyKey stops after this many indices
constexpr DWORD kNameChars = 260;      // first try of a name or data buffer; larger ones are re-read

// The steps of one process are numbered one after the other.
std::mutex g_stepLock;

HKEY CreateKey(const char* path, const char* keyClass)
{
    // The class parameter takes a non-const pointer, hence the local copy. It labels the key
    // itself and does not set the type of the values stored in it.
    std::string cls(keyClass);
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, path, 0, cls.data(), REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                       &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

bool WriteNumber(const char* path, const char* name, DWORD value)
{
    HKEY key = CreateKey(path, "REG_DWORD");
    if (!key)
        return false;
    const bool ok = RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
                    ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

void WriteStepTo(const char* path, const char* text)
{
    // Reading the index, writing the step and storing n + 1 must stay together; otherwise two
    // threads could read the same n and one step would replace the other.
    std::lock_guard<std::mutex> lock(g_stepLock);
    const DWORD n = orbi::reg::ReadDword(HKEY_CURRENT_USER, path, "Diag_Index", 0);
    char name[32];
    // Index 7 gives Diag_Step007. Three digits are a minimum, so 1000 gives Diag_Step1000, and the
    // longest 32-bit number still fits in the buffer.
    std::snprintf(name, sizeof name, "%s%03u", "Diag_Step", static_cast<unsigned>(n));
    if (HKEY key = CreateKey(path, "REG_SZ")) {
        if (text)
            RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(std::strlen(text) + 1));
        else
            RegDeleteValue(key, name);
        RegCloseKey(key);
    }
    // Advanced only after the step is stored: a process that ends in between leaves the index on
    // that step, and the next write reuses its number.
    WriteNumber(path, "Diag_Index", n + 1);
}

void DebugStep(const std::string& text) { CBootDiagLog::WriteDebugStep(text.c_str()); }

bool IsSettingOn(const char* name)
{
    // Read from the registry at each call, so a changed debug setting takes effect at the next
    // step.
    return orbi::reg::ReadDword(HKEY_CURRENT_USER, kBootDiagSettingsKey, name, 0) != 0;
}

}  // namespace

bool CBootDiagLog::IsCdRomDebugOn() { return IsSettingOn("CDRomDebug"); }
bool CBootDiagLog::IsOutputDiagDebugOn() { return IsSettingOn("OutputDiagDebug"); }

void CBootDiagLog::WriteStep(const char* text) { WriteStepTo(kBootDiagCurrentKey, text); }

void CCdRomDebugLog::operator()(const char* format, ...) const
{
    if (!m_on)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    CBootDiagLog::WriteStep(text);
}

void CBootDiagLog::WriteDebugStep(const char* text)
{
    if (IsOutputDiagDebugOn())
        WriteStepTo(kBootDiagDebugKey, text);
}

void CBootDiagLog::Init()
{
    // A missing value counts as 1, so a log without Diag_Reset is reset.
    const DWORD reset = orbi::reg::ReadDword(HKEY_CURRENT_USER, kBootDiagCurrentKey, "Diag_Reset", 1);
    // Also creates the current key on a first run, so that RenameKey finds something to open.
    WriteNumber(kBootDiagCurrentKey, "Diag_Reset", reset);

    if (reset != 0 && IsOutputDiagDebugOn()) {
        RegDeleteTree(HKEY_CURRENT_USER, kBootDiagDebugKey);
        WriteNumber(kBootDiagDebugKey, "Diag_Index", 0);
    } else {
        // Reaches the log only when reset is 0; with reset set, this branch means the debug switch
        // is off and the call writes nothing.
        WriteDebugStep("------------ReInit-noResetDBG----");
    }

    if (reset != 0) {
        WriteDebugStep("Init-RenameCur2Prv");
        RenameKey(HKEY_CURRENT_USER, kBootDiagCurrentKey, kBootDiagPreviousKey);
    } else {
        WriteStep("------------ReInit-noResetPrvCur----");
    }

    DebugStep(std::string("Init-Open/Create: ") + kBootDiagCurrentKey);

    if (reset != 0) {
        // The move deleted the current key, and this creates it again without Diag_Reset, so the
        // next Init resets by default. A stored 0 stays in place, as that key is not moved.
        if (!WriteNumber(kBootDiagCurrentKey, "Diag_Index", 0))
            WriteDebugStep("Init-SetSetpPassed");
    } else {
        WriteStep("------------ReInit-noResetStep----");
    }

    // After a reset this is Diag_Step000 and the index becomes 1. Without one, an index of 5 gives
    // steps 5 and 6 to the ReInit lines and 7 to this, leaving 8.
    WriteStep("Initialized Diag Output");
}

bool CBootDiagLog::RenameKey(HKEY root, const char* oldPath, const char* newPath)
{
    DebugStep(std::string("REN: OpenOldKey: ") + oldPath);
    HKEY oldKey = nullptr;
    // Opened before the new path is cleared, so a missing old key leaves the previous log
    // untouched.
    if (RegOpenKeyEx(root, oldPath, 0, KEY_ALL_ACCESS, &oldKey) != ERROR_SUCCESS) {
        WriteDebugStep("REN: OpenOldKey failed");
        return false;
    }
    DebugStep(std::string("REN: DeleteNewKey: ") + newPath);
    // Cleared first because CopyKey only adds or overwrites: longer earlier logs would otherwise
    // leave their higher-numbered steps among the new ones.
    RegDeleteTree(root, newPath);
    WriteDebugStep("REN OpenNewName");
    HKEY newKey = nullptr;
    std::string cls("REG_SZ");
    if (RegCreateKeyEx(root, newPath, 0, cls.data(), REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &newKey,
                       nullptr) != ERROR_SUCCESS) {
        // Without a copy the old log is kept.
        RegCloseKey(oldKey);
        return false;
    }
    WriteDebugStep("CPY SubKeys");
    CopyKey(oldKey, newKey);
    RegCloseKey(newKey);
    RegCloseKey(oldKey);
    // Deleted only after the copy, because CopyKey walks the old key by index and removing entries
    // during the walk would shift the rest.
    RegDeleteTree(root, oldPath);
    return true;
}

void CBootDiagLog::CopyKey(HKEY source, HKEY dest)
{
    for (DWORD i = 0; i < kMaxEnumIndex; ++i) {
        // Names and data larger than the first buffers are read again at their size, so
        // that no value is left behind.
        std::vector<char> name;
        std::vector<BYTE> data;
        DWORD nameCap = kNameChars + 1, dataCap = kNameChars, nameSize = 0, dataSize = 0, type = 0;
        LONG rc = ERROR_MORE_DATA;
        // A 1000-byte value fails the first try with 260 bytes, reports its size, and is read on
        // the second with 1000. The limit of four ends the retries if the value keeps growing.
        for (int attempt = 0; attempt < 4 && rc == ERROR_MORE_DATA; ++attempt) {
            name.resize(nameCap);
            data.resize(dataCap);
            nameSize = nameCap;
            dataSize = dataCap;
            rc = RegEnumValue(source, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
            // The size returned for a name leaves out the terminator, hence the extra character.
            nameCap = std::max(nameCap, nameSize + 1);
            dataCap = std::max(dataCap, dataSize);
        }
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS) {
            WriteDebugStep("CPY Value ENUM FAILED!!!!!!!!");
            // One unreadable value does not end the copy; the index limit ends the walk if every
            // index fails.
            continue;
        }
        DebugStep(std::string("CPY: ValueName: ") + name.data());
        RegSetValueEx(dest, name.data(), 0, type, data.data(), dataSize);
    }

    for (DWORD i = 0; i < kMaxEnumIndex; ++i) {
        std::vector<char> name;
        DWORD nameCap = kNameChars + 1, nameSize = 0;
        LONG rc = ERROR_MORE_DATA;
        for (int attempt = 0; attempt < 4 && rc == ERROR_MORE_DATA; ++attempt) {
            name.resize(nameCap);
            nameSize = nameCap;
            rc = RegEnumKeyEx(source, i, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr);
            nameCap = std::max(nameCap, nameSize + 1);
        }
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS) {
            WriteDebugStep("CPY SUBKEY ENUM FAILED!!!!!!!!");
            continue;
        }
        DebugStep(std::string("CPY: SubKeyName: ") + name.data());
        HKEY to = nullptr, from = nullptr;
        const bool created = RegCreateKeyEx(dest, name.data(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                            nullptr, &to, nullptr) == ERROR_SUCCESS;
        const bool opened = RegOpenKeyEx(source, name.data(), 0, KEY_READ, &from) == ERROR_SUCCESS;
        // Recurses only with both handles open; each is closed on its own below, so a failure of
        // one does not leak the other.
        if (created && opened)
            CopyKey(from, to);
        if (created)
            RegCloseKey(to);
        if (opened)
            RegCloseKey(from);
    }
}
