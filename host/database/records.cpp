/*
 * Fills and edits the sound database's records. The short name in the item record is a fixed
 * buffer, so names reach it through CutUtf8, while folders and the root also keep the full string.
 * A file record owns its instruments, and each of them points back with a plain pointer.
 */
#include "host/database/records.h"

#include <cstring>

namespace orbi::db {

std::string_view CutUtf8(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    // text[end] is the first byte left out. For "aé" (3 bytes) and a limit of 2, text[2] is a
    // continuation byte, so end drops to 1 and "a" is returned.
    std::size_t end = bytes;
    // Step back over continuation bytes to the start of the character that does not fit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

void SoundseekRecord::SetShortName(std::string_view name)
{
    const std::string_view cut = CutUtf8(name, sizeof(item.name) - 1);
    // The cut is a view into `name`, so `name` must not point into item.name, which is cleared
    // before the copy.
    std::memset(item.name, 0, sizeof(item.name));
    std::memcpy(item.name, cut.data(), cut.size());
}

bool SoundseekRecord::ToggleExpanded()
{
    const bool was = expanded != 0;
    expanded = was ? 0 : 1;
    return was;
}

bool SoundseekRecord::IsFile() const
{
    switch (kind) {
    case kTypeArticulation:
    case kTypeOrb:
    case kTypeCrv:
    case kTypePerformance:
    case kTypeOldPerformance:
    case kTypeWave:
        return true;
    default:
        return false;
    }
}

void SoundseekFileRecord::AddChild(std::unique_ptr<SoundseekInstrumentRecord> instrument)
{
    if (!instrument)
        return;
    instrument->file = this;
    children.push_back(std::move(instrument));
    hasChildren = 1;
}

void SoundseekFolderRecord::SetName(std::string_view name)
{
    m_name = std::string(name);
    SetShortName(name);
}

SoundseekRootRecord::SoundseekRootRecord() : name("My Computer")
{
    kind = kKindRoot;
    subKind = kKindRoot;
    SetShortName(name);
}

bool IsNoGuid(const GUID& guid)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&guid);
    for (std::size_t i = 0; i < sizeof guid; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

}  // namespace orbi::db
