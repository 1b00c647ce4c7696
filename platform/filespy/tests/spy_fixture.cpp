/*
 * Makes file changes on disk and follows the log that a monitor writes about them. The free
 * functions change files and report failure through gtest, while the wait functions poll the log
 * until it holds what is expected. SpyReader::Scan takes the log over pass by pass and hands its
 * lines to Apply, which brings `files` up to date by asking the disk as it is at that moment, not
 * as it was when the line was written. RunScenario needs the tree that PrepareScenario laid out,
 * since it renames and deletes those very files.
 */
#include "platform/filespy/tests/spy_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/base.h"
#include "shared/filespy_log.h"

namespace fs = std::filesystem;

namespace orbi::filespy::testing {

namespace {

// Only the path's extension is folded, so `types` must be upper case: "a.wav" and "a.WAV" both
// match "WAV". A path without an extension never matches.
bool TypeIn(const std::string& path, const std::vector<std::string>& types)
{
    const std::string ext = AsciiUpper(PathExtension(path));
    return !ext.empty() && std::find(types.begin(), types.end(), ext) != types.end();
}

// A path that is already gone answers false, which is common here because a log line can be older
// than the disk. stat follows links, so a link to a regular file counts.
bool RegularFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Adds to `out` without clearing it, so several roots can share one set. The error_code forms let
// a folder that is missing or vanishes during the walk end it quietly instead of throwing.
void AddFilesBelow(const std::string& folder, const std::vector<std::string>& types, std::set<std::string>& out)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        if (it->is_regular_file(ec) && TypeIn(path, types))
            out.insert(path);
    }
}

