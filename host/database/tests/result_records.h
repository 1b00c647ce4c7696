// File records for the result list's tests: a name below /snd/, a kind, and optionally a
// size, a file time, a sub-kind (the kind when 0) and instruments by name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/database/records.h"

namespace orbi::db::testing {

inline std::unique_ptr<SoundseekFileRecord> File(const std::string& name, std::int32_t kind, std::uint32_t size = 0,
                                          std::uint64_t time = 0, std::int32_t subKind = 0,
                                          std::vector<std::string> instruments = {})
{
    auto file = std::make_unique<SoundseekFileRecord>();
    file->kind = kind;
    file->subKind = subKind ? subKind : kind;
    file->fileName = name;
    file->path = "/snd/" + name;
    file->size = static_cast<std::int32_t>(size);
    file->fileTime = {static_cast<std::uint32_t>(time), static_cast<std::uint32_t>(time >> 32)};
    for (std::size_t i = 0; i < instruments.size(); ++i) {
        auto instrument = std::make_unique<SoundseekInstrumentRecord>();
        instrument->name = instruments[i];
        instrument->index = static_cast<int>(i);
        file->AddChild(std::move(instrument));
    }
    return file;
}

}  // namespace orbi::db::testing
