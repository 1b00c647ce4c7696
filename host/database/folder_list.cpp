/*
 * Keeps one sorted list of folders, loaded from a registry string and edited in memory.
 * OnInitDialog fills the list, AddFolder and the remove methods change it and explain refusals
 * through UserPrompt, and nothing reaches the registry until Save. Insert relies on the list being
 * sorted, so every addition goes through it.
 */
#include "host/database/folder_list.h"

#include <algorithm>

#include "host/core/strings/host_strings.h"
#include "platform/registry/registry.h"

namespace orbi::db {

namespace {

constexpr const char* kListFull = "Maximum List size has been acheived\nYou cannot add another folder";
constexpr const char* kNothingToDelete = "There are no items to delete";
constexpr const char* kNothingSelected = "Please select one or more items to delete";

const std::string& Caption()
{
    return host::HostString(host::IDS_APP_CAPTION);
}

}  // namespace

std::string CRegistryKey::ReadString(const std::string& subKey, const std::string& valueName,
                                     const std::string& defaultText) const
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(m_root, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return defaultText;
    std::string text = defaultText;
    DWORD type = 0, size = 0;
    // Called without a buffer, this asks only for the size; an empty value keeps the default text.
    if (RegQueryValueEx(key, valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size > 0) {
        std::string buffer(size, '\0');
        if (RegQueryValueEx(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
            ERROR_SUCCESS) {
            // The second call updates size, which may be smaller by now; the minimum keeps the
            // buffer from growing.
            buffer.resize(std::min<std::size_t>(size, buffer.size()));
            // Ends the text at the first zero byte, which drops the stored terminator; when there
            // is none, find gives npos and the whole buffer is taken.
            text = buffer.substr(0, buffer.find('\0'));
        }
    }
    RegCloseKey(key);
    return text;
}

bool IsBelowFolder(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0)
        return false;
    // A common prefix is not enough: for "/a/b" the path "/a/bc" has 'c' at index 4 and fails,
    // while "/a/b/c" has '/' there. The index is in range because path is longer than folder.
    return folder.back() == '/' || path[folder.size()] == '/';
}

CSearchFolderListDlg::CSearchFolderListDlg(std::string title, std::string label, std::string subKey,
                                           std::string valueName, std::string letters)
    : m_title(std::move(title)),
      m_label(std::move(label)),
      m_subKey(std::move(subKey)),
      m_valueName(std::move(valueName)),
      m_letters(std::move(letters))
{
}

void CSearchFolderListDlg::OnInitDialog()
{
    m_folders.clear();
    const std::string stored = CRegistryKey(HKEY_CURRENT_USER).ReadString(m_subKey, m_valueName, "");
    std::size_t start = 0;
    while (start < stored.size()) {
        // The minimum turns "no bar found" into the end of the text. "/a|/b|" gives "/a" (bar at
        // 2), then "/b" (start 3, bar 5), and start 6 ends the loop.
        const std::size_t bar = std::min(stored.find('|', start), stored.size());
        // An empty entry ("||") names no folder.
        if (bar > start)
            m_folders.push_back(stored.substr(start, bar - start));
        start = bar + 1;
    }
    // Insert searches with upper_bound, which needs this order.
    std::sort(m_folders.begin(), m_folders.end());
    m_selected = -1;
    m_buttons = !m_folders.empty();
}

bool CSearchFolderListDlg::FolderAllowed(const std::string& folder) const
{
    const char letter = LetterOfPath(folder);
    // A letter of 0 means that the path has no drive letter; such a folder is not allowed.
    return letter != 0 && m_letters.find(letter) != std::string::npos;
}

int CSearchFolderListDlg::Insert(const std::string& folder)
{
    const auto at = std::upper_bound(m_folders.begin(), m_folders.end(), folder);
    // Taken before the insert, which invalidates the iterator.
    const auto row = at - m_folders.begin();
    m_folders.insert(at, folder);
    return static_cast<int>(row);
}

void CSearchFolderListDlg::AddFolder(const Browser& browse)
{
    // Tested before browsing, so a full list refuses even a folder that would only replace
    // another.
    if (m_folders.size() >= kMaxFilterFolders) {
        UserPrompt(kListFull, Caption(), MB_OK);
        return;
    }
    const std::optional<std::string> chosen = browse ? browse(m_last) : std::nullopt;
    if (!chosen || chosen->empty())
        return;
    const std::string& folder = *chosen;
    // Remembered even when the folder is refused below, so the next browse starts from there.
    m_last = folder;
    auto added = [this] { m_buttons = !m_folders.empty(); };

    if (!m_folders.empty()) {
        if (std::find(m_folders.begin(), m_folders.end(), folder) != m_folders.end()) {
            UserPrompt(folder + "\n\n...is already in the list\n\nThis entry will not be added", Caption(), MB_OK);
            return added();
        }
        // A folder below the new one is replaced by it (the search starts at the second entry).
        const std::size_t n = m_folders.size();
        for (std::size_t k = 0; k < n; ++k) {
            // With three entries the order is 1, 2, 0; with a single one, 1 % 1 is 0 and it is
            // still tested.
            const std::size_t i = (k + 1) % n;
            if (IsBelowFolder(m_folders[i], folder)) {
                UserPrompt(folder + "\n\n...will replace a sub-folder that is already in the list:\n" + m_folders[i],
                           Caption(), MB_OK);
                // Erased before the insert, which could shift the entry away from index i.
                m_folders.erase(m_folders.begin() + static_cast<std::ptrdiff_t>(i));
                m_selected = Insert(folder);
                return added();
            }
        }
        for (const std::string& entry : m_folders)
            if (IsBelowFolder(folder, entry)) {
                UserPrompt(folder + "\n\n...redundant for a folder that is already in the list:\n" + entry +
                               "\n\nThis entry will not be added",
                           Caption(), MB_OK);
                return added();
            }
    }
    // The question is asked only for a folder that is not allowed, and any answer but Yes leaves
    // the list as it was.
    if (!FolderAllowed(folder) &&
        UserPrompt(folder + "\n\n...is on a Drive that has been excluded from Soundseek\n\nAdd Anyway?", Caption(),
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
        return added();
    m_selected = Insert(folder);
    added();
}

void CSearchFolderListDlg::RemoveSelected(const std::vector<int>& rows)
{
    std::vector<int> sorted;
    for (int row : rows)
        if (row >= 0 && row < static_cast<int>(m_folders.size()))
            sorted.push_back(row);
    if (sorted.empty()) {
        UserPrompt(kNothingSelected, Caption(), MB_OK);
        return;
    }
    // Highest row first, so that an erase does not move the rows still to go: for 1 and 3, erasing
    // 1 first would turn row 3 into row 2.
    std::sort(sorted.rbegin(), sorted.rend());
    // A row given twice would otherwise erase its neighbour as well; unique finds repeats only
    // because the rows are sorted.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (int row : sorted)
        m_folders.erase(m_folders.begin() + row);
    m_selected = -1;
    if (m_folders.empty())
        m_buttons = false;
}

void CSearchFolderListDlg::RemoveAll()
{
    // An empty list gets the message, and the resets below then change nothing but the selection
    // and button state.
    if (m_folders.empty())
        UserPrompt(kNothingToDelete, Caption(), MB_OK);
    m_folders.clear();
    m_selected = -1;
    m_buttons = false;
}

// The bar after the last folder is harmless on reading, since OnInitDialog stops at the end of the
// text. An empty list is stored as an empty string.
void CSearchFolderListDlg::Save() const
{
    std::string text;
    for (const std::string& folder : m_folders)
        text += folder + "|";
    reg::WriteString(HKEY_CURRENT_USER, m_subKey, m_valueName, text);
}

}  // namespace orbi::db
