/*
 * Turns a folder on disc into a tree of records and supplies the tables and sort order used to
 * show it. A name is matched to a kind letter, and the letter's table row gives the record its
 * images, popup and kind bit. Probe and scan both read through Folder, which keeps them off links
 * and other file systems. The scan passes kind bits and byte totals back up its recursion, and a
 * folder that comes back with no bits is dropped.
 */
#include "plugins/converters/orbconv/native_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/base/base.h"
#include "platform/drives/drives.h"

namespace orbi::orbconv {

namespace {

// The bit is 0, so a new folder record starts with no content kinds until the scan fills in what
// lies below.
const FileKind kFolderRow{kKindFolder, "", 0, "Folder", 2, 3, kPopupFolder};
const FileKind kDiscRow{kKindDisc, "", 0, "", 0, 0, kPopupFolder};

// One folder's entries, read without following links; closed when it goes.
class Folder {
public:
    explicit Folder(const std::string& path)
    {
        // O_NOFOLLOW makes the open fail when the last part of the path is a link, and O_DIRECTORY
        // when it is no folder.
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        // Once fdopendir succeeds the stream owns the descriptor and closedir closes it. On either
        // failure it must be closed here, and m_dir stays null so that Open() is false.
        if (::fstat(fd, &m_stat) != 0 || !(m_dir = ::fdopendir(fd)))
            ::close(fd);
    }
    ~Folder()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    bool Open() const { return m_dir != nullptr; }
    dev_t Device() const { return m_stat.st_dev; }

