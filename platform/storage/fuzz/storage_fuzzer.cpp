// Fuzzes the compound-file reader: every input is opened as a compound file and every
// stream read. What opens holds no more stream bytes than the input. A sound file,
// committed with a stream added, reads back with the same streams and bytes; a damaged
// one is read-only, and what was read of it, saved as a new file, reads back sound.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/storage/storage.h"

// After the base header: glib defines TRUE and FALSE as macros.
#include <glib.h>

namespace {

using orbi::storage::StorageFile;
using Tree = std::map<std::string, std::vector<std::uint8_t>>;

std::string g_dir;

void Collect(StorageFile& f, const std::string& storage, Tree& out, int depth)
{
    std::vector<orbi::storage::StorageEntry> entries;
    if (!f.List(storage, entries))
        std::abort();
    for (const auto& e : entries) {
        const std::string path = storage + "\\" + e.name;
        if (e.isStorage) {
            if (depth > 70)
                std::abort();  // deeper than the reader goes
            Collect(f, path, out, depth + 1);
            continue;
        }
        if (!f.Open(path, orbi::storage::kModeRead) || f.Size() != e.size)
            std::abort();
        std::vector<std::uint8_t> b(e.size + 1);
        b.resize(f.Read(b.data(), b.size()));
        if (b.size() != e.size)
            std::abort();
        out[path] = std::move(b);
    }
    f.Close();
}

std::uint64_t Total(const Tree& t)
{
    std::uint64_t n = 0;
    for (const auto& kv : t)
        n += kv.second.size();
    return n;
}

// The file opens sound and holds exactly `expected`.
void Check(const std::string& file, const Tree& expected)
{
    StorageFile f;
    if (!f.OpenStorage(file, true) || f.IsDamaged())
        std::abort();
    Tree back;
    Collect(f, "", back, 0);
    if (back != expected)
        std::abort();
}

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libgsf's complaints about damaged input are expected here.
    g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    // A folder in memory where there is one: every commit flushes its file and folder.
    std::string pattern = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/") + "storage-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    g_dir = pattern;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(g_dir, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = g_dir + "/input.zrp";
    if (!WriteFile(input, data, size))
        std::abort();
    StorageFile f;
    if (!f.OpenStorage(input))
        return 0;
    Tree read;
    Collect(f, "", read, 0);
    if (Total(read) > size)
        std::abort();

    if (f.IsDamaged()) {
        // Kept as it is; what was read, saved elsewhere, reads back the same and sound.
        if (!f.IsReadOnly() || f.Commit())
            std::abort();
        const std::string copy = g_dir + "/copy.zrp";
        StorageFile out;
        if (!out.CreateStorage(copy))
            std::abort();
        for (const auto& [path, bytes] : read) {
            for (std::size_t at = path.find('\\', 1); at != std::string::npos; at = path.find('\\', at + 1))
                if (!out.CreateSubStorage(path.substr(0, at)))
                    std::abort();
            if (!out.Open(path, orbi::storage::kModeCreate | orbi::storage::kModeWrite) ||
                !out.Write(bytes.data(), bytes.size()))
                std::abort();
        }
        if (!out.CloseStorage())
            std::abort();
        Check(copy, read);
        return 0;
    }

    // Committed with one stream added, the whole tree reads back the same.
    const std::string added = "\\\x01" "fuzz";
    if (!f.Open(added, orbi::storage::kModeCreate | orbi::storage::kModeWrite))
        return 0;  // a storage of that name
    if (!f.Write("x", 1) || !f.CloseStorage())
        std::abort();
    for (auto it = read.begin(); it != read.end();)  // the stream it emptied, by any case
        it = orbi::AsciiLower(it->first) == orbi::AsciiLower(added) ? read.erase(it) : std::next(it);
    read[added] = {'x'};
    Check(input, read);
    return 0;
}