// Gives one field more than there are stars, keeping empty ones: "op*a*" becomes "op", "a" and "".
// Apply relies on that to see an empty second path.
std::vector<std::string> SplitFields(const std::string& body)
{
    std::vector<std::string> fields(1);
    for (char c : body) {
        if (c == '*')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

}  // namespace

std::string ScratchFolder(const std::string& name)
{
    std::string pattern = PathJoin(HomeDirectory(), name + "-XXXXXX");
    // mkdtemp writes the chosen name over the six X characters in place, so it needs the string's
    // own buffer.
    if (!mkdtemp(pattern.data())) {
        // ASSERT macros return without a value and cannot be used in a function that returns one,
        // hence ADD_FAILURE and an empty result.
        ADD_FAILURE() << "cannot make a folder " << pattern;
        return {};
    }
    return CanonicalPath(pattern);
}

// create_directory answers false for a folder that exists already, so that fails the test too. The
// parent must exist.
void MakeFolder(const std::string& path) { ASSERT_TRUE(fs::create_directory(path)) << path; }

void WriteFile(const std::string& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

void AppendFile(const std::string& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

// Both paths must be on one filesystem, as rename does not copy. An existing target file is
// replaced without a failure.
void Rename(const std::string& from, const std::string& to)
{
    ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

// A folder that still holds something fails here, so callers delete its contents first.
void Remove(const std::string& path) { ASSERT_EQ(std::remove(path.c_str()), 0) << path; }

// A log that does not exist yet reads as no lines, so waiting may start before the monitor has
// created it.
std::vector<std::string> LogLines(const std::string& logPath)
{
    std::ifstream in(logPath, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // `end` is one past the newline, so the newline stays in the line: "a\nb" gives "a\n" and
        // then "b".
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// `done` is called at least once, even with a wait of 0. The time is checked only between calls,
// so a slow `done` can overrun the bound.
bool WaitUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool WaitForLines(const std::string& logPath, std::size_t count, int ms)
{
    return WaitUntil([&] { return LogLines(logPath).size() >= count; }, ms);
}

// `line` must include its newline, as whole lines are compared. The search runs from the end,
// where a fresh line is found soonest.
bool WaitForLine(const std::string& logPath, const std::string& line, int ms)
{
    return WaitUntil(
        [&] {
            const auto lines = LogLines(logPath);
            return std::find(lines.rbegin(), lines.rend(), line) != lines.rend();
        },
        ms);
}

std::set<std::string> DiskFiles(const std::vector<std::string>& roots, const std::vector<std::string>& types)
{
    std::set<std::string> files;
    for (const auto& root : roots)
        AddFilesBelow(root, types, files);
    return files;
}

// ---------------------------------------------------------------------------------------
SpyReader::SpyReader(std::string logPath, std::vector<std::string> roots, std::vector<std::string> types)
    : m_log(std::move(logPath)), m_roots(std::move(roots)), m_types(std::move(types))
{
}

bool SpyReader::Scan()
{
    bool any = false;
    // A second pass follows when the first one read a left-over file while a log was there too.
    // The older lines are thus applied before the newer ones, and `any` stays true even if the
    // later pass finds nothing.
    for (bool again = true; again;) {
        again = false;
        if (!ScanOnce(again))
            break;
        any = true;
    }
    return any;
}

bool SpyReader::ScanOnce(bool& again)
{
    const std::string taken = m_log + std::string(kTakenOverSuffix);
    struct stat st {};
    // A left-over file is read before anything is renamed, because renaming the log onto it would
    // replace it and lose its lines.
    if (stat(taken.c_str(), &st) == 0)
        again = stat(m_log.c_str(), &st) == 0;  // a rest left over: this log comes next
    else if (std::rename(m_log.c_str(), taken.c_str()) != 0)
        return false;
    // The rename changes only the name: a writer that opened the log earlier still writes to this
    // same file, which is why the lock below is taken before reading.
    const int fd = open(taken.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    flock(fd, LOCK_EX);  // a batch still being written to the file finishes first
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    flock(fd, LOCK_UN);
    close(fd);
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) {
            // The unfinished tail goes to badLines but not to `lines`: "x\ny" puts "x\n" in
            // `lines` and "y" in badLines.
            badLines.push_back(text.substr(at));  // half a line
            break;
        }
        const std::string line = text.substr(at, nl + 1 - at);
        lines.push_back(line);
        // The size includes the newline, and a line of exactly kMaxLineBytes is still applied.
        if (line.size() > kMaxLineBytes)
            badLines.push_back(line);
        else
            Apply(line);
        at = nl + 1;
    }
    // The file goes only after its lines were applied, so a reader that stops earlier finds it
    // again as a left-over.
    unlink(taken.c_str());
    return true;
}

bool SpyReader::Indexable(const std::string& path) const
{
    if (!TypeIn(path, m_types) || !RegularFile(path))
        return false;
    // The slash is part of the comparison, so root "/a/b" covers "/a/b/x.orb" but not
    // "/a/bc/x.orb". Roots must therefore come without a trailing slash.
    return std::any_of(m_roots.begin(), m_roots.end(),
                       [&](const std::string& r) { return path.compare(0, r.size() + 1, r + "/") == 0; });
}

// Indexable runs again on each file found, which keeps out a folder that lies outside the roots.
void SpyReader::AddTree(const std::string& folder)
{
    std::set<std::string> found;
    AddFilesBelow(folder, m_types, found);
    for (const auto& f : found)
        if (Indexable(f))
            files.insert(f);
}

void SpyReader::Apply(const std::string& line)
{
    // ScanOnce passes only lines that end in a newline, so cutting the last character removes just
    // that.
    const std::vector<std::string> fields = SplitFields(line.substr(0, line.size() - 1));
    if (fields.size() != 3 || line.find('\r') != std::string::npos) {
        badLines.push_back(line);
        return;
    }
    const std::string& op = fields[0];
    // A path that cannot be decoded differs from an empty one: the first makes the line bad, the
    // second is valid and means there is no such path.
    const auto p1 = DecodePath(fields[1]);
    const auto p2 = DecodePath(fields[2]);
    if (op.size() != 3 || !p1 || !p2) {
        badLines.push_back(line);
        return;
    }
    auto remove = [&](const std::string& path) { files.erase(path); };
    auto addFile = [&](const std::string& path) {
        if (Indexable(path))
            files.insert(path);
    };
    // The old path goes even if the new one cannot be added, so a rename to an unwatched type
    // drops the file.
    auto ren = [&] {
        remove(*p1);
        if (p1->empty() || p2->empty())
            return;
        // A second path without a slash is a name in the first path's folder: "/r/a.orb" with
        // "b.orb" adds "/r/b.orb".
        addFile(p2->find('/') == std::string::npos ? PathJoin(PathFolder(*p1), *p2) : *p2);
    };
    auto dir = [&] {
        std::string from = *p1;
        // The slash keeps neighbours out: dropping "/r/sub" must not touch "/r/sub2/x.orb".
        if (!from.empty() && from.back() != '/')
            from += '/';
        // The set is sorted, so the paths below one folder stand together and the loop can stop at
        // the first that differs.
        for (auto it = files.lower_bound(from); it != files.end() && it->compare(0, from.size(), from) == 0;)
            it = files.erase(it);
        if (!p2->empty())
            AddTree(*p2);
    };
    if (op == kOpRebuild) {
        ++rebuilds;
        files = DiskFiles(m_roots, m_types);
    } else if (op == kOpChanged || op == kOpWritten) {
        addFile(*p1);
    } else if (op == kOpDeleted) {
        remove(*p1);
    } else if (op == kOpRenamed) {
        ren();
    } else if (op == kOpFolder) {
        dir();
    } else if (op == kOpMoved) {
        // This op does not tell a file from a folder, so the disk decides by what the second path
        // is now.
        if (fs::is_directory(*p2))
            dir();
        else if (TypeIn(*p2, {"PRF", "CRV", "ZRP", "ART", "ORB", "WAV"}))
            ren();
    } else {
        badLines.push_back(line);  // an unknown op is only logged
    }
}

// ---------------------------------------------------------------------------------------
void PrepareScenario(const std::string& root, const std::string& outside)
{
    // The names have set roles in RunScenario: for example, notes.txt is unwatched until it is
    // renamed to notes.wav.
    WriteFile(root + "/keep.orb");
    WriteFile(root + "/old.orb");
    WriteFile(root + "/gone.wav");
    WriteFile(root + "/notes.txt");
    MakeFolder(root + "/sub");
    WriteFile(root + "/sub/inner.orb");
    MakeFolder(root + "/moveme");
    WriteFile(root + "/moveme/m.orb");
    MakeFolder(root + "/moveme/deep");
    WriteFile(root + "/moveme/deep/d.wav");
    WriteFile(outside + "/in.orb");
    MakeFolder(outside + "/pack");
    WriteFile(outside + "/pack/p.orb");
    // Left empty so that a file written there later shows that folders below a moved-in folder are
    // watched too.
    MakeFolder(outside + "/pack/q");
}

std::vector<std::string> RunScenario(const std::string& root, const std::string& outside, const std::string& logPath)
{
    std::vector<std::string> expected;
    auto line = [&](std::string_view op, const std::string& p1, const std::string& p2 = {}) {
        expected.push_back(FormatLine(op, p1, p2).value());
    };
    // Waits for the total number of lines so far and does not compare their text; the caller does
    // that with the returned list. Waiting after each step also fixes the order of the log.
    auto settle = [&](const char* step) {
        EXPECT_TRUE(WaitForLines(logPath, expected.size())) << "after " << step << ": " << ::testing::PrintToString(LogLines(logPath));
    };
    const std::string r = root;

    WriteFile(r + "/new.orb");
    line(kOpChanged, r + "/new.orb");
    settle("a new file");
    WriteFile(r + "/readme.txt");  // a type not watched: no line
    AppendFile(r + "/keep.orb");
    line(kOpChanged, r + "/keep.orb");
    settle("a file written again");
    Rename(r + "/old.orb", r + "/renamed.orb");
    line(kOpRenamed, r + "/old.orb", r + "/renamed.orb");
    settle("a rename in its folder");
    Rename(r + "/renamed.orb", r + "/sub/moved.orb");
    line(kOpRenamed, r + "/renamed.orb", r + "/sub/moved.orb");
    settle("a rename into another folder");
    // The old path was never in the reader's set, so applying this line erases nothing and only
    // adds the new file.
    Rename(r + "/notes.txt", r + "/notes.wav");
    line(kOpRenamed, r + "/notes.txt", r + "/notes.wav");
    settle("a rename to a watched type");
    Remove(r + "/gone.wav");
    line(kOpDeleted, r + "/gone.wav");
    settle("a deletion");
    Remove(r + "/readme.txt");  // no line
    MakeFolder(r + "/fresh");
    // The same path twice stands for a new folder: Apply drops what it held below it and reads it
    // from disk again.
    line(kOpFolder, r + "/fresh", r + "/fresh");
    settle("a new folder");
    WriteFile(r + "/fresh/a.WAV");
    line(kOpChanged, r + "/fresh/a.WAV");
    settle("a file in the new folder");
    // One folder line stands for the whole move; m.orb and deep/d.wav get none of their own.
    Rename(r + "/moveme", r + "/fresh/moved");
    line(kOpFolder, r + "/moveme", r + "/fresh/moved");
    settle("a folder moved within");
    WriteFile(r + "/fresh/moved/deep/b.orb");
    line(kOpChanged, r + "/fresh/moved/deep/b.orb");
    settle("a file below the moved folder");
    // The files go before their folder, as Remove needs it empty, and the three lines are awaited
    // together in that order.
    Remove(r + "/fresh/moved/deep/b.orb");
    Remove(r + "/fresh/moved/deep/d.wav");
    Remove(r + "/fresh/moved/deep");
    line(kOpDeleted, r + "/fresh/moved/deep/b.orb");
    line(kOpDeleted, r + "/fresh/moved/deep/d.wav");
    line(kOpFolder, r + "/fresh/moved/deep");
    settle("a folder emptied and deleted");
    // A move across the edge of the watched tree is logged as a deletion on the way out and as a
    // change on the way in.
    Rename(r + "/sub/inner.orb", outside + "/inner.orb");
    line(kOpDeleted, r + "/sub/inner.orb");
    settle("a file moved out");
    Rename(outside + "/in.orb", r + "/in.orb");
    line(kOpChanged, r + "/in.orb");
    settle("a file moved in");
    Rename(outside + "/pack", r + "/pack");
    line(kOpFolder, r + "/pack", r + "/pack");
    settle("a folder moved in");
    WriteFile(r + "/pack/q/r.orb");
    line(kOpChanged, r + "/pack/q/r.orb");
    settle("a file below the folder moved in");
    // moved.orb leaves with the folder and gets no line; the empty second path says that the
    // folder has no new place.
    Rename(r + "/sub", outside + "/sub");
    line(kOpFolder, r + "/sub");
    settle("a folder moved out");
    WriteFile(outside + "/sub/late.orb");  // no longer watched: no line
    // Also an end marker: once its line is there, a stray line written earlier for late.orb would
    // be in the log as well.
    WriteFile(r + "/zz-end.orb");
    line(kOpChanged, r + "/zz-end.orb");
    settle("the last file");
    return expected;
}

}  // namespace orbi::filespy::testing
