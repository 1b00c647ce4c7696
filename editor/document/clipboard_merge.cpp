// The document's merge of the waves a paste brings through a clipboard wave set file.
#include <algorithm>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "editor/document/clipboard_files.h"
#include "editor/document/zr_doc.h"
#include "platform/riff/riff.h"

using namespace orbiedit;
using namespace orbiedit::clip;

namespace {

constexpr FOURCC kWaveChunk = mmioFOURCC('w', 'a', 'v', 'e');

class StreamSource : public ByteSource {
public:
    explicit StreamSource(HMMIO h) : m_fd(mmioDescriptor(h)), m_size(mmioFileSize(h)) {}
    std::uint64_t Size() const override { return m_size < 0 ? 0 : static_cast<std::uint64_t>(m_size); }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t count) const override
    {
        auto* bytes = static_cast<char*>(out);
        while (count > 0) {
            const ssize_t n = ::pread(m_fd, bytes, count, static_cast<off_t>(offset));
            if (n <= 0)
                return false;
            bytes += n;
            count -= static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return true;
    }

private:
    int m_fd;
    std::int64_t m_size;
};

// The clipboard file, opened for reading only when it is a regular file of this user
// (a link planted at its name is refused).
HMMIO OpenClipboardFile(const std::string& path)
{
    struct stat named {};
    if (path.empty() || ::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid())
        return nullptr;
    HMMIO h = mmioOpen(path.c_str(), MMIO_READ);
    struct stat opened {};
    if (h && (::fstat(mmioDescriptor(h), &opened) != 0 || opened.st_dev != named.st_dev ||
              opened.st_ino != named.st_ino)) {
        mmioClose(h);
        return nullptr;
    }
    return h;
}

// A wave read before anything joins the document.
struct Arrival {
    const WaveSetEntry* entry;
    int match;                        // a wave here with the fingerprint, or -1
    std::unique_ptr<CVoxWave> wave;   // read when there is no match
};

class InternalNames {
public:
    InternalNames() : m_previous(CVoxWave::GetUseInternalNames()) { CVoxWave::SetUseInternalNames(1); }
    ~InternalNames() { CVoxWave::SetUseInternalNames(m_previous); }

private:
    int m_previous;
};

}  // namespace

int CZrDoc::MergeClipboardWaves(int which, std::vector<ULONG>& map)
{
    map.clear();
    const bool file2 = which != 1;
    // 1. The file.
    const std::string path = ClipboardFilePath(file2 ? 2 : 1);
    HMMIO h = OpenClipboardFile(path);
    if (!h) {
        Prompt("Error opening " + path, MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    // 2-3. Groups and the index, each count checked against the file.
    WaveSet set;
    if (!ReadWaveSet(StreamSource(h), file2, set) || set.entries.empty()) {
        mmioClose(h);
        return 0;
    }
    // A path named twice would be deleted under the wave that read it first.
    std::set<std::string> paths;
    for (const WaveSetEntry& e : set.entries)
        if (file2 && !e.path.empty() && (!IsAcceptableWavePath(e.path) || !paths.insert(e.path).second)) {
            mmioClose(h);
            return 0;
        }

    const std::size_t count = set.entries.size();
    m_services.progress->Start(100, "Merging waves", false);
    InternalNames names;
    // 4. Every wave is read before the document changes: a wave set that fails part way
    // adds nothing.
    std::vector<Arrival> arrivals;
    bool ok = true;
    for (std::size_t i = 0; ok && i < count; ++i) {
        const WaveSetEntry& e = set.entries[i];
        Arrival a{&e, m_file.GetMatchingWave(e.fingerprint), nullptr};
        if (a.match < 0 && !file2) {
            a.wave = std::make_unique<CVoxWave>();
            MMCKINFO ck{};
            ok = mmioSeek(h, e.offset, SEEK_SET) == e.offset && mmioDescend(h, &ck, nullptr, 0) == MMSYSERR_NOERROR &&
                 ck.ckid == kWaveChunk && a.wave->LoadRiff(h, &ck, 0) && mmioAscend(h, &ck, 0) == MMSYSERR_NOERROR;
            if (ok) {
                a.wave->SetVoxPath(path.c_str());
                ok = a.wave->SaveAsTempFile() != 0;
            }
        } else if (a.match < 0) {
            a.wave = std::make_unique<CVoxWave>();
            ok = !e.path.empty() && a.wave->LoadWaveFile(e.path.c_str(), 0, 0);
        }
        if (ok && (file2 || a.wave))
            m_services.progress->Step(a.wave ? a.wave->GetName() : m_file.GetWave(a.match)->GetName(),
                                      static_cast<int>(i * 100 / count));
        arrivals.push_back(std::move(a));
    }
    mmioClose(h);
    if (!ok) {
        m_services.progress->End();
        return 0;
    }

    // 5. The groups by name, then the waves.
    std::vector<int> groupIndexes;
    for (const std::string& name : set.groupNames)
        groupIndexes.push_back(m_file.MergeGroupName(name.c_str()));
    const std::vector<int> groups = GroupTable(set, groupIndexes);
    ULONG largest = 0;
    for (const WaveSetEntry& e : set.entries)
        largest = std::max<ULONG>(largest, e.key);
    map.assign(largest + 1, static_cast<ULONG>(-1));
    for (Arrival& a : arrivals) {
        const WaveSetEntry& e = *a.entry;
        if (!a.wave) {
            map[e.key] = static_cast<ULONG>(a.match);
            if (file2 && !e.path.empty())
                ::unlink(e.path.c_str());
            continue;
        }
        a.wave->SetGroup(e.group < groups.size() ? groups[e.group] : 0);
        if (file2)
            a.wave->SetTemporary(1);
        map[e.key] = static_cast<ULONG>(m_file.AddWave(a.wave.release()));
    }
    m_services.progress->End();
    return static_cast<int>(map.size());
}
