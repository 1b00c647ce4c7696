// Fuzzes CPerformanceFile::Load. The first byte chooses what the rest is: a whole file read
// as ".zrp" (mode 0) or as an old ".prf" (mode 1), or (any other mode) the streams of a
// compound file built here, records of {u8 stream, u16 length, bytes}, so that the sections'
// readers see every payload. The windows and the engine side are plain data; a load may
// never queue a request for a port or channel that does not exist.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/core/perf/perf_file.h"
#include "host/core/perf/tests/perf_fakes.h"
#include "instfile/fuzz/fuzz_input.h"
#include "platform/storage/storage.h"

namespace {

std::string g_dir;
const char* const kStreams[] = {"0", "100", "200", "300", "400", "500", "600", "700", "800", "1000", "sub\\100"};

bool BuildCompound(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    orbi::storage::StorageFile f;
    if (!f.CreateStorage(path) || !f.CreateSubStorage("sub"))
        return false;
    std::size_t at = 0;
    while (size - at >= 3) {
        const char* name = kStreams[data[at] % std::size(kStreams)];
        std::size_t length = static_cast<std::size_t>(data[at + 1] | data[at + 2] << 8);
        at += 3;
        if (length > size - at)
            length = size - at;
        if (!f.Open(name, orbi::storage::kModeCreate | orbi::storage::kModeWrite) || !f.Write(data + at, length))
            return false;
        at += length;
    }
    return f.CloseStorage();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = MakeFuzzScratch("perf-fuzz", IDNO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    std::string path = g_dir + (mode == 1 ? "/in.prf" : "/in.zrp");
    ::unlink((g_dir + "/in.zrp").c_str());
    const bool written = mode <= 1 ? WriteFuzzInput(path, data + 1, size - 1) : BuildCompound(path, data + 1, size - 1);
    if (!written)
        return 0;
    orbi::host::perf::testing::PlainProgram p;
    p.engine.target = mode % 17 < 16 ? -1 : 3;
    p.prompts.answer = IDNO;
    orbi::host::perf::CPerformanceFile perf(p.engine, p.Providers(), &p.prompts);
    perf.Load(path);
    for (const auto& l : p.engine.loads)
        if (l.port < 0 || l.port > 3 || l.channel < -1 || l.channel > 15)
            std::abort();
    for (const auto& label : p.labels.labels)
        if (label.back() != 0)
            std::abort();
    return 0;
}
