// Shared helpers of the library's tests: a prompt recorder, WAV byte builders and a
// fixture that resets the library's process-wide settings.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <vector>

#include <gtest/gtest.h>

#include "instfile/vox.h"
#include "platform/base/base.h"
#include "testing/riff_bytes.h"
#include "testing/sanitized.h"

namespace voxtest {

using namespace orbi::testing;

// Builds with the address sanitizer run the tests that read and write many large files,
// or start hundreds of processes, on smaller inputs: the same code paths in a fraction
// of the time. The plain build runs them whole.
inline const bool kSanitizedBuild = orbi::testing::SanitizedBuild();

// Records every message box and answers OK; a Yes/No question gets `yesNo`.
class PromptRecorder {
public:
    explicit PromptRecorder(int yesNoAnswer = IDOK) : yesNo(yesNoAnswer)
    {
        m_previous = orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            texts.push_back(r.text);
            return (r.style & MB_TYPEMASK) == MB_YESNO ? yesNo : IDOK;
        });
    }
    ~PromptRecorder() { orbi::SetPromptHandler(m_previous); }
    std::vector<std::string> texts;
    int yesNo;

private:
    orbi::PromptHandler m_previous;
};

// The first n bytes.
inline Bytes Head(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }

inline Bytes FmtBody(int tag, int channels, int rate, int bits, int blockAlign = -1)
{
    const int align = blockAlign >= 0 ? blockAlign : channels * bits / 8;
    return Cat({U16(static_cast<std::uint16_t>(tag)), U16(static_cast<std::uint16_t>(channels)),
                U32(static_cast<std::uint32_t>(rate)), U32(static_cast<std::uint32_t>(rate * align)),
                U16(static_cast<std::uint16_t>(align)), U16(static_cast<std::uint16_t>(bits))});
}

struct LoopRecord {
    std::uint32_t id, type, start, end;
};

inline Bytes SmplBody(std::uint32_t periodNs, std::uint32_t unity, std::uint32_t fraction,
                      const std::vector<LoopRecord>& loops, std::uint32_t storedCount)
{
    Bytes out = Cat({U32(0), U32(0), U32(periodNs), U32(unity), U32(fraction), U32(0), U32(0), U32(storedCount),
                     U32(0)});
    for (const LoopRecord& l : loops)
        out = Cat({out, U32(l.id), U32(l.type), U32(l.start), U32(l.end), U32(0), U32(0)});
    return out;
}

inline Bytes SmplBody(std::uint32_t periodNs, std::uint32_t unity, std::uint32_t fraction,
                      const std::vector<LoopRecord>& loops)
{
    return SmplBody(periodNs, unity, fraction, loops, static_cast<std::uint32_t>(loops.size()));
}

// Resets the library's statics and points its temporary files at a scratch folder.
class VoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CVoxWave::SetUnityNoteAdjust(0);
        CVoxWave::SetMiddleCOctave(4);
        CVoxWave::SetUseInternalNames(0);
        m_tempDir = ScratchPath("tmp");
        std::filesystem::create_directories(m_tempDir);
        CVoxFile::SetTempDir(m_tempDir.c_str());
        CVoxFile::m_nTempFileNumber = 0;
    }
    void TearDown() override
    {
        CVoxFile::SetTempDir("");
        CVoxWave::SetUnityNoteAdjust(0);
        CVoxWave::SetMiddleCOctave(4);
        CVoxWave::SetUseInternalNames(0);
    }

    static std::string Write(const char* name, const Bytes& bytes)
    {
        std::string path = ScratchPath(name);
        WriteBytes(path, bytes);
        return path;
    }

    std::string m_tempDir;
};

// Runs `fn` with writes of this process limited to `bytes` per file.
inline void WithFileSizeLimit(rlim_t bytes, const std::function<void()>& fn)
{
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old;
    limited.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    fn();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
}

}  // namespace voxtest
