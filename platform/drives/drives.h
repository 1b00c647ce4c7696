// The drive map: this machine's mount points and optical drives under lasting drive letters.
//
// Read from the mount table (/proc/self/mountinfo), sysfs (a block device's `removable`,
// the optical drives "sr*") and the links of /dev/disk/by-uuid and by-label. "/" is C.
// Every other drive takes, the first time it is seen, the lowest letter from D that no
// drive holds, kept per user in the registry (HKEY_CURRENT_USER kDrivesKey: one value per
// letter naming the drive's identity), so a drive keeps its letter across runs and is the
// same in every process. Identities: "uuid:UUID" (the file system's UUID, with ":root"
// when a sub-folder of it is mounted), "dev:SOURCE:ROOT" (no UUID), "net:SOURCE" (a
// network mount), "cd:NAME" (an optical drive, with or without a disc) and "folder:PATH"
// (a folder a user or a test maps to a letter with MapFolder).
//
// No letter: pseudo and in-memory file systems (tmpfs, overlay, squashfs, ...), /boot*,
// /efi, container storage, and a repeated mount of the same device and root. Past Z a
// drive gets none (LoadDriveMap logs that once per process).
//
// Kinds: CD-ROM (an "sr" device), remote (nfs, cifs/smb, sshfs and the like), removable
// (a block device whose disk says `removable` 1), else fixed. A folder entry takes the
// kind of the mount that holds its folder (remote, removable, CD-ROM, else fixed).
//
// Labels: the file system's label (by-label), else the network source, else the folder.
//
// Media and mount changes: a change feed (OpenChangeFeed) watches the optical drives' media
// through libudev's monitor and the mount table through /proc/self/mountinfo, loads the map
// again when the mounts change, and says which CD-ROM letters gained or lost a disc and which
// other drives were mounted or went.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/base.h"

namespace orbi::drives {

inline constexpr std::string_view kDrivesKey = "Software\\Corvane\\Drives";

struct Drive {
    char letter = 0;        // 'C' to 'Z'; 0: none was left
    UINT kind = DRIVE_FIXED;  // DRIVE_FIXED, DRIVE_REMOVABLE, DRIVE_REMOTE or DRIVE_CDROM
    std::string folder;     // mount point; empty for a CD-ROM drive without disc
    std::string label;
    std::string identity;   // what the registry keeps the letter by (empty for C)
    std::string device;     // the block device (whole disk) it sits on ("sdb", "sr0"), if any
};

struct Map {
    std::vector<Drive> drives;  // lettered ones in letter order, then those without a letter
    const Drive* Find(char letter) const;
};

// Where the map is read from (tests point them at fixture trees).
struct Sources {
    std::string mountinfo = "/proc/self/mountinfo";
    std::string sysRoot = "/sys";       // holds block/<disk>[/<partition>], block/sr*
    std::string diskRoot = "/dev/disk";  // holds by-uuid/, by-label/
};

// Reads the map and stores the letters given to drives seen for the first time.
Map ReadDriveMap(const Sources& sources = {});
// Puts the map into platform/base's drive table (GetLogicalDrives, GetDriveType,
// DriveFolder, LetterOfPath, DriveLabel answer from it); letters it lacks are removed.
void ApplyDriveMap(const Map& map);
// Reads and applies the map; logs once per process the drives left without a letter.
Map LoadDriveMap(const Sources& sources = {});

// Every mount point of the mount table, in its order, lettered or not.
std::vector<std::string> MountPoints(const Sources& sources = {});

// Maps `letter` (D to Z) to `folder` for this user, in place of whatever drive held it.
// False for another letter, a folder that is not absolute, or a registry that refuses.
bool MapFolder(char letter, std::string_view folder);
// Forgets the drive kept under `letter` (its next sighting takes a free letter).
bool ForgetLetter(char letter);

// ---------------------------------------------------------------------------
// Files on a drive's medium. Names on discs (ISO 9660) may differ in case and carry a version
// ending ";1": these compare names without regard to ASCII case, a trailing ";1" ignored.
// Only regular files count; links are not followed.

// `name` without its version ending ";1" (itself when it has none).
std::string_view WithoutVersion(std::string_view name);
// The folder a drive root ("X:\\", "X:") stands for: DriveFolder of its letter; empty when
// it has none (no drive, or a CD-ROM drive without disc).
std::string RootFolder(std::string_view root);
// The path of the file in `folder` named `name` (an exact name first, else the first in
// name order); empty when there is none.
std::string FindOnMedium(std::string_view folder, std::string_view name);
// Whether `folder` holds a file whose name, so compared, ends in `suffix` ("*.or!" is ".or!").
bool HasFileEndingIn(std::string_view folder, std::string_view suffix);
// The bytes this user may still write on the file system that holds `folder` (statvfs);
// nothing when it cannot be asked.
std::optional<std::uint64_t> FreeBytes(std::string_view folder);

// ---------------------------------------------------------------------------
// The change feed. One owner thread; Read never blocks.
struct MediaChange {
    char letter = 0;       // the CD-ROM drive's letter, or the drive's
    bool arrived = false;  // a disc came (or was mounted); false: it went (or was unmounted)
    bool drive = false;    // a drive other than a CD-ROM drive was mounted (arrived) or went
};

class ChangeFeed {
public:
    virtual ~ChangeFeed() = default;
    // A descriptor that turns readable when Read may have something; -1 when there is none.
    virtual int Fd() const = 0;
    // The changes since the last call, in order; empty when nothing changed.
    virtual std::vector<MediaChange> Read() = 0;
    // Whether the udev monitor runs (the mount watch runs whenever Fd() is not -1).
    virtual bool MonitorStarted() const = 0;
};

// The machine's feed: the udev monitor (block devices "sr*": ID_CDROM_MEDIA) and the watch
// on `sources.mountinfo`; after a mount change the map is loaded again (LoadDriveMap).
std::unique_ptr<ChangeFeed> OpenChangeFeed(const Sources& sources = {});

// A feed a test writes: Push makes Fd() readable and Read hand the change back.
class ScriptedChangeFeed final : public ChangeFeed {
public:
    ScriptedChangeFeed();
    ~ScriptedChangeFeed() override;
    ScriptedChangeFeed(const ScriptedChangeFeed&) = delete;
    ScriptedChangeFeed& operator=(const ScriptedChangeFeed&) = delete;

    void Push(MediaChange change);
    int Fd() const override { return m_fd; }
    std::vector<MediaChange> Read() override;
    bool MonitorStarted() const override { return true; }

private:
    int m_fd = -1;
    std::vector<MediaChange> m_pending;
};

}  // namespace orbi::drives
