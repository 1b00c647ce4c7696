#include "instfile/voxfile.h"

#include "instfile/wave.h"

int CVoxFile::m_bHas3dnlChunkBug = 0;

CVoxFile::CVoxFile() = default;

CVoxFile::~CVoxFile() = default;

CVoxWave* CVoxFile::GetWave(int index) const
{
    return index >= 0 && index < GetWaveCount() ? m_waves[static_cast<std::size_t>(index)].get() : nullptr;
}

int CVoxFile::AddWave(CVoxWave* wave)
{
    m_waves.emplace_back(wave);
    m_bModified = 1;
    m_bResized = 1;
    return GetWaveCount() - 1;
}

int CVoxFile::AddWaveGroup(const char* name)
{
    m_groupNames.emplace_back(name ? name : "");
    m_bModified = 1;
    m_bResized = 1;
    return GetWaveGroupCount() - 1;
}

const char* CVoxFile::GetWaveGroupName(int index) const
{
    return index >= 0 && index < GetWaveGroupCount() ? m_groupNames[static_cast<std::size_t>(index)].c_str() : nullptr;
}
