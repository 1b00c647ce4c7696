/*
 * Gathers facts about the machine and the installed program and writes them as one text through
 * CDiagnosticsOutput. Run measures the processor first, then calls the section writers in a fixed
 * order and looks for a stop request before each step. The writers draw on /proc, the mount table,
 * the registry and the file system through the helpers in the unnamed namespace; a missing key,
 * file or task list becomes a line of the report instead of ending it. WriteFiles comes before
 * WriteOldBinaries because it settles the two directories that the later search leaves out.
 */
#include "host/core/diag/diag_report.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <functional>
#include <iterator>
#include <map>
#include <mntent.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
// Guards the cpuid and time-stamp counter code. Without it the signature, clock and MMX flag in
// Processor keep their zero defaults.
#define ORBI_DIAG_X86 1
#endif

#include "host/core/cdrom_layer.h"
#include "host/core/comp/component_registry.h"
#include "host/core/util/settings.h"
#include "host/core/util/utilities.h"
#include "hwlayer/tlxhw.h"
#include "platform/audio/audio.h"
#include "platform/base/waits_end.h"
#include "platform/desktop/desktop.h"
#include "platform/ipc/ipc.h"
#include "platform/midi/midi.h"
#include "platform/registry/registry.h"
#include "shared/boot_diag_log.h"

