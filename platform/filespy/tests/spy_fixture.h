// Test support for the file monitor: folders and files, the change log as lines, a
// reader that applies the log as the sound database does, and the shared scenario.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orbi::filespy::testing {

// A fresh folder ("name-XXXXXX") under the test's private state folder.
std::string ScratchFolder(const std::string& name);
void MakeFolder(const std::string& path);
void WriteFile(const std::string& path, std::string_view text = "data");
void AppendFile(const std::string& path, std::string_view text = "more");
void Rename(const std::string& from, const std::string& to);
void Remove(const std::string& path);  // a file or an empty folder

// The change log's lines, each with its newline (a last line without one is kept as it is).
std::vector<std::string> LogLines(const std::string& logPath);
// Waits (bounded) until the log holds at least `count` lines, or holds `line`.
bool WaitForLines(const std::string& logPath, std::size_t count, int ms = 20000);
bool WaitForLine(const std::string& logPath, const std::string& line, int ms = 20000);
// Polls `done` until it holds (bounded).
bool WaitUntil(const std::function<bool()>& done, int ms = 20000);

// Files of the given types (upper-case extensions) in and below the folders.
std::set<std::string> DiskFiles(const std::vector<std::string>& roots, const std::vector<std::string>& types);

// Applies the change log the way the sound database's spy scan does, to a set of files
// in place of the database: take the log over (rename to ".tmp", lock once, read), split
// each line at "*" into op, path1 and path2, decode the paths, apply each op as the
// database would (adding only files that exist and are of a watched type), delete the
// ".tmp", and run again when a ".tmp" was left over and the log exists too.
class SpyReader {
public:
    SpyReader(std::string logPath, std::vector<std::string> roots, std::vector<std::string> types);

    // One spy scan; false when there was nothing to take over.
    bool Scan();

    std::set<std::string> files;          // what the database holds
    std::vector<std::string> lines;       // every line read, in order
    std::vector<std::string> badLines;    // lines that are not whole, well-formed lines
    std::size_t rebuilds = 0;             // AAA lines applied

private:
    bool ScanOnce(bool& again);
    void Apply(const std::string& line);
    bool Indexable(const std::string& path) const;
    void AddTree(const std::string& folder);

    std::string m_log;
    std::vector<std::string> m_roots;
    std::vector<std::string> m_types;
};

// The scenario of creates, writes, renames, moves and deletes run against a monitor
// that watches `root` (with .ORB and .WAV) and writes `logPath`; `outside` is a folder on
// the same filesystem that is not watched. Prepare before the monitor is enabled, then
// run: each step waits for its lines. Answers the lines the log must hold, in order.
inline const std::vector<std::string> kScenarioTypes = {"ORB", "WAV"};
void PrepareScenario(const std::string& root, const std::string& outside);
std::vector<std::string> RunScenario(const std::string& root, const std::string& outside, const std::string& logPath);

}  // namespace orbi::filespy::testing
