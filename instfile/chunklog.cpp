#include <algorithm>
#include <cstdio>
#include <string>

#include "instfile/riffchunks.h"
#include "instfile/voxfile.h"

namespace {

constexpr int kMaxLogIndent = 12;
constexpr char kIndentStep[] = "    ";

// The four characters of an id, stopping at a zero byte as "%4.4s" does.
std::string FourCC(FOURCC id)
{
    char text[5] = {static_cast<char>(id & 0xFF), static_cast<char>((id >> 8) & 0xFF),
                    static_cast<char>((id >> 16) & 0xFF), static_cast<char>(id >> 24), 0};
    return text;
}

}  // namespace

int CVoxFile::m_bLogRequested = 0;
FILE* CVoxFile::m_pLogFile = nullptr;
int CVoxFile::m_nLogIndent = 0;

void CVoxFile::LogChunk(const MMCKINFO* ck)
{
    FILE* f = m_pLogFile;
    if (!f || !ck)
        return;
    const int indent = std::clamp(m_nLogIndent, 0, kMaxLogIndent);
    std::fprintf(f, "%08x:  ", static_cast<unsigned>(ck->dwDataOffset - 8));
    for (int i = 0; i < indent; ++i)
        std::fputs(kIndentStep, f);
    if (ck->ckid == FOURCC_RIFF || ck->ckid == FOURCC_LIST)
        std::fprintf(f, "'%s' %08u. '%s'", FourCC(ck->ckid).c_str(), static_cast<unsigned>(ck->cksize),
                     FourCC(ck->fccType).c_str());
    else
        std::fprintf(f, "'%s' %08u.", FourCC(ck->ckid).c_str(), static_cast<unsigned>(ck->cksize));
    for (int i = indent; i < kMaxLogIndent; ++i)
        std::fputs(kIndentStep, f);
    std::fprintf(f, "%08x\n", static_cast<unsigned>(ck->dwDataOffset + ck->cksize));
}

int CVoxFile::OpenChunkLog(const char* path)
{
    m_nLogIndent = 0;
    if (!m_bLogRequested)
        return 1;
    CloseChunkLog();
    // Only the extension of the name part is replaced, never a dot in a folder name;
    // a file that already ends in ".log" is never overwritten by its own log.
    std::string logPath = orbi::PathWithExtension(path ? path : "", "log");
    if (path && *path && !orbi::SamePath(logPath, path))
        m_pLogFile = std::fopen(logPath.c_str(), "w");
    if (!m_pLogFile) {
        MessageBoxNoOwner("The log file could not be opened.");
        m_bLogRequested = 0;
        return 0;
    }
    return 1;
}

void CVoxFile::CloseChunkLog()
{
    if (m_pLogFile)
        std::fclose(m_pLogFile);
    m_pLogFile = nullptr;
}

ChunkLogScope::ChunkLogScope(const MMCKINFO& ck)
{
    ++CVoxFile::m_nLogIndent;
    if (CVoxFile::m_bLogRequested)
        CVoxFile::LogChunk(&ck);
}

ChunkLogScope::~ChunkLogScope() { --CVoxFile::m_nLogIndent; }
