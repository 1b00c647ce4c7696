// The watcher behind the FILESPY device: one worker thread that watches the chosen
// folder trees (inotify, or fanotify filesystem marks where the process may use them),
// turns what it sees into change-log lines and appends them whole to the change log.
//
// Lines written (paths absolute; only files of a watched type, folders always):
//   file written and closed, or appearing by a link    ORW*file*
//   file moved in from outside the watched folders     ORW*file*
//   file deleted, or moved out                         Del*file*
//   file renamed or moved within the watched folders   Ren*old*new      (either name typed)
//   folder created, or moved in                        Dir*folder*folder
//   folder deleted, or moved out                       Dir*folder*
//   folder renamed or moved within                     Dir*old*new
//   changes lost (event queue overflow,                AAA**            (once per loss)
//   lines that could not be written)
// Watched: the folders of the chosen drives the sound database covers (SetFolders); with
// fanotify only when whole drives are watched, since a filesystem mark reports the whole
// filesystem. Walks stop at mounts: a file system mounted at a watched folder is watched there;
// one mounted inside is watched from its own folder when it is a chosen drive, or, inside an
// included folder, any fixed or network drive (as the database's scan walks them); one without
// a drive letter is not. When the mounts change the folders are chosen again: a folder a mount
// covers or uncovers is watched as what it now shows, and no line is written for it. A folder that cannot be watched (the watch limit, a refusal, an included
// folder that is missing) is a gap in coverage named once in the diagnostic log, not a
// lost change. A line too long for the log is left out and counted; a rename that does not fit is
// written as its halves where they fit ("Del*old*" and "ORW*new*", "Dir*old*" and
// "Dir*new*new").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/filespy_log.h"

namespace orbi::filespy {

enum class Backend { Automatic, Inotify, Fanotify, None };

const char* BackendName(Backend backend);

struct MonitorOptions {
    Backend backend = Backend::Automatic;  // Automatic: fanotify where permitted, else inotify
    // Stands in for the system's inotify watch limit when smaller (0: the system's only).
    std::size_t maxWatches = 0;
    // The host's diagnostic log: one line per call, from the worker or a caller's thread.
    std::function<void(const std::string&)> diagnostic;
    // The mount table whose changes choose the watched folders again ("" watches none).
    std::string mountTable = "/proc/self/mountinfo";
    // Runs on the worker when the mount table changed, before the folders are chosen again
    // (the driver loads the drive map there, so a drive mounted later is watched).
    std::function<void()> mountsChanged;
};

struct MonitorStats {
    Backend backend = Backend::None;  // in use while enabled
    bool enabled = false;
    std::uint32_t drivesWatched = 0;  // mask
    std::size_t folders = 0;          // folders being watched
    std::uint64_t events = 0;         // events read from the system
    std::uint64_t linesWritten = 0;   // lines that reached the log, AAA lines included
    std::uint64_t rebuilds = 0;       // AAA lines given to the log
    std::uint64_t tooLong = 0;        // lines left out for their length
    std::uint64_t writeFailures = 0;  // batches that could not be written (kept for later)
    std::uint64_t overflows = 0;      // event queue overflows
    std::uint64_t unwatched = 0;      // folders that could not be watched (watch limit, refusal)
    std::uint64_t workerCpuNs = 0;    // CPU time of the worker thread
};

class Monitor {
public:
    explicit Monitor(MonitorOptions options = {});
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    // Chooses the drives (bit 0 = A:), each watched in its drive folder; answers the
    // drives in effect (a folder that exists). Applied at once while enabled, and again when
    // the mounts change: a chosen letter whose drive comes later is watched from then on.
    // Removable and CD-ROM drives are never watched.
    std::uint32_t SetDrives(std::uint32_t mask);
    // The folders of the chosen drives that the sound database covers: every folder of a drive
    // (a drive whose folder is the root file system: the user's home folder only, without its
    // hidden folders), the
    // included folders, or every folder but the excluded ones. Applied at once while enabled.
    void SetFolders(const DatabaseFolders& folders);
    // The watched extensions from a ".ORB;.WAV;" list; answers their number.
    std::size_t SetTypes(const std::string& list);
    // Starts (or keeps) watching, with `logPath` as the change log; answers the drives
    // being watched. False when no watcher can be made at all.
    bool Enable(const std::string& logPath, std::uint32_t* watched = nullptr);
    void Disable();
    MonitorStats Stats();

    // Tests: while held, the worker reads no events (the system queues them).
    void HoldEvents(bool hold);

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
};

}  // namespace orbi::filespy
