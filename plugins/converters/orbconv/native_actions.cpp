/*
 * Loads, sends or refuses the files picked in the lists. Each action takes one path or, when given
 * null, asks workList for rows, and hands them on in order until one fails. Drop chooses by the
 * row's kind and passes that row's own path, so it does not turn to workList. Messages go through
 * ask, which has to be set before an action that may speak.
 */
#include "plugins/converters/orbconv/native_actions.h"

#include "plugins/converters/kit/editor_start.h"

namespace orbi::orbconv {

namespace {

// Ports and channels count from 0 in the code and from 1 in the message: port 0 reads as 1.
// Without a target the value may be -1, so it is not shown.
std::string Number(int value, bool target)
{
    return target ? std::to_string(value + 1) : std::string("<First Available>");
}

}  // namespace

void NativeActions::LoadToChannel(const std::string* path, int port, int channel) const
{
    if (!host || ask(kCdromWarning, kCaption, MB_YESNO) != IDYES)
        return;
    // Both numbers are needed: port 2 with channel -1 counts as no target, and the free channel
    // search decides instead.
    const bool target = port >= 0 && channel >= 0;
    ComponentLoadRequest request{nullptr, 0, kChannelHostChoice, kPortCurrent};
    bool found = true;
    if (target) {
        request.port = static_cast<std::uint8_t>(port);
        request.channel = static_cast<std::uint8_t>(channel);
    } else {
        found = host->FindFreeChannel(&request);
    }
    // A failed search skips the loading and still reaches the message below. An empty row list
    // after a good search leaves this true, so nothing is told.
    bool loaded = found;
    if (found) {
        if (path) {
            request.path = path->c_str();
            loaded = host->LoadInstrument(&request, true);
        } else {
            const std::vector<NativeFileRecord*> rows = workList ? workList(kKindOrb) : std::vector<NativeFileRecord*>{};
            for (std::size_t i = 0; i < rows.size() && loaded; ++i) {
                request.path = rows[i]->path.c_str();
                // The flag is true for the last row only: three rows pass false, false, true. One
                // request serves them all with just its path changed.
                loaded = host->LoadInstrument(&request, i + 1 == rows.size());
            }
        }
    }
    if (!loaded)
        ask("Port " + Number(port, target) + ", Channel " + Number(channel, target) +
                " was not available for loading your orb file",
            kCaption, MB_OK);
}

void NativeActions::LoadToPiano(const std::string* path) const
{
    if (!host)
        return;
    if (path) {
        ComponentWaveRequest request{path->c_str(), -1};
        host->AddWave(&request, true);
        return;
    }
    const std::vector<NativeFileRecord*> rows = workList ? workList(kKindWave) : std::vector<NativeFileRecord*>{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ComponentWaveRequest request{rows[i]->path.c_str(), -1};
        // The first refusal ends the batch without a message; waves already handed over are not
        // taken back.
        if (!host->AddWave(&request, i + 1 == rows.size()))
            return;
    }
}

void NativeActions::SendToEditor(const std::string* path, char kind) const
{
    // The paths are copied first, so the loop that starts the editor no longer depends on the
    // rows.
    std::vector<std::string> files;
    if (path)
        files.push_back(*path);
    else if (workList)
        for (NativeFileRecord* row : workList(kind))
            files.push_back(row->path);
    for (const std::string& file : files) {
        const conv::EditorStart start = conv::StartEditor(file);
        if (start.error) {
            ask(conv::EditorStartFailureText(start), kCaption, MB_OK);
            return;
        }
    }
}

void NativeActions::Drop(const NativeFileRecord& row, bool instrumentTarget, int port, int channel,
                         bool waveTarget) const
{
    if (row.Kind() == kKindOrb && instrumentTarget) {
        LoadToChannel(&row.path, port, channel);
        return;
    }
    if (row.Kind() == kKindWave && waveTarget) {
        LoadToPiano(&row.path);
        return;
    }
    ask(DropRefusal(row.Kind()), kCaption, MB_OK);
}

// Folders and the disc have no case of their own and get the default text, as does an unknown
// kind.
const char* DropRefusal(char kind)
{
    switch (kind) {
    case kKindOrb: return "You can only drop Orb files to the Port/Channel Pane";
    case kKindWave: return "You can only drop Wav files to the Virtual Piano Pane";
    case kKindHelp: return "You cannot drag/drop Help files.\nDouble Click the help file to view it.";
    case kKindDls: return "You cannot drag/drop Downloadable Sound files.\nDouble Click them to invoke the Editor/Converter";
    case kKindSf2: return "You cannot drag/drop SoundFont2 files.\nDouble Click them to invoke the Editor/Converter";
    case kKindOldPerformance:
        return "You cannot drag/drop Version 1.0 Performance files.\nDouble Click them to load the performance";
    case kKindPerformance: return "You cannot drag/drop Performance files.\nDouble Click them to load the performance";
    case kKindDwc: return "You cannot drag/drop Distributed Wave files...yet";
    case kKindArticulation: return "You cannot drag/drop Articulation files...yet";
    default: return "You cannot drag/drop UnknownType files.";
    }
}

}  // namespace orbi::orbconv
