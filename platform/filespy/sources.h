// Where the monitor's events come from: inotify (one watch per folder) or fanotify
// (filesystem marks, folders known by their file handles). A source reports events on
// the folders the monitor gave it, by the monitor's folder numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orbi::filespy {

// A folder's number: its slot in the tree and the slot's generation, so that an event
// still queued for a folder that is gone never lands on a folder made in its slot later.
using NodeId = std::uint64_t;
inline constexpr NodeId kNoNode = ~NodeId(0);

struct SourceEvent {
    enum : std::uint32_t {
        Created = 1,     // name appeared in dir
        Written = 2,     // name was closed after writing
        Deleted = 4,     // name was removed from dir
        MovedFrom = 8,   // name left dir (its partner, if any, has the same cookie)
        MovedTo = 16,    // name arrived in dir
        Renamed = 32,    // dir/name became toDir/toName
        Overflow = 64,   // the system dropped events
        Lost = 128,       // dir itself was deleted or moved
        Ignored = 256,    // dir is no longer watched by the system
        Unmounted = 512,  // the file system that holds dir was unmounted
    };
    std::uint32_t what = 0;  // fanotify may report several of Created, Written, Deleted at once
    bool isDir = false;
    NodeId dir = kNoNode;
    std::string name;
    NodeId toDir = kNoNode;
    std::string toName;
    std::uint32_t cookie = 0;  // 0: nothing to pair with
};

enum class WatchResult {
    Watched,
    Limit,      // the system's (or the configured) watch limit is reached
    Gone,       // the folder is no longer there
    Duplicate,  // the folder is already watched under another name (a bind mount)
    Failed,     // the system refused for another reason
};

class Source {
public:
    virtual ~Source() = default;
    virtual int Fd() const = 0;
    // False when this source cannot watch folders at `path` (fanotify: the filesystem
    // cannot be marked).
    virtual bool Accepts(const std::string& path) = 0;
    virtual WatchResult Watch(NodeId node, const std::string& path, bool root) = 0;
    virtual void Unwatch(NodeId node) = 0;
    // Appends what is ready, without blocking; answers the number of system events read.
    virtual std::size_t Read(std::vector<SourceEvent>& out) = 0;
};

// Null with `error` set when the system refuses.
std::unique_ptr<Source> MakeInotifySource(std::size_t maxWatches, std::string* error);
std::unique_ptr<Source> MakeFanotifySource(std::string* error);

}  // namespace orbi::filespy