namespace orbi::host::diag {

// This build's files in place of the original program's: the class library, the C runtime
// and the keyed-record library are system packages here, so they have no entries, and the
// registration tool lies in the program folder, beside the programs.
const std::vector<std::string_view> kSystemFolderFiles = {"KXCTL32.so", "rivlink32.so", "Msgpump32",
                                                          "orbimidi.so", "libVox.so"};
const std::vector<std::string_view> kDriverFiles = {"kx.so", "filespy.so", "Dspdeck.so"};
const std::vector<std::string_view> kInstallFolderFiles = {"Orbihost", "Orbiedit", "libTLXHWDll.so", "TLXReg32"};
// RegisteredElsewhere compares these with a registered file's name exactly, case included.
// WriteFiles then lists each name once, either under the folder it is registered from or under the
// components folder.
const std::vector<std::string_view> kComponentFiles = {"Smpconv.so", "Audconv.so", "Orbconv.so", "Diskimport.so",
                                                       "TQE1.so",    "TQE2.so",    "TQE3.so"};
// The install folder's files, the components and four of the system folder's files. The driver
// modules and orbimidi.so aren't in it, so the search doesn't report them.
const std::vector<std::string_view> kOldBinaryNames = {
    "Orbihost",      "Orbiedit", "libTLXHWDll.so", "TLXReg32",      "Smpconv.so",   "Audconv.so",
    "Orbconv.so",    "Diskimport.so", "TQE1.so",   "TQE2.so",       "TQE3.so",      "KXCTL32.so",
    "rivlink32.so",  "Msgpump32", "libVox.so"};
// The components folder below the program folder, where an install puts the plug-ins.
const std::string_view kComponentsFolder = "plugins";
// Held by the message server of a runtime folder from its start.
constexpr char kServerMutexName[] = "KXMsgpump32";

namespace {

constexpr std::size_t kRegistryBytes = 260;  // registry names and data are read into these
constexpr std::size_t kLogBlockBytes = 512;
const std::string kDashes(87, '-');

// Reads to the end of the stream instead of asking for a size, because files in /proc report a
// size of 0. A file that can't be opened gives an empty string.
std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadLink(const std::string& path)
{
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length. A failure
    // gives an empty string, which the callers take as no known program.
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// One mounted file system; `kind` is a DRIVE_ value that ParseMounts fills in after the whole
// table is read.
struct Mount {
    std::string source;
    std::string point;
    std::string type;
    UINT kind = DRIVE_UNKNOWN;
};

// The mount table's entries (read by the C library, which undoes its escapes), one per
// mount point (a later mount over a point covers the earlier one), in the table's order.
std::vector<Mount> ParseMounts(const std::string& path)
{
    std::vector<Mount> mounts;
    FILE* file = ::setmntent(path.c_str(), "r");
    if (!file)
        return mounts;
    struct mntent entry {};
    // getmntent_r keeps the entry's strings in this buffer and overwrites them on the next call,
    // so Mount takes copies.
    char buffer[4096];
    while (::getmntent_r(file, &entry, buffer, sizeof buffer)) {
        Mount m{entry.mnt_fsname, entry.mnt_dir, entry.mnt_type, DRIVE_UNKNOWN};
        auto same = std::find_if(mounts.begin(), mounts.end(), [&](const Mount& o) { return o.point == m.point; });
        // The later mount takes the earlier one's place in the list. Mounts on /, /mnt and /mnt
        // again give two entries, the second with the source of the last mount.
        if (same != mounts.end())
            *same = std::move(m);
        else
            mounts.push_back(std::move(m));
    }
    ::endmntent(file);
    // The kind of drive each mount point is, by the same rules as every drive of the system.
    const std::string table = ReadWholeFile(path);
    // The kind is worked out from the full table text, so this runs after the loop and not for
    // each entry as it is read.
    for (Mount& m : mounts)
        m.kind = orbi::DriveTypeOfFolder(m.point, table);
    return mounts;
}

// Whether `path` is `folder` or lies below it.
bool InFolder(std::string_view path, std::string_view folder)
{
    if (folder.empty())
        return false;
    // The root is a case of its own: removing its slash below would leave an empty folder name.
    if (folder == "/")
        return !path.empty() && path.front() == '/';
    if (folder.back() == '/')
        folder.remove_suffix(1);
    // The character after the folder must be a slash, so /opt/app holds /opt/app and /opt/app/x
    // but not /opt/apple.
    return path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string TrimLeft(std::string_view text)
{
    // A text of blanks alone gives an empty string, which TitleColumn turns into "None".
    const std::size_t first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

// One registry value read into bounded buffers; longer names and data are cut.
struct RegValue {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    // Set when the name had more than 259 bytes; `name` then holds the first 259.
    bool nameCut = false;
    // Set when the data had more than 260 bytes; `data` then holds the first 260.
    bool dataCut = false;
};

// End stops the enumeration in WriteValues, while Error skips one index and lets it go on.
enum class EnumResult { Value, End, Error };

// Reads the value at `index` into local buffers and copies at most the bounded part into `value`.
// On End and Error `value` is left as it was.
EnumResult ReadValueAt(HKEY key, DWORD index, RegValue& value)
{
    std::vector<char> name(kRegistryBytes);
    std::vector<BYTE> data(kRegistryBytes);
    // The value may grow between two reads, so a larger buffer can still be too small; the count
    // of tries keeps this from going on without end.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD nameSize = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        const LONG rc = RegEnumValue(key, index, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS)
            return EnumResult::End;
        if (rc == ERROR_MORE_DATA) {
            // Only to learn the whole value; what is shown stays within the bounded buffers.
            name.resize(std::max<std::size_t>(name.size() * 16, 65536));
            // The first growth takes the name buffer from 260 to 65536 bytes and the data buffer
            // to 1 MiB.
            data.resize(std::max<std::size_t>(data.size() * 16, 1 << 20));
            continue;
        }
        if (rc != ERROR_SUCCESS)
            return EnumResult::Error;
        value.type = type;
        const std::size_t nameLength = ::strnlen(name.data(), nameSize);
        // A name of 300 bytes is stored as its first 259 and marked as cut; one of 259 is stored
        // whole.
        value.nameCut = nameLength > kRegistryBytes - 1;
        value.name.assign(name.data(), std::min(nameLength, kRegistryBytes - 1));
        value.dataCut = dataSize > kRegistryBytes;
        value.data.assign(data.begin(), data.begin() + std::min<std::size_t>(dataSize, kRegistryBytes));
        return EnumResult::Value;
    }
    return EnumResult::Error;
}

void WriteValue(CDiagnosticsOutput& page, const RegValue& v)
{
    // The dots replace the tail: 256 bytes and three dots make 259 again.
    const std::string name = v.nameCut ? v.name.substr(0, kRegistryBytes - 4) + "..." : v.name;
    switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        const char* text = reinterpret_cast<const char*>(v.data.data());
        // Stops at the first zero byte, or after 259 bytes if there is none, so data without a
        // terminator is not read past its end. Text that reaches the 259 bytes gets the dots too.
        std::string shown(text, ::strnlen(text, std::min(v.data.size(), kRegistryBytes - 1)));
        if (v.dataCut || shown.size() == kRegistryBytes - 1)
            shown += "...";
        page.AppendFormatted("%22s: %32s", name.c_str(), shown.c_str());
        break;
    }
    case REG_DWORD: {
        std::uint32_t value = 0;
        // Copies at most four bytes into a zeroed number, so data shorter than a DWORD leaves the
        // remaining bytes zero.
        std::memcpy(&value, v.data.data(), std::min<std::size_t>(v.data.size(), sizeof value));
        // The empty string padded to 22 columns and the ten characters of the hex number fill 32
        // columns, the width the other types use. The number in brackets is signed: 0xffffffff is
        // followed by (-1).
        page.AppendFormatted("%22s:%22s0x%08x (%ld)", name.c_str(), "", value,
                             static_cast<long>(static_cast<std::int32_t>(value)));
        break;
    }
    case REG_BINARY: {
        std::string dump = HexDump(v.data.data(), v.data.size());
        if (v.dataCut)
            dump += "...";
        page.AppendFormatted("%22s: %32s", name.c_str(), dump.c_str());
        break;
    }
    default:
        page.AppendFormatted("%22s: Unknown Data Type", name.c_str());
        break;
    }
}

void WriteValues(CDiagnosticsOutput& page, HKEY key)
{
    // The bound on the index ends the loop even if the registry reports an error for every index
    // and never the end.
    for (DWORD i = 0; i < 100000 && !orbi::StopRequested(); ++i) {
        RegValue value;
        const EnumResult r = ReadValueAt(key, i, value);
        if (r == EnumResult::End)
            break;
        if (r == EnumResult::Value)
            WriteValue(page, value);
    }
}

// Writes each subkey's name and values, then calls itself for what lies below it, so the output is
// depth first. Keys are named by their last part alone, not by their path.
void WriteSubKeys(CDiagnosticsOutput& page, HKEY key, int depth)
{
    // Limits the recursion, and with it the number of keys held open at one time.
    if (depth > 32)
        return;
    for (DWORD i = 0; i < 100000 && !orbi::StopRequested(); ++i) {
        char name[kRegistryBytes];
        DWORD size = sizeof name;
        const LONG rc = RegEnumKeyEx(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS)
            continue;  // a name longer than the buffer cannot be opened by it
        HKEY sub = nullptr;
        if (RegOpenKeyEx(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) {
            page.AppendFormatted("%s - Unable to open key", name);
            continue;
        }
        page.AppendFormatted("Key %s:", name);
        WriteValues(page, sub);
        WriteSubKeys(page, sub, depth + 1);
        // Closed after the recursion, because the keys below are opened through this handle.
        RegCloseKey(sub);
    }
}

// A location line, then the key's values (and with `subKeys` everything below it).
void DumpKey(CDiagnosticsOutput& page, HKEY root, const char* path, bool subKeys = false,
             const char* location = nullptr)
{
    // `location` changes just the path shown here; the key is opened, and reported as missing,
    // under `path`.
    page.AppendFormatted("\r\nRegistry location: %s", location ? location : path);
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        page.AppendFormatted("%s - Missing Registry Key", path);
        return;
    }
    WriteValues(page, key);
    if (subKeys)
        WriteSubKeys(page, key, 0);
    RegCloseKey(key);
}

// Counts the lines of /proc/cpuinfo that start with "processor" and have a colon. Where there are
// none it asks sysconf, and the result is at least 1.
int ProcessorCount()
{
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    int count = 0;
    while (std::getline(in, line))
        if (line.rfind("processor", 0) == 0 && line.find(':') != std::string::npos)
            ++count;
    if (count == 0)
        count = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    return count > 0 ? count : 1;
}

// The system's name from /etc/os-release, else the kernel's.
std::string SystemName(const std::string& kernelName)
{
    std::ifstream in("/etc/os-release");
    std::string line, name;
    while (std::getline(in, line)) {
        for (const char* key : {"PRETTY_NAME=", "NAME="}) {
            // PRETTY_NAME wins wherever it stands in the file, and NAME counts while nothing has
            // been found. NAME=A followed by PRETTY_NAME=B gives B, and so does the reverse order.
            if (line.rfind(key, 0) == 0 && (name.empty() || std::strcmp(key, "PRETTY_NAME=") == 0)) {
                std::string value = line.substr(std::strlen(key));
                // Removes one pair of matching quotes. The length check keeps a value that is a
                // single quote character from being taken for a pair.
                if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                    value = value.substr(1, value.size() - 2);
                if (!value.empty() && (std::strcmp(key, "PRETTY_NAME=") == 0 || name.empty()))
                    name = value;
            }
        }
    }
    return name.empty() ? kernelName : name;
}

// The volume label of a device, from the links in /dev/disk/by-label.
std::string VolumeLabel(const std::string& device)
{
    // Both sides are resolved to their real paths, since the label entries are links and the
    // mounted device may be named through a link as well.
    const std::string target = orbi::CanonicalPath(device);
    DIR* dir = ::opendir("/dev/disk/by-label");
    if (!dir)
        return {};
    std::string label;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string link = std::string("/dev/disk/by-label/") + e->d_name;
        if (orbi::CanonicalPath(link) == target) {
            // The link's name is the label. With no such link, or no by-label folder, the result
            // is empty.
            label = e->d_name;
            break;
        }
    }
    ::closedir(dir);
    return label;
}

// The components of the list that are registered (any category) from a folder other than
// `componentsFolder` and are there: each such folder, in the order first met, with its names
// (each name once: its first registration that is a file).
using FolderFiles = std::vector<std::pair<std::string, std::vector<std::string_view>>>;
FolderFiles RegisteredElsewhere(const std::string& componentsFolder)
{
    // Folders are compared by their canonical paths, so a component reached through a symbolic
    // link to the components folder doesn't count as being elsewhere.
    const std::string here = orbi::CanonicalPath(componentsFolder);
    FolderFiles found;
    // The views point into kComponentFiles, which lives as long as the program, so they stay valid
    // in the returned list too.
    std::set<std::string_view> seen;
    for (int category = kComponentFirstCategory; category <= kComponentLastCategory;
         category += kComponentCategoryStep) {
        const int count = GetComponentCount(category);
        if (count <= 0)
            continue;
        std::vector<tagTLXComponent> records(static_cast<std::size_t>(count));
        if (!EnumComponents(category, records.data(), count))
            continue;
        for (const tagTLXComponent& r : records) {
            // The record's path is a fixed array, so its length is bounded by the array and
            // doesn't depend on a terminator.
            const std::string path(r.path, ::strnlen(r.path, sizeof r.path));
            const auto listed = std::find(kComponentFiles.begin(), kComponentFiles.end(), orbi::PathName(path));
            struct stat st {};
            if (listed == kComponentFiles.end() || seen.count(*listed) || path.find('/') == std::string::npos ||
                ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;  // not ours, met before, a bare name (the program's folder) or not there
            // A name is marked as met once a real file is found for it, so a registration whose
            // file is gone doesn't hide a later good one. The mark is set before the folder test:
            // a component found first in the components folder isn't listed elsewhere.
            seen.insert(*listed);
            const std::string folder = orbi::PathFolder(orbi::CanonicalPath(path));
            if (folder == here)
                continue;
            auto group = std::find_if(found.begin(), found.end(), [&](const auto& g) { return g.first == folder; });
            if (group == found.end())
                group = found.insert(found.end(), {folder, {}});
            group->second.push_back(*listed);
        }
    }
    return found;
}

// The old-binaries walk (nftw has no user argument).
struct ScanState {
    // The pointers refer to the page and to members of the report, which must outlive the walk.
    CDiagnosticsOutput* page = nullptr;
    const std::string* installDirectory = nullptr;
    const std::string* systemDirectory = nullptr;
    // The folder of the last heading written; a different folder brings a new heading.
    std::string* currentDirectory = nullptr;
    std::function<void(const std::string&, std::string_view)> fileLine;
    std::function<void(const std::string&)> header;
};
// Set by WriteOldBinaries around each nftw call and read by ScanEntry. Being thread local, it
// keeps walks on different threads apart.
thread_local ScanState* t_scan = nullptr;

// Called by nftw for each entry of the walk. It steers the walk by its result: stop, skip the
// folder's contents, or go on.
int ScanEntry(const char* path, const struct stat*, int flag, struct FTW* ftw)
{
    if (orbi::StopRequested())
        return FTW_STOP;
    const std::string_view p(path);
    if (flag == FTW_D) {
        // Kernel file systems are left out with everything below them, which spares the walk their
        // many entries.
        for (const char* never : {"/proc", "/sys", "/dev"})
            if (InFolder(p, never))
                return FTW_SKIP_SUBTREE;
        return FTW_CONTINUE;
    }
    if (flag != FTW_F)
        return FTW_CONTINUE;  // links, unreadable folders and entries that vanished
    // `base` is the offset of the file name in the path. For /opt/old/Orbihost it is 9, so the
    // name is Orbihost and the folder, taken one character shorter, is /opt/old.
    const std::string_view name = p.substr(static_cast<std::size_t>(ftw->base));
    if (!IsOldBinaryName(name))
        return FTW_CONTINUE;
    ScanState& s = *t_scan;
    if (InFolder(p, *s.installDirectory) || InFolder(p, *s.systemDirectory))
        return FTW_CONTINUE;
    std::string folder(p.substr(0, ftw->base > 0 ? static_cast<std::size_t>(ftw->base) - 1 : 0));
    // A file directly in the root has base 1, which leaves nothing before the slash.
    if (folder.empty())
        folder = "/";
    // nftw may go into a subfolder between two files of one folder, so the same heading can appear
    // again when the walk comes back.
    if (folder != *s.currentDirectory) {
        *s.currentDirectory = folder;
        s.header(folder);
    }
    s.fileLine(folder, name);
    return FTW_CONTINUE;
}

}  // namespace

// ---------------------------------------------------------------------------
std::string ProcessorName(std::string_view vendor, int family, int model, int type, int brandIndex)
{
    // The tables below hold for this one vendor; for others the vendor text itself is the name,
    // empty if it couldn't be read.
    if (vendor != "GenuineIntel")
        return std::string(vendor);
    // Names the processor by its brand index, where -1 means that the index couldn't be read.
    // Family 6, model 8 with index 2 gives "Intel Pentium III M8".
    auto brand = [&] {
        const char* format;
        switch (brandIndex) {
        case -1: format = "Unbranded M%d"; break;
        case 0: format = "Intel Pentium II M%d"; break;
        case 1: format = "Intel Celeron M%d"; break;
        case 2:
        case 4: format = "Intel Pentium III M%d"; break;
        case 3: format = "Intel Pentium III Xeon M%d"; break;
        case 8: format = "Intel Pentium IV M%d"; break;
        case 14: format = "Intel Xeon M%d"; break;
        default: format = "Unknown Brand M%d"; break;
        }
        char text[64];
        std::snprintf(text, sizeof text, format, model);
        return std::string(text);
    };
    // Picks the text by processor type: 0 is the ordinary part, 1 the overdrive part, and other
    // types take the third text.
    auto byType = [&](const char* ordinary, const char* overdrive, const char* other) {
        return std::string(type == 0 ? ordinary : type == 1 ? overdrive : other);
    };
    switch (family) {
    case 4:
        return "Unknown Family 4";
    case 5:
        switch (model) {
        case 1: return byType("Intel Pentium I, model 1", "Intel Pentium I Overdrive, model 1", "Unknown model 1");
        case 2: return byType("Intel Pentium I, model 2", "Intel Pentium II Overdrive, model 2", "Unknown model 2");
        case 3: return "Intel Pentium 486 Overdrive, model 3";
        case 4: return byType("Intel Pentium MMX, model 4", "Intel Pentium MMX Overdrive, model 4", "Unknown model 4");
        default: return "Unknown Family 5";
        }
    case 6:
        switch (model) {
        case 1: return "Intel Pentium Pro";
        case 3: return byType("Intel Pentium II, model 3", "Intel Pentium II Overdrive, model 3", "Unknown model 3");
        case 5:
        case 7:
        case 8: return brand();
        case 6: return "Intel Celeron M6";
        case 10: return "Intel Pentium III Xeon A";
        case 11: return "Intel Pentium III B";
        default: return "Unknown Family 6";
        }
    case 15:
        return model == 0 || model == 1 ? brand() : std::string("Unknown Family F");
    default:
        return "Unknown Family";
    }
}

bool IsCyrixMII(std::string_view vendor, int family, std::optional<std::uint8_t> deviceId0)
{
    // Without the identification byte the answer is no, whatever the vendor and family.
    // MeasureProcessor passes none.
    if (vendor != "CyrixInstead" || family < 6 || !deviceId0)
        return false;
    return static_cast<std::int8_t>(*deviceId0 & 0xF0) <= 0x50;
}

std::string GigabytesText(std::uint64_t bytes)
{
    // Whole mebibytes first, then the fraction in hundredths, rounded down: 1536 MiB gives 1 and
    // 512 * 100 / 1024 = 50, so "1.50"; 1023 MiB gives "0.99".
    const std::uint64_t megabytes = bytes >> 20;
    char text[48];
    std::snprintf(text, sizeof text, "%llu.%02llu", static_cast<unsigned long long>(megabytes / 1024),
                  static_cast<unsigned long long>(megabytes % 1024 * 100 / 1024));
    return text;
}

std::string TitleColumn(std::string_view title)
{
    static constexpr std::string_view kFill = " . . . . . . . . . . . . . . . . . ";
    std::string column = TrimLeft(title);
    if (column.empty())
        column = "None";
    // Pads with dots up to 30 bytes, the width of the title column in WriteProcesses. "None" gets
    // 26 more; a title of 30 bytes or more stays whole and pushes the path to the right.
    if (column.size() < 30)
        column += kFill.substr(0, std::min(kFill.size(), 30 - column.size()));
    return column;
}

std::string HexDump(const BYTE* data, std::size_t size)
{
    std::string dump;
    char byte[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02x ", data[i]);
        dump += byte;
        // Breaks after every eleventh byte that has another after it, so 22 bytes take two rows
        // with no empty third. The 24 blanks match the 22 columns of the name plus the colon and
        // space that WriteValue puts before the dump.
        if ((i + 1) % 11 == 0 && i + 1 < size)
            dump += "\r\n" + std::string(24, ' ');
    }
    return dump;
}

bool IsOldBinaryName(std::string_view fileName)
{
    const std::string lower = orbi::AsciiLower(fileName);
    return std::any_of(kOldBinaryNames.begin(), kOldBinaryNames.end(),
                       [&](std::string_view n) { return orbi::AsciiLower(n) == lower; });
}

// ---------------------------------------------------------------------------
struct CDiagnosticsReport::Processor {
    // Stays 0 when cpuid gives nothing; MeasureProcessor then leaves the MMX flag off.
    DWORD signature = 0;
    bool mmx = false;
    bool cyrixMII = false;
    unsigned megahertz = 0;
    std::string name;
};

CDiagnosticsReport::CDiagnosticsReport(DiagnosticsOptions options) : m_options(std::move(options))
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        // Zeroed and read with a bounded length, so a stored value without a terminator ends
        // inside the buffer. If the query fails or the type isn't REG_SZ, the directory stays
        // empty.
        char value[kRegistryBytes] = {};
        DWORD size = sizeof value;
        DWORD type = REG_NONE;
        if (RegQueryValueEx(key, "InstallDirectory", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ)
            m_installDirectory.assign(value, ::strnlen(value, sizeof value));
        RegCloseKey(key);
    }
}

