/*
 * Turns a selection of disc records into files on disk by running one recursive walk twice. Ok
 * saves and checks the settings, reduces the selection's kind word by the unticked rows, then lets
 * Walk count the wanted files and, on the second pass, hand each of them to CopyOne. The total of
 * the first pass is the base for the percentage and the count text of the second, so both passes
 * must filter alike. m_stop is the shared brake: CopyOne sets it, and Walk and the second loop in
 * Ok return once they see it.
 */
#include "plugins/converters/orbconv/native_import.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/drives/drives.h"
#include "platform/registry/registry.h"
#include "plugins/converters/kit/editor_start.h"
#include "plugins/converters/kit/file_copy.h"

namespace orbi::orbconv {

namespace {

constexpr const char* kOverwriteCaption = "Native File Import";
constexpr const char* kCreateCaption = "Create Import-To Directory";

// The format must hold exactly one %s, since a single argument is passed. Text beyond 8191
// characters is cut off by snprintf.
std::string Format(const char* format, const std::string& a)
{
    char text[8192];
    std::snprintf(text, sizeof text, format, a.c_str());
    return text;
}

// lstat does not follow a symbolic link, so a link whose target is gone still counts as existing
// and brings up the overwrite question.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// stat follows links, so a link to a folder passes as a folder.
bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

const std::array<ImportRow, 11>& ImportRows()
{
    // The index of a row here is also its index in ImportSettings::checks, so the two arrays must
    // keep the same length. The registry is addressed by the setting name, so moving a row leaves
    // saved values valid.
    static const std::array<ImportRow, 11> rows = {{
        {1029, "Orb Files", "Orbconv_ImpOrb", kBitOrb},
        {1030, "Orb Help Files", "Orbconv_ImpHlpOrb", kBitHelp},
        {1031, "Wav Files", "Orbconv_ImpWav", kBitWave},
        {1032, "Performance Files (.zrp, v2.0)", "Orbconv_ImpZrp", kBitPerformance},
        {1041, "Distributed Wave Files", "Orbconv_ImpDwc", kBitDwc},
        {1033, "Articulation Files", "Orbconv_ImpArt", kBitArticulation},
        {1036, "Performance Files (.prf, v1.0)", "Orbconv_ImpPrf", kBitOldPerformance},
        {1034, "DownloadableSound Files", "Orbconv_ImpDls", kBitDls},
        {1035, "SoundFont2 Files", "Orbconv_ImpSf2", kBitSf2},
        {kImportOtherHelpControl, "Other Help Files", "Orbconv_ImpHlpOth", 0},
        {kImportRecurseControl, "Import Files from Selected Folders Recursively", "Orbconv_ImpRecurse", 0},
    }};
    return rows;
}

ImportSettings ImportSettings::Read()
{
    ImportSettings s;
    for (std::size_t i = 0; i < ImportRows().size(); ++i)
        s.checks[i] = reg::ReadDword(HKEY_CURRENT_USER, kImportSettingsKey, ImportRows()[i].setting, 1);
    s.folder = reg::ReadString(HKEY_CURRENT_USER, kImportSettingsKey, kImportFolderSetting,
                               PathJoin(conv::InstallDirectory(), kImportFolderDefaultTail));
    return s;
}

void ImportSettings::Write() const
{
    for (std::size_t i = 0; i < ImportRows().size(); ++i)
        reg::WriteDword(HKEY_CURRENT_USER, kImportSettingsKey, ImportRows()[i].setting, checks[i]);
    reg::WriteString(HKEY_CURRENT_USER, kImportSettingsKey, kImportFolderSetting, folder);
}

bool ImportSettings::Checked(int control) const
{
    // A control that is not in the table counts as unticked.
    for (std::size_t i = 0; i < ImportRows().size(); ++i)
        if (ImportRows()[i].control == control)
            return checks[i] != 0;
    return false;
}

void ImportSettings::SetChecked(int control, bool on)
{
    for (std::size_t i = 0; i < ImportRows().size(); ++i)
        if (ImportRows()[i].control == control)
            checks[i] = on ? 1 : 0;
}

// ---------------------------------------------------------------------------
NativeImport::NativeImport(ImportPort& port, std::vector<NativeFileRecord*> work, std::uint32_t kinds)
    : m_port(port), m_work(std::move(work)), m_kinds(kinds)
{
}

// The two rows with bit 0 need tests of their own, because the mask test in the loop would give
// false for them: other help follows the help bit, recursion follows the folder flag. A control
// outside the table counts as enabled.
bool NativeImport::RowEnabled(int control) const
{
    if (control == kImportOtherHelpControl)
        return (m_kinds & kBitHelp) != 0;
    if (control == kImportRecurseControl)
        return (m_kinds & kFolderFlag) != 0;
    for (const ImportRow& row : ImportRows())
        if (row.control == control)
            return (m_kinds & row.bit) != 0;
    return true;
}

std::string NativeImport::DiscFolderName(const NativeFileRecord& disc)
{
    // A record named like "D:" gives its letter directly; otherwise the letter comes from the
    // canonical path. With no letter or no drive entry, an empty label goes to FolderNameOfLabel.
    char letter = disc.name.size() >= 2 && disc.name[1] == ':' ? disc.name[0] : 0;
    if (!letter)
        letter = LetterOfPath(CanonicalPath(disc.path));
    const std::optional<DriveEntry> entry = letter ? DriveEntryOf(letter) : std::nullopt;
    return FolderNameOfLabel(entry ? entry->label : std::string());
}

bool NativeImport::MakeFolder(const std::string& folder)
{
    if (IsFolder(folder))
        return true;
    // One level at a time from the left, each missing one asked for.
    std::string level;
    std::size_t at = 0;
    // For "/a/b" the levels are "", "/a" and "/a/b": the empty one before the leading slash is
    // skipped, and after the last one at is 5, past the size of 4, which ends the loop. Levels
    // made before a refusal or failure stay on disk.
    while (at <= folder.size()) {
        std::size_t slash = folder.find('/', at);
        if (slash == std::string::npos)
            slash = folder.size();
        level = folder.substr(0, slash);
        at = slash + 1;
        if (level.empty() || IsFolder(level))
            continue;
        if (m_port.Ask(Format("Directory,\n   %s\nDoes not Exist.\nWould you like to create it?", level), kCreateCaption,
                       MB_YESNO) != IDYES) {
            m_port.Ask(Format("Can't import to a non-Existant directory:\n   %s\n\nAborting...", folder), kCreateCaption,
                       MB_OK);
            return false;
        }
        // A failed mkdir is accepted if the folder is there by now, for instance because another
        // process made it while the question was open.
        if (::mkdir(level.c_str(), 0777) != 0 && !IsFolder(level)) {
            m_port.Ask(Format("Could Not Create Directory:\n   %s\n\nAborting...", level), kCreateCaption, MB_OK);
            return false;
        }
    }
    return true;
}

bool NativeImport::Ok(const ImportSettings& settings)
{
    // Saved before the checks, so the choices are kept even when the dialog stays open or the
    // import is cancelled.
    settings.Write();
    if (settings.folder.empty()) {
        m_port.Ask("You must specify a Directory to Import To.\nUse the [...] button", kCaption, MB_OK);
        return false;
    }
    if (m_work.empty()) {
        m_port.Ask("You must select item(s) to import", kCaption, MB_OK);
        return false;
    }
    if (!MakeFolder(settings.folder))
        return false;
    // Starting from m_kinds means only kinds of the selection can be wanted. With the orb and wave
    // bits set and the wave row unticked, the orb bit remains. Rows with bit 0 are passed over, as
    // they have no kind to clear.
    m_wanted = m_kinds;
    for (const ImportRow& row : ImportRows())
        if (row.bit && !settings.Checked(row.control))
            m_wanted &= ~row.bit;
    m_recurse = settings.Checked(kImportRecurseControl);
    m_total = m_done = 0;
    m_stop = false;
    m_copied.clear();

    m_port.OpenProgress();
    // The count pass asks nothing and pumps no messages, so m_stop stays false here and m_total is
    // complete before the first copy.
    for (NativeFileRecord* row : m_work)
        Walk(*row, settings.folder, true, true);
    m_port.ShowTexts("Looking for First Source File", "Looking for First Destination File", CountText(0));
    for (NativeFileRecord* row : m_work) {
        if (m_stop)
            break;
        Walk(*row, settings.folder, false, true);
    }
    m_port.CloseProgress();
    // Also true after a cancel; Stopped() tells the two endings apart.
    return true;
}

std::string NativeImport::CountText(int k) const
{
    return std::to_string(k) + " of " + std::to_string(m_total) + " file(s)";
}

void NativeImport::Walk(NativeFileRecord& item, const std::string& destination, bool count, bool top)
{
    if (m_stop)
        return;
    if (item.IsFolder()) {
        // A branch whose contentKinds holds nothing wanted is passed over without a visit. Work
        // list entries come with top set, so a selected folder is entered even with recursion off,
        // but its subfolders are not.
        if ((item.contentKinds & m_wanted) == 0 || (!top && !m_recurse))
            return;
        const std::string name = item.Kind() == kKindDisc ? DiscFolderName(item) : item.name;
        // The mkdir below runs in both passes; in the second it normally fails because the folder
        // is already there, which is ignored like any other result.
        const std::string folder = Join(destination, name);
        ::mkdir(folder.c_str(), 0777);  // a failure shows at the copy
        for (auto& child : item.children) {
            Walk(*child, folder, count, false);
            if (m_stop)
                return;
        }
        return;
    }
    if ((KindBit(item.Kind()) & m_wanted) == 0)
        return;
    if (count)
        ++m_total;
    else
        CopyOne(item, destination);
}

void NativeImport::CopyOne(NativeFileRecord& file, const std::string& folder)
{
    // A disc's version ending ";1" is no part of the file's name on the hard disk.
    const std::string destination = Join(folder, std::string(orbi::drives::WithoutVersion(file.name)));
    m_port.ShowTexts(file.path, destination, CountText(m_done));
    // The percentage covers the files before this one: with m_total 4 the values shown are 0, 25,
    // 50 and 75. The test keeps a zero total out of the division.
    m_port.SetAllFiles(m_total > 0 ? m_done * 100 / m_total : 100);
    // Counted before the questions below, so a file that is skipped, fails or is cancelled is in
    // Done() but not in Copied().
    ++m_done;
    if (m_port.PumpAndCancelled()) {
        m_stop = true;
        return;
    }
    if (Exists(destination)) {
        std::string text = Format("The Destination File:\n   %s\nAlready Exists", destination);
        if (IsReadOnlyFile(destination))
            text += " (and is READ ONLY)";
        text += ".\n\nWould you like to overwrite this file?";
        const int answer = m_port.Ask(text, kOverwriteCaption, MB_YESNOCANCEL);
        // No skips this file only; Cancel, or any other answer but Yes, ends the whole import.
        if (answer == IDNO)
            return;
        if (answer != IDYES) {
            m_stop = true;
            return;
        }
    }
    const conv::CopyResult result =
        conv::CopyFileWithProgress(file.path, destination, [this](std::uint64_t copied, std::uint64_t total) {
            // Called during the copy, so that the window keeps reacting within a long file;
            // returning false asks for the copy to stop.
            m_port.SetCurrentFile(conv::CopyPercent(copied, total));
            return !m_port.PumpAndCancelled();
        });
    if (result.Ok()) {
        m_copied.push_back(destination);
        m_port.DatabaseAdd(destination);
        return;
    }
    // A bad path or a cancel sets m_stop and ends the import. The other errors are reported and
    // the walk goes on with the next file.
    switch (result.error) {
    case ENOENT:
    case ENOTDIR:
        m_port.Ask("Ex:Invalid Path: Please Browse for a valid folder", kOverwriteCaption, MB_OK);
        m_stop = true;
        return;
    case EACCES:
    case EPERM:
        m_port.Ask(Format("Ex:%s already exists", destination), kOverwriteCaption, MB_OK);
        return;
    case ENOSPC:
    case EDQUOT:
        m_port.Ask("Ex:Not enough space to copy the file to the specified path", kOverwriteCaption, MB_OK);
        return;
    case ECANCELED:
        m_port.Ask("Ex:Copy Cancelled by User", kOverwriteCaption, MB_OK);
        m_stop = true;
        return;
    default: {
        char text[8192];
        std::snprintf(text, sizeof text, "Ex:%X: Unable to Import\nFrom: %s\nTo:  %s", static_cast<unsigned>(result.error),
                      file.path.c_str(), destination.c_str());
        m_port.Ask(text, kOverwriteCaption, MB_OK);
        return;
    }
    }
}

}  // namespace orbi::orbconv
