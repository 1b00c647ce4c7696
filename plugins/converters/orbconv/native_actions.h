// What the T-Import lists do with their rows, without windows: Orb files loaded onto one
// port/channel through the host services, waves handed to the virtual keyboard, DLS, SoundFont
// 2 and Orb files sent to the instrument editor, and the answer to a dropped row (the refusal
// table). User-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/core/comp/component.h"
#include "platform/base/base.h"
#include "plugins/converters/orbconv/native_files.h"

namespace orbi::orbconv {

// A message box: the button pressed.
using Prompter = std::function<int(const std::string& text, const std::string& caption, UINT style)>;
// The command's rows of one kind (BuildWorkList with a filter); rows of other kinds are told
// and left out.
using WorkListBuilder = std::function<std::vector<NativeFileRecord*>(char kind)>;

inline constexpr const char* kCdromWarning =
    "Warning: You are using a Orb File on a CDROM\nExpect limited polyphony.\n\nContinue?";

struct NativeActions {
    CComponentHost* host = nullptr;
    Prompter ask;
    WorkListBuilder workList;

    // `path` null: the command's Orb rows; port and channel -1: the first free channel.
    void LoadToChannel(const std::string* path, int port, int channel) const;
    // `path` null: the command's wave rows.
    void LoadToPiano(const std::string* path) const;
    // `path` null: the command's rows of `kind`.
    void SendToEditor(const std::string* path, char kind) const;

    // A row dropped: the answers of the instrument and the wave question.
    void Drop(const NativeFileRecord& row, bool instrumentTarget, int port, int channel, bool waveTarget) const;
};

// The message a drop of a row of that kind is refused with (Orb and wave rows: when the
// target does not take them).
const char* DropRefusal(char kind);

}  // namespace orbi::orbconv