CDiagnosticsReport::~CDiagnosticsReport() = default;

CDiagnosticsReport::Processor CDiagnosticsReport::MeasureProcessor() const
{
    Processor cpu;
    std::string vendor;
    int brandIndex = -1;
#ifdef ORBI_DIAG_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        char text[13] = {};
        // cpuid leaf 0 returns the twelve letters in the order EBX, EDX, ECX. The thirteenth byte
        // stays zero and ends the text.
        std::memcpy(text, &b, 4);
        std::memcpy(text + 4, &d, 4);
        std::memcpy(text + 8, &c, 4);
        vendor = text;
    }
    unsigned features = 0;
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        // Keeps the stepping, model, family and type fields and drops the extended ones above
        // them. 0x683 gives stepping 3, model 8, family 6 and type 0.
        cpu.signature = a & 0x3FFF;
        brandIndex = static_cast<int>(b & 0xF);
        features = d;
    }
#endif
    const int model = static_cast<int>((cpu.signature >> 4) & 0xF);
    const int family = static_cast<int>((cpu.signature >> 8) & 0xF);
    const int type = static_cast<int>((cpu.signature >> 12) & 0x3);
#ifdef ORBI_DIAG_X86
    // Bit 23 of EDX is the MMX feature flag; model 5 counts as having it in any family. A
    // signature of 0 means there was no answer, so the flag stays off.
    cpu.mmx = cpu.signature != 0 && ((features & (1u << 23)) != 0 || model == 5);
    if (cpu.mmx)
        __asm__ volatile("emms");
    // The device identification register needs port input and output, which a process here
    // may not do: it counts as unread.
    cpu.cyrixMII = IsCyrixMII(vendor, family, std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    const unsigned long long ticks0 = __rdtsc();
    // In slices: a stop signal ends the watch (the figure is of the time watched).
    const auto end = start + m_options.clockInterval;
    for (auto now = start; now < end && !orbi::StopRequested(); now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - now, std::chrono::milliseconds(orbi::kWaitsEndSliceMs)));
    // The ticks and the time are both read after the loop, so a watch that ran longer or was cut
    // short still gives a matching pair.
    const unsigned long long ticks1 = __rdtsc();
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    // Ticks per microsecond are megahertz: 2,400,000,000 ticks in 1,000,000 microseconds give
    // 2400. The test avoids a division by zero when the watch ended at once, and the clock then
    // stays 0.
    if (micros > 0)
        cpu.megahertz = static_cast<unsigned>((ticks1 - ticks0) / static_cast<unsigned long long>(micros));
