// Fuzzes the RIFF reader and the WAV import: every input is walked chunk by chunk,
// imported as a ".wav" file, read as one pool wave, and a wave that imports is saved
// and imported again, which must give the same sample.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "instfile/fuzz/fuzz_input.h"
#include "instfile/vox.h"

namespace {

std::string g_dir;

std::string PathOf(const char* name) { return g_dir + "/" + name; }


// Reads every chunk of the file, recursing into RIFF and LIST chunks.
void Walk(HMMIO h, const MMCKINFO* parent, int depth)
{
    MMCKINFO ck{};
    while (depth < 16 && mmioDescend(h, &ck, parent, 0) == MMSYSERR_NOERROR) {
        if (ck.ckid == FOURCC_RIFF || ck.ckid == FOURCC_LIST) {
            Walk(h, &ck, depth + 1);
            if (ck.fccType == mmioFOURCC('I', 'N', 'F', 'O')) {
                char name[65];
                RiffReadInfoName(h, name, sizeof name, &ck);
            }
        } else {
            BYTE record[64];
            RiffReadChunkData(h, record, sizeof record, ck.cksize);
            mmioSeek(h, ck.dwDataOffset, SEEK_SET);
            char text[1025];
            RiffReadTextChunk(h, text, 1024, ck.cksize);
        }
        if (mmioAscend(h, &ck, 0) != MMSYSERR_NOERROR)
            std::abort();
        ck = MMCKINFO{};
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = MakeFuzzScratch("vox-fuzz", IDOK);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string in = PathOf("in.wav");
    if (!WriteFuzzInput(in, data, size))
        return 0;
    const int flags = size ? data[size - 1] : 0;
    CVoxWave::SetUseInternalNames(flags & 1);
    CVoxWave::SetUnityNoteAdjust((flags & 2) ? -3 : 0);
    CVoxFile::m_nTempFileNumber = 0;

    if (HMMIO h = mmioOpen(in.c_str(), MMIO_READ)) {
        Walk(h, nullptr, 0);
        // The input as one LIST "wave" of a pool.
        MMCKINFO outer{};
        if (mmioSeek(h, 0, SEEK_SET) == 0 && mmioDescend(h, &outer, nullptr, 0) == MMSYSERR_NOERROR) {
            CVoxWave pooled;
            pooled.LoadRiff(h, &outer, flags & 4);
        }
        mmioClose(h);
    }

    CVoxWave w;
    if (!w.LoadWaveFile(in.c_str(), 0, 1))
        return 0;
    const std::string out = PathOf("out.wav");
    if (w.SaveWaveFile(out.c_str(), 0, 0)) {
        CVoxWave back;
        if (!back.LoadWaveFile(out.c_str(), 0, 1) || back.GetDataSize() != w.GetDataSize() ||
            back.GetFingerprint() != w.GetFingerprint() || back.GetLoopCount() != w.GetLoopCount() ||
            back.GetSampleRate() != w.GetSampleRate() || back.GetKxavSize() != w.GetKxavSize())
            std::abort();
    }
    w.SaveWaveFile(out.c_str(), 1, flags % 3);
    w.SaveAsTempFile();
    return 0;
}