    struct Entry {
        std::string name;
        bool folder = false;
        bool file = false;
    };
    // The next entry other than "." and ".."; false at the end. Links are neither; a folder
    // of another file system is not a folder. Only folders (and entries whose type the
    // folder does not give) are looked at more closely.
    bool Next(Entry& entry)
    {
        // Call only after Open() has returned true, since readdir needs a valid stream.
        while (dirent* d = ::readdir(m_dir)) {
            if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
                continue;
            entry.name = d->d_name;
            // The type given by readdir settles these entries without a further system call. A
            // folder goes on because its device is needed, an unknown type because its kind is.
            if (d->d_type == DT_REG || d->d_type == DT_LNK || (d->d_type != DT_DIR && d->d_type != DT_UNKNOWN)) {
                entry.file = d->d_type == DT_REG;
                entry.folder = false;
                return true;
            }
            struct stat st {};
            if (::fstatat(::dirfd(m_dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // Each folder entered is on its parent's device, so by induction the whole walk stays
            // on the device it started on.
            entry.folder = S_ISDIR(st.st_mode) && st.st_dev == m_stat.st_dev;
            entry.file = S_ISREG(st.st_mode);
            return true;
        }
        return false;
    }
    // The size of a file of this folder (0 when it cannot be read).
    std::uint64_t Size(const std::string& name) const
    {
        struct stat st {};
        if (::fstatat(::dirfd(m_dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return 0;
        return static_cast<std::uint64_t>(st.st_size);
    }

private:
    DIR* m_dir = nullptr;
    struct stat m_stat {};
};

// Adds a slash only where one is needed: "/" and "a" give "/a", "/disc" and "a" give "/disc/a".
std::string Child(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Each level keeps its folder open while it looks below, so a walk holds at most 65 open at once,
// for depths 0 to 64. A folder that cannot be opened counts as holding nothing.
bool Probe(const std::string& folder, int depth)
{
    if (depth > kMaxScanDepth)
        return false;
    Folder f(folder);
    if (!f.Open())
        return false;
    Folder::Entry e;
    while (f.Next(e)) {
        if (e.folder) {
            if (Probe(Child(folder, e.name), depth + 1))
                return true;
        } else if (e.file && KindOfName(e.name)) {
            return true;
        }
    }
    return false;
}

int Compare(int a, int b)
{
    return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace

const std::vector<FileKind>& FileKinds()
{
    // The last number of a row is a position in Menu146(), 0 for OrbFile up to 9 for Sf2File, so
    // the two tables must be changed together.
    static const std::vector<FileKind> kinds = {
        {kKindOrb, "Orb", kBitOrb, "Orb File", 4, 5, 0},
        {kKindHelp, "Hlp", kBitHelp, "Help File", 6, 7, 1},
        {kKindWave, "Wav", kBitWave, "Wav File", 8, 9, 2},
        {kKindPerformance, "Zrp", kBitPerformance, "ZRP/Performance File", 10, 11, 7},
        {kKindDwc, "Dwc", kBitDwc, "Distributed Wave File", 12, 13, 6},
        {kKindArticulation, "Art", kBitArticulation, "Articulation File", 14, 15, 4},
        {kKindOldPerformance, "Prf", kBitOldPerformance, "v1.0 Performance File", 10, 11, 8},
        {kKindDls, "Dls", kBitDls, "DownloadableSound File", 16, 17, 5},
        {kKindSf2, "Sf2", kBitSf2, "SoundFont2 File", 18, 19, 9},
    };
    return kinds;
}

const FileKind* KindRow(char kind)
{
    for (const FileKind& k : FileKinds())
        if (k.kind == kind)
            return &k;
    if (kind == kKindFolder)
        return &kFolderRow;
    if (kind == kKindDisc)
        return &kDiscRow;
    return nullptr;
}

char KindOfName(std::string_view name)
{
    // The version goes first, or "SONG.WAV;1" would be judged by "V;1" instead of "WAV". No dot is
    // asked for, so "mywav" is a wave too.
    name = orbi::drives::WithoutVersion(name);
    if (name.size() < 3)
        return kKindNotFound;
    const std::string last = AsciiLower(name.substr(name.size() - 3));
    for (const FileKind& k : FileKinds())
        if (last == AsciiLower(k.extension))
            return k.kind;
    return kKindNotFound;
}

std::uint32_t KindBit(char kind)
{
    const FileKind* row = KindRow(kind);
    return row ? row->bit : 0;
}

void SetRecord(NativeFileRecord& record, char kind, const std::string& name, const std::string& path, int imageBase,
               void* owner, int driveIndex)
{
    const FileKind* row = KindRow(kind);
    record.head.kind = kind;
    // A kind without a table row gets image offset 1 for both images, popup -1 and no content
    // bits.
    record.head.item.image = imageBase + (row ? row->image : 1);
    record.head.item.selectedImage = imageBase + (row ? row->selectedImage : 1);
    record.head.item.owner = owner;
    record.head.item.driveIndex = driveIndex;
    // Clearing first and copying at most one byte less than the array keeps the name terminated.
    // Longer names are cut here but stay whole in record.name.
    std::memset(record.head.item.name, 0, sizeof record.head.item.name);
    std::memcpy(record.head.item.name, name.data(), std::min(name.size(), sizeof record.head.item.name - 1));
    record.popup = row ? row->popup : -1;
    record.contentKinds = row ? row->bit : 0;
    record.name = name;
    record.path = path;
}

bool ProbeFolder(const std::string& folder)
{
    return Probe(folder, 0);
}

// The parent's own contentKinds is left alone: the caller sets it from the result, as the
// recursion below does for each subfolder.
ScanResult ScanFolder(const std::string& folder, NativeFileRecord& parent, int imageBase, void* owner,
                      int driveIndex, int depth)
{
    ScanResult result;
    if (depth > kMaxScanDepth)
        return result;
    Folder f(folder);
    if (!f.Open())
        return result;
    Folder::Entry e;
    while (f.Next(e)) {
        const std::string path = Child(folder, e.name);
        if (e.folder) {
            auto record = std::make_unique<NativeFileRecord>();
            SetRecord(*record, kKindFolder, e.name, path, imageBase, owner, driveIndex);
            // Children keep this plain pointer, so a parent must not move. Records live on the
            // heap, and growth of the children vector moves only the owning pointers.
            record->parent = &parent;
            const ScanResult below = ScanFolder(path, *record, imageBase, owner, driveIndex, depth + 1);
            if (below.kinds == 0)
                continue;  // nothing listed below it: pruned
            record->contentKinds = below.kinds;
            result.kinds |= below.kinds;
            result.bytes += below.bytes;
            parent.children.push_back(std::move(record));
        } else if (const char kind = e.file ? KindOfName(e.name) : kKindNotFound) {
            auto record = std::make_unique<NativeFileRecord>();
            SetRecord(*record, kind, e.name, path, imageBase, owner, driveIndex);
            const std::uint64_t size = f.Size(e.name);
            // The record keeps the low 32 bits while the total adds the full size: a file of
            // 5368709120 bytes shows 1073741824 here.
            record->size = static_cast<std::uint32_t>(size);
            record->parent = &parent;
            result.kinds |= record->contentKinds;
            result.bytes += size;
            parent.children.push_back(std::move(record));
        }
    }
    return result;
}

// For names "a" and "b" strcmp is negative, the negation makes the order 1, and "b" goes first in
// the first direction. The final sign change covers the folder rule too, so the second direction
// puts folders first.
int CompareRows(const NativeFileRecord& a, const NativeFileRecord& b, int column, bool firstDirection)
{
    if (column < 0 || column > 2)
        return 0;
    int order = 0;
    if (a.IsFolder() != b.IsFolder())
        order = a.IsFolder() ? 1 : -1;  // folders after the rest
    else if (column == 0)
        order = -Compare(std::strcmp(AsciiLower(a.name).c_str(), AsciiLower(b.name).c_str()), 0);
    else if (column == 1)
        order = -Compare(a.Kind(), b.Kind());
    else
        order = -Compare(static_cast<int>(a.size > b.size) - static_cast<int>(a.size < b.size), 0);
    return firstDirection ? order : -order;
}

std::string FolderNameOfLabel(const std::string& label)
{
    if (label.empty())
        return "Disc";
    // "." and ".." would mean the folder itself and its parent, not a new folder.
    if (label.find_first_not_of('.') == std::string::npos)
        return "_";
    std::string name = label;
    for (char& c : name)
        if (c == '/' || c == '\\')
            c = '_';
    return name;
}

const std::vector<MenuPopup>& Menu146()
{
    static const std::vector<MenuPopup> menu = {
        {"OrbFile", {{32829, "Load to First Available Channel"}, {32833, "Import to HardDrive Folder"}}},
        {"HlpFile", {{32832, "Open Help File"}, {32834, "Import to HardDrive Folder"}}},
        {"WavFile", {{32835, "Load to Virtual Piano"}, {32836, "Import to Harddrive Folder"}}},
        {"Folder", {{32837, "Import Native Files ..."}}},
        {"ArtFile", {{32838, "Import to Local Folder"}}},
        {"DlsFile", {{32839, "Import to Local Folder"}, {32845, "Send to Orbiedit"}}},
        {"DwcFile", {{32840, "Import to Local Folder"}}},
        {"ZrpFile", {{32841, "Import to Local Folder"}}},
        {"PrfFile", {{32843, "Import to Local Folder"}}},
        {"Sf2File", {{32842, "Import to Local Folder"}, {32844, "Send to Orbiedit"}}},
    };
    return menu;
}

bool IsImportCommand(int command)
{
    // The import commands fill 32833 to 32843 except 32835, which loads to the piano. An import
    // entry numbered outside that range would not be recognised.
    return command >= 32833 && command <= 32843 && command != 32835;
}

const std::vector<ListColumn>& ListColumns()
{
    static const std::vector<ListColumn> columns = {
        {"Folder Contents", 200, false}, {"Item Description", 100, false}, {"Item Size", 100, true}, {"", 150, true}};
    return columns;
}

const char* String(unsigned id)
{
    switch (id) {
    case kStrName: return "T-Import CDRom";
    case kStrNotFound: return "T-Import CDRom not found";
    case kStrTopCaption: return "Contents of Tree Selection";
    case kStrCmpntCaption: return "Component Manager List Control";
    default: return "";
    }
}

}  // namespace orbi::orbconv