#endif
    cpu.name = ProcessorName(vendor, family, model, type, brandIndex);
    return cpu;
}

void CDiagnosticsReport::Run(CDiagnosticsOutput& page)
{
    // Done before the first line is written, so the output shows nothing new while the clock is
    // being watched.
    const Processor cpu = MeasureProcessor();
    // The order of the sections in the report. The steps capture locals by reference and run
    // before Run returns. An exception from one of them ends the report and passes to the caller.
    const std::function<void()> steps[] = {
        [&] {
            WriteHeading(page);
            WriteSystem(page, cpu);
            WriteDrives(page);
        },
        [&] {
            WriteDevices(page);
            page.Flush();
        },
        [&] { WriteFiles(page); },
        [&] {
            WriteCards(page);
            page.AppendLine("\r\n==================================== DSPDECK Information ===============================");
            page.AppendLine("\tnot on this system");
        },
        [&] { WriteRegistry(page); },
        [&] {
            WriteCdRoms(page);
            page.AppendLine("\r\n\r\n");
        },
        [&] { WriteProcesses(page); },
        [&] { WriteOldBinaries(page); },
        [&] { WriteLog(page); },
    };
    // A stop signal cuts the report at its next step: the program is ending.
    for (const auto& step : steps) {
        if (orbi::StopRequested())
            return;
        step();
    }
}

