// Helpers of the compound-file tests: a tree of streams as plain data, written and read
// through StorageFile, and the gsf tool (libgsf-bin) run on a file.
#pragma once

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "platform/storage/storage.h"
#include "testing/build_paths.h"
#include "testing/riff_bytes.h"

namespace orbi::testing {

using orbi::storage::StorageFile;

// Streams by path ("a/b" for stream b in storage a), with their bytes.
using Tree = std::map<std::string, Bytes>;

inline std::string Folder(const char* name)
{
    const std::string dir = ScratchPath(name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes 0, 1, 2, ... (mod 251) from `seed` on.
inline Bytes Pattern(std::size_t n, unsigned seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((i + seed) % 251);
    return b;
}

inline bool WriteStream(StorageFile& f, const std::string& path, const Bytes& bytes)
{
    return f.Open(path, orbi::storage::kModeCreate | orbi::storage::kModeWrite) && f.Write(bytes.data(), bytes.size());
}

// Writes `tree` as a new compound file; storages are made as their streams need them.
inline bool WriteTree(const std::string& file, const Tree& tree)
{
    StorageFile f;
    if (!f.CreateStorage(file))
        return false;
    for (const auto& [path, bytes] : tree) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            if (!f.CreateSubStorage(path.substr(0, slash)))
                return false;
        if (!WriteStream(f, path, bytes))
            return false;
    }
    return f.CloseStorage();
}

// Every stream of the open file, read through Open and Read.
inline void CollectTree(StorageFile& f, const std::string& storage, Tree& out)
{
    std::vector<orbi::storage::StorageEntry> entries;
    ASSERT_TRUE(f.List(storage, entries)) << storage;
    for (const auto& e : entries) {
        const std::string path = storage.empty() ? e.name : storage + "/" + e.name;
        if (e.isStorage) {
            CollectTree(f, path, out);
            continue;
        }
        ASSERT_TRUE(f.Open(path, orbi::storage::kModeRead)) << path;
        EXPECT_EQ(f.Size(), e.size) << path;
        Bytes b(e.size + 1);
        b.resize(f.Read(b.data(), b.size()));
        out[path] = b;
    }
    f.Close();
}

inline Tree ReadTree(const std::string& file, bool* damaged = nullptr)
{
    StorageFile f;
    Tree t;
    EXPECT_TRUE(f.OpenStorage(file, true)) << file;
    CollectTree(f, "", t);
    if (damaged)
        *damaged = f.IsDamaged();
    return t;
}

// Runs the gsf tool with `args`; its standard output in `out`. True when it exited with 0.
inline bool RunGsf(const std::vector<std::string>& args, std::string* out = nullptr)
{
    const std::string capture = ScratchPath("gsf-output");
    const int fd = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    Process p;
    const bool started = p.Start(ORBI_GSF_TOOL, args);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    const ProcessExit exit = started ? p.Wait(60000) : ProcessExit{};
    if (out) {
        const Bytes b = ReadBytes(capture);
        out->assign(b.begin(), b.end());
    }
    return exit.Succeeded();
}

}  // namespace orbi::testing