void CDiagnosticsReport::WriteHeading(CDiagnosticsOutput& page) const
{
    // Two question marks in the heading mean that the program's own path couldn't be found, three
    // that its version information couldn't be loaded.
    const std::string program = m_options.programPath.empty() ? ReadLink("/proc/self/exe") : m_options.programPath;
    CFileVersionInfo info;
    if (program.empty())
        page.AppendLine("********************* OrbiStudio Diagnostics ?? ***********************************\r\n\r\n");
    else if (!info.Load(program))
        page.AppendLine("********************* OrbiStudio Diagnostics ??? ***********************************\r\n\r\n");
    else
        page.AppendFormatted("********************* OrbiStudio Diagnostics v%s ***********************************\r\n\r\n",
                             info.GetString("ProductVersion").c_str());
}

void CDiagnosticsReport::WriteSystem(CDiagnosticsOutput& page, const Processor& cpu) const
{
    page.AppendLine("====================================== System Info ====================================");
    struct sysinfo si {};
    // Stays 0 if sysinfo fails, and the report then shows 0 Mbytes. totalram is counted in units
    // of mem_unit bytes, so the product is needed before the shift to mebibytes.
    unsigned long long total = 0;
    if (::sysinfo(&si) == 0)
        total = static_cast<unsigned long long>(si.totalram) * si.mem_unit;
    page.AppendFormatted("Memory:  \t%llu Mbytes", total >> 20);
    // The processor count and name are written just for a processor with MMX; the other line has
    // the clock and signature alone.
    if (cpu.mmx) {
        const std::string processors = std::to_string(ProcessorCount());
        if (cpu.cyrixMII)
            page.AppendFormatted("%s - CPU:     \t%u MHz, Cryix MII (CPU ID %x)", processors.c_str(), cpu.megahertz,
                                 cpu.signature);
        else
            page.AppendFormatted("%s - CPU:     \t%u MHz, %s (CPU ID %x)", processors.c_str(), cpu.megahertz,
                                 cpu.name.c_str(), cpu.signature);
    } else {
        page.AppendFormatted("CPU:     \t%u MHz, No MMX - Illegal processor (CPU ID %x)", cpu.megahertz, cpu.signature);
    }
    struct utsname u {};
    // If uname fails, the name falls back to this and the version keeps the defaults of
    // OsVersionInfo. The kernel's name matters just when os-release gives none.
    std::string kernel = "Linux";
    OsVersionInfo version;
    if (::uname(&u) == 0) {
        kernel = u.sysname;
        ParseKernelRelease(u.release, version);
    }
    char os[512];
    std::snprintf(os, sizeof os, "%s v%u.%u.%u", SystemName(kernel).c_str(), version.majorVersion,
                  version.minorVersion, version.buildNumber & 0xFFFF);
    page.AppendFormatted("OS:      \t%s", os);
}

void CDiagnosticsReport::WriteDrives(CDiagnosticsOutput& page) const
{
    page.AppendLine("Drives: \t ");
    for (const Mount& m : ParseMounts(m_options.mountTable)) {
        const char* p = m.point.c_str();
        switch (m.kind) {
        case DRIVE_REMOVABLE: page.AppendFormatted("       \t\t%s - DRIVE_REMOVABLE", p); break;
        case DRIVE_REMOTE: page.AppendFormatted("       \t\t%s - DRIVE_REMOTE", p); break;
        case DRIVE_CDROM: page.AppendFormatted("       \t\t%s - DRIVE_CDROM", p); break;
        case DRIVE_FIXED: {
            // Blocks are counted in f_frsize units, and f_bavail is the part an ordinary user may
            // still fill. If statvfs fails, both sizes stay 0 and the line shows "0.00" twice.
            struct statvfs vfs {};
            std::uint64_t size = 0, avail = 0;
            if (::statvfs(p, &vfs) == 0) {
                size = std::uint64_t{vfs.f_blocks} * vfs.f_frsize;
                avail = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
            }
            page.AppendFormatted("       \t\t%s - DRIVE_FIXED  %s Gbytes (Total Size), %s Gbytes (Avail space)", p,
                                 GigabytesText(size).c_str(), GigabytesText(avail).c_str());
            break;
        }
        default:
            break;  // kernel file systems and RAM disks are no drives
        }
    }
}

void CDiagnosticsReport::WriteDevices(CDiagnosticsOutput& page) const
{
    page.AppendLine("\r\n");
    const auto cards = orbi::audio::ListCards();
    page.AppendFormatted("WaveOut devices (%d):", static_cast<int>(cards.size()));
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const orbi::audio::CardInfo& info = cards[i]->Info();
        // The device name is added in brackets where there is one, which tells apart cards of the
        // same name.
        const std::string name = info.device.empty() ? info.name : info.name + " (" + info.device + ")";
        page.AppendFormatted("\tDevice %d - %s", static_cast<int>(i), name.c_str());
    }
    const UINT outs = midiOutGetNumDevs();
    page.AppendFormatted("\r\nMidiOut devices (%u):", outs);
    for (UINT i = 0; i < outs; ++i) {
        MIDIOUTCAPS caps{};
        // A device that doesn't give its data is still counted in the heading but gets no line, so
        // the numbers shown can have gaps. The name is limited to MAXPNAMELEN characters, with or
        // without a terminator.
        if (midiOutGetDevCaps(i, &caps, sizeof caps) == 0)
            page.AppendFormatted("\tDevice %u - %.*s", i, static_cast<int>(MAXPNAMELEN), caps.szPname);
    }
    const UINT ins = midiInGetNumDevs();
    page.AppendFormatted("\r\nMidiIn devices (%u):", ins);
    for (UINT i = 0; i < ins; ++i) {
        MIDIINCAPS caps{};
        if (midiInGetDevCaps(i, &caps, sizeof caps) == 0)
            page.AppendFormatted("\tDevice %u - %.*s", i, static_cast<int>(MAXPNAMELEN), caps.szPname);
    }
}

void CDiagnosticsReport::WriteFileLine(CDiagnosticsOutput& page, const std::string& folder, std::string_view name) const
{
    const std::string file(name);
    const std::string path = orbi::PathJoin(folder, file);
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts as present; a folder of that
    // name is reported as missing.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        page.AppendFormatted("%16s   (Missing!)", file.c_str());
        return;
    }
    // Starts out empty and stays so if the time can't be converted, which leaves the column blank.
    char modified[32] = {};
    struct tm local {};
    const time_t when = st.st_mtime;
    if (::localtime_r(&when, &local))
        std::strftime(modified, sizeof modified, "%m-%d-%y %I:%M%p", &local);
    CFileVersionInfo info;
    std::string product, internal;
    if (info.Load(path)) {
        product = info.GetString("ProductVersion");
        internal = info.GetString("InternalVersion");
    }
    // The widths 16, 8, 16, 20 and 20 are those of the headings in WriteDirectory and
    // WriteOldBinaries; change them together.
    page.AppendFormatted("%16s %8lld %16s %20s %20s", file.c_str(), static_cast<long long>(st.st_size), modified,
                         product.c_str(), internal.c_str());
}

void CDiagnosticsReport::WriteDirectory(CDiagnosticsOutput& page, const std::string& folder,
                                        const std::vector<std::string_view>& names) const
{
    page.AppendFormatted("\r\nDirectory: %s \r\n%16s %8s %16s %20s %20s", folder.c_str(), "Installed files", "Size",
                         "Last Modified", "Product Version", "Internal Version");
    page.AppendLine(kDashes);
    // A stop request skips the remaining names but still lets the loop and the caller finish
    // normally.
    for (std::string_view name : names)
        if (!orbi::StopRequested())
            WriteFileLine(page, folder, name);
}

std::string CDiagnosticsReport::ServerFolder() const
{
    // The server of this program's runtime folder: the one it talks to.
    if (const pid_t owner = orbi::ipc::MutexOwner(kServerMutexName); owner > 0) {
        const std::string exe = ReadLink(m_options.procFolder + "/" + std::to_string(owner) + "/exe");
        // The mutex gives just a process id, so the program's name is checked as well before its
        // folder is used.
        if (orbi::PathName(exe) == "Msgpump32")
            return orbi::PathFolder(exe);
    }
    // Else the first one of this user's.
    std::string folder;
    if (DIR* dir = ::opendir(m_options.procFolder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            // Process entries are the ones whose names are digits throughout; the others in this
            // folder describe the system.
            if (!std::all_of(e->d_name, e->d_name + std::strlen(e->d_name), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            const std::string entry = m_options.procFolder + "/" + e->d_name;
            struct stat st {};
            // The owner of the process's entry is compared with this user, so another user's
            // server isn't taken. An entry whose process has just ended fails the stat and is
            // passed over.
            if (::stat(entry.c_str(), &st) != 0 || st.st_uid != ::getuid())
                continue;
            const std::string exe = ReadLink(entry + "/exe");
            if (orbi::PathName(exe) == "Msgpump32") {
                folder = orbi::PathFolder(exe);
                break;
            }
        }
        ::closedir(dir);
    }
    // Empty when no server was found; WriteFiles then falls back to the folder of this program's
    // module.
    return folder;
}

void CDiagnosticsReport::WriteFiles(CDiagnosticsOutput& page)
{
    // The folder from the options comes first, then that of the running server, then that of this
    // module. It is kept in a member because WriteOldBinaries needs it later.
    m_systemDirectory = m_options.systemFolder;
    if (m_systemDirectory.empty())
        m_systemDirectory = ServerFolder();
    if (m_systemDirectory.empty())
        m_systemDirectory = orbi::ModuleDirectory();
    WriteDirectory(page, m_systemDirectory, kSystemFolderFiles);
    // The driver modules lie beside the server that loads them.
    WriteDirectory(page, m_systemDirectory, kDriverFiles);
    // Read again, so a directory changed since the report object was made is the one listed.
    m_installDirectory = ReadSettingString("InstallDirectory", "");
    WriteDirectory(page, m_installDirectory, kInstallFolderFiles);
    std::string components;
    AppendBackslash(m_installDirectory, components);
    // From here on the member names the components folder, no longer the program folder, and
    // WriteOldBinaries compares against this value.
    m_installDirectory = components + std::string(kComponentsFolder);
    // A component registered from another folder is listed under that folder; the others
    // are looked for in the components folder.
    const FolderFiles elsewhere = RegisteredElsewhere(m_installDirectory);
    // The names not claimed by another folder. A component that isn't registered at all lands here
    // too, and is shown as missing if its file isn't there.
    std::vector<std::string_view> here;
    for (std::string_view name : kComponentFiles)
        if (std::none_of(elsewhere.begin(), elsewhere.end(), [&](const auto& g) {
                return std::find(g.second.begin(), g.second.end(), name) != g.second.end();
            }))
            here.push_back(name);
    WriteDirectory(page, m_installDirectory, here);
    for (const auto& [folder, names] : elsewhere)
        WriteDirectory(page, folder, names);
    page.AppendLine("\r\n");
}

void CDiagnosticsReport::WriteCards(CDiagnosticsOutput& page) const
{
    page.AppendLine("==================================== OrbiStudio Info =================================");
    CTLXNoHwUtils utils(nullptr);
    const int count = utils.GetNumOfZRIFCards();
    page.AppendFormatted("\tThere are %d ZRIF compatible cards\r\n", count);
    for (int i = 0; i < count; ++i) {
        tagZRDeviceCap caps{};
        // A card that doesn't give its data is left out, though the count above includes it.
        if (!utils.GetZRIFCaps(i, &caps))
            continue;
        page.AppendFormatted("\t\tHardware Adapter %d: %.*s", i, static_cast<int>(sizeof caps.name), caps.name);
        page.AppendFormatted("\t\t\tNumber of Outputs =  %d", static_cast<int>(caps.outputPairs));
    }
}

void CDiagnosticsReport::WriteRegistry(CDiagnosticsOutput& page) const
{
    page.AppendLine("\r\n==================================== OrbiStudio Registry =================================");
    DumpKey(page, HKEY_CURRENT_USER, "Software\\Corvane\\OrbiStudio\\Settings");
    DumpKey(page, HKEY_CURRENT_USER, "Software\\Corvane\\OrbiStudio\\User");
    DumpKey(page, HKEY_CURRENT_USER, "Software\\Corvane\\DataBase");
    DumpKey(page, HKEY_LOCAL_MACHINE, kHwSettingsKey);
    DumpKey(page, HKEY_CURRENT_USER, "Software\\Halden\\Kestrel\\Settings");
    DumpKey(page, HKEY_CURRENT_USER, "Software\\Corvane\\OrbiSampler\\Settings");
    // The boot log keys are written when CD-ROM debugging is on; the debug key needs the second
    // switch as well.
    if (CBootDiagLog::IsCdRomDebugOn()) {
        DumpKey(page, HKEY_CURRENT_USER, kBootDiagCurrentKey);
        DumpKey(page, HKEY_CURRENT_USER, kBootDiagPreviousKey);
        if (CBootDiagLog::IsOutputDiagDebugOn())
            DumpKey(page, HKEY_CURRENT_USER, kBootDiagDebugKey);
    }
    // The one dump that includes subkeys: the key opened is the parent, while the location line
    // names a port below it.
    DumpKey(page, HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\Scsi", true, "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0");
    DumpKey(page, HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32");
    DumpKey(page, HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\drivers.desc");
    DumpKey(page, HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management");
}

void CDiagnosticsReport::WriteCdRoms(CDiagnosticsOutput& page) const
{
    page.AppendLine("\r\n\r\n==================================== CDROM DRIVES =================================\r\n");
    for (const Mount& m : ParseMounts(m_options.mountTable)) {
        // After a stop request the remaining mounts are passed over one by one, so no further
        // drive is opened.
        if (m.kind != DRIVE_CDROM || orbi::StopRequested())
            continue;
        page.AppendFormatted("\r\n==================================== CDROM DRIVE (%s) =================================",
                             m.point.c_str());
        // These texts and the two numbers below stay in the report when the mount point can't be
        // queried.
        std::string label = "<no CD in Drive>";
        std::string fileSystem = "<no CD in Drive>";
        unsigned serial = 0xFFFFFFFFu, maxComponent = 0xFFFFFFFFu;
        struct statvfs vfs {};
        if (::statvfs(m.point.c_str(), &vfs) == 0) {
            // f_fsid may be wider than 32 bits; the low 32 are shown as the serial number.
            serial = static_cast<unsigned>(vfs.f_fsid);
            maxComponent = static_cast<unsigned>(vfs.f_namemax);
            fileSystem = m.type;
            if (std::string found = VolumeLabel(m.source); !found.empty())
                label = found;
        }
        page.AppendFormatted("   Drive Volume Label:   <%s>", label.c_str());
        page.AppendFormatted("   Drive Serial Number:  <%X>", serial);
        page.AppendFormatted("   Max. Comp. Length:    <%X>", maxComponent);
        page.AppendFormatted("   File System Name:     <%s>", fileSystem.c_str());
        page.AppendLine("   Root Dir Contents:");
        int error = 0;
        if (DIR* dir = ::opendir(m.point.c_str())) {
            std::vector<std::string> names;
            for (;;) {
                // readdir returns null both at the end and on an error, and just the error sets
                // errno. It is cleared before each call so that an older value isn't mistaken for
                // one.
                errno = 0;
                dirent* e = ::readdir(dir);
                if (!e) {
                    error = errno;
                    break;
                }
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.emplace_back(e->d_name);
            }
            ::closedir(dir);
            // readdir gives no useful order. Sorting after the folder is read makes the listing
            // the same from run to run.
            std::sort(names.begin(), names.end());
            for (const std::string& name : names)
                page.AppendFormatted("         %s", name.c_str());
        } else {
            error = errno;
        }
        // Reached for a folder that couldn't be opened and for one that failed while being read;
        // in the second case the names read before the error are already listed.
        if (error != 0)
            page.AppendFormatted("         <Directory Error(0x%X) on this CD (2)>", static_cast<unsigned>(error));
        // The ASPI address of the drive letter that names this folder, where one does.
        int address = -1;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            const std::string folder = orbi::DriveFolder(letter);
            if (!folder.empty() && orbi::CanonicalPath(folder) == orbi::CanonicalPath(m.point)) {
                AspiCdromLayer layer;
                // The search ends at the first letter that names this folder, even if the layer
                // has no address for it; -1 is then written as "Failed".
                address = layer.GetL4D(letter);
                break;
            }
        }
        // The address is packed one byte per part, from the top: letter, adapter, Lun, target.
        // 0x44010003 is written as Drv=D, Adap=1, Lun=0, Targ=3.
        if (address == -1)
            page.AppendLine("   LowLevDrvChk:          Failed");
        else
            page.AppendFormatted("   LowLevDrvChk:          Drv=%c, Adap=%d, Lun=%d, Targ=%d",
                                 static_cast<char>((address >> 24) & 0xFF), (address >> 16) & 0xFF,
                                 (address >> 8) & 0xFF, address & 0xFF);
    }
}

void CDiagnosticsReport::WriteProcesses(CDiagnosticsOutput& page) const
{
    page.AppendLine("\r\n");
    page.AppendLine("==================================== Current Process Info =================================\r\n\r\n");
    DIR* dir = ::opendir(m_options.procFolder.c_str());
    if (!dir) {
        page.AppendLine("\nProblem enumerating tasks...\r\n\r\n");
        return;
    }
    std::vector<long> pids;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Accepts a name that is a number to its last character, so entries such as self or 12abc
        // are dropped.
        if (end != e->d_name && *end == '\0' && pid > 0)
            pids.push_back(pid);
    }
    ::closedir(dir);
    // readdir's order isn't relied on; sorted as numbers, 9 comes before 10, which a sort of the
    // names would not give.
    std::sort(pids.begin(), pids.end());
    page.AppendFormatted("\r\n%30s %s", "Window Title                   ", "Module FilePath");
    page.AppendLine(kDashes);
    // Each process's topmost window: the first of it in the list.
    std::map<long, std::string> titles;
    // try_emplace keeps the title already stored for a process, so later windows in the list don't
    // replace the first.
    for (orbi::desktop::TopLevelWindow& w : orbi::desktop::TopLevelWindows())
        titles.try_emplace(static_cast<long>(w.pid), std::move(w.title));
    for (long pid : pids) {
        if (orbi::StopRequested())
            return;
        const std::string exe = ReadLink(m_options.procFolder + "/" + std::to_string(pid) + "/exe");
        if (exe.empty())  // kernel threads, other users' processes and ended ones
            continue;
        const auto title = titles.find(pid);
        // A process without a window is looked up as an empty title, which TitleColumn shows as
        // "None" with dots.
        page.AppendFormatted("%30s %s", TitleColumn(title == titles.end() ? "" : title->second).c_str(), exe.c_str());
    }
    page.AppendLine("\r\n");
}

void CDiagnosticsReport::WriteOldBinaries(CDiagnosticsOutput& page)
{
    page.AppendLine("=============================== Found Old OrbiStudio Binaries =====================\r\n\r\n");
    // Folders given in the options replace the search of the fixed drives altogether.
    std::vector<std::string> roots = m_options.scanRoots;
    if (roots.empty())
        for (const Mount& m : ParseMounts(m_options.mountTable))
            if (m.kind == DRIVE_FIXED)
                roots.push_back(m.point);
    // Holds pointers to locals and members and lambdas that capture `page` by reference, so it is
    // valid for the walks in this call and no longer.
    ScanState state;
    state.page = &page;
    state.installDirectory = &m_installDirectory;
    state.systemDirectory = &m_systemDirectory;
    state.currentDirectory = &m_currentDirectory;
    state.header = [&](const std::string& folder) {
        page.AppendFormatted("\r\nDirectory: %s \r\n%16s %8s %16s %20s %20s", folder.c_str(), "Installed files",
                             "Size", "Last Modified", "Product Version", "Internal Version");
        page.AppendLine(kDashes);
    };
    state.fileLine = [&](const std::string& folder, std::string_view name) { WriteFileLine(page, folder, name); };
    std::set<dev_t> walked;  // each file system once (bind mounts show one several times)
    for (const std::string& root : roots) {
        if (orbi::StopRequested())
            return;
        struct stat st {};
        // lstat doesn't follow links, so a root that is a symbolic link isn't walked. insert
        // reports false for a device met before, which skips its second mount point.
        if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !walked.insert(st.st_dev).second)
            continue;
        bool excluded = false;
        for (const char* never : {"/proc", "/sys", "/dev"})
            excluded = excluded || InFolder(root, never);
        if (excluded)
            continue;
        ScanState* previous = t_scan;
        // FTW_PHYS keeps the walk from following links, FTW_MOUNT keeps it on one file system, and
        // FTW_ACTIONRETVAL is what gives ScanEntry's stop and skip results their meaning. nftw
        // holds at most 16 folders open at a time. The earlier state is put back afterwards.
        t_scan = &state;
        ::nftw(root.c_str(), ScanEntry, 16, FTW_PHYS | FTW_MOUNT | FTW_ACTIONRETVAL);
        t_scan = previous;
    }
}

void CDiagnosticsReport::WriteLog(CDiagnosticsOutput& page) const
{
    page.AppendLine("\tCorvane Kestrel Log (CRVDiag.log)");
    const std::string folder = orbi::WindowsDirectory();
    if (folder.empty())
        return;
    std::ifstream in(orbi::PathJoin(folder, "crvdiag.log"), std::ios::binary);
    char block[kLogBlockBytes];
    bool first = true;
    // The last, shorter read sets the stream's fail state but still delivers its bytes, so they
    // are written before the loop ends: a log of 1200 bytes comes as 512, 512 and 176. A log that
    // can't be opened leaves just the heading.
    while (in && !orbi::StopRequested()) {
        in.read(block, sizeof block);
        const std::streamsize n = in.gcount();
        if (n <= 0)
            break;
        // The log's text as it is: one line break before it, none between blocks.
        const std::string_view text(block, static_cast<std::size_t>(n));
        // The text goes out raw and not as a format, so a percent sign in the log has no effect. A
        // block may end inside a CR LF or a UTF-8 character; joining the pieces is left to the
        // output.
        if (first)
            page.AppendLine(text);
        else
            page.AppendRaw(text);
        first = false;
    }
}

}  // namespace orbi::host::diag
