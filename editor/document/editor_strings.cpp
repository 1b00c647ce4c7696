/*
 * Builds the editor's string table once and answers lookups by number from it. Fixed messages sit
 * at their own numbers, while parameter, drag method and controller names sit at a base number
 * plus an index or code. The other functions go through EditorStrings(), whose first call fills
 * the table. FormatEditorString puts printf arguments into a text, and the two controller
 * functions use the presence of a string to decide whether a code has a long name.
 */
#include "editor/document/editor_strings.h"

#include <cstdarg>
#include <cstdio>

namespace orbiedit {

namespace {

// Fills the table in four steps: the fixed messages first, then three runs of names at 4800 to
// 4843, 5440 to 5444 and 3200 to 3334. The runs must stay clear of each other and of the fixed
// numbers, as they share one number space.
orbi::StringTable MakeTable()
{
    // Texts with % conversions are format strings. Their conversions must keep the order and types
    // the callers pass: 3020 takes a string and then an int. A literal percent sign in such a text
    // has to be written %%.
    orbi::StringTable t{
        {IDS_EDITOR_TITLE, "OrbiStudio (tm) Instrument Editor"},
        {IDS_COMBO_FONT, "MS Sans Serif"},
        {3003, "That bank/patch location is already in use (or it is not the single legal location in a load "
               "variation file)."},
        {3004, "%d %s regions were left unmapped, possibly because the corresponding sample was %s."},
        {3006, "There's no room to paste at that location."},
        {3010, "Warning: the range you have defined overlaps at least one existing region, which will need to be "
               "deleted.  Continue?"},
        {IDS_UNDO_NO_MEMORY, "Insufficient memory to prepare undo operation."},
        {3012, "Insufficient memory."},
        {IDS_READ_ONLY_QUESTION, "%s cannot be written to because it is a read-only file.  Would you like to remove "
                                 "the read-only attribute?  If you answer no, the save operation will be cancelled."},
        {IDS_READ_ONLY_FAILED, "Failed to remove the read-only attribute."},
        {IDS_READ_ONLY_CDROM, "Failed to remove the read-only attribute (the medium appears to be a CD-ROM)."},
        {IDS_DESIGNER, "Kestrel Instrument Designer"},
        {3018, "Are you sure you want to delete the %d selected samples?"},
        {3019, "Are you sure you want to delete sample \"%s\"?"},
        {3020, "Are you sure you want to delete folder \"%s\" (%d waves)?"},
        {3021, "Are you sure you want to delete the %d selected instruments?"},
        {3022, "The specified bank/patch location is not free.  (Try bank %d patch %d?)"},
        {3023, "Can't find a free bank/patch for this instrument."},
        {3024, "Are you sure you want to delete all the instruments in bank %d?"},
        {3025, "Are you sure you want to delete all the instruments in drum bank %d?"},
        {3026, "Are you sure you want to delete the instrument \"%s\"?"},
        {IDS_OPEN_ELSEWHERE, "Can't save as %s because that file is already open in another window."},
        {3028, "Caution: high resonance may cause audio distortion at resonant frequencies.  Reduce the MIDI volume "
               "or lower this resonance value if necessary."},
        {3029, "Sorry, compressed samples cannot be exported."},
        {3030, "%d of the selected samples are compressed and cannot be exported.  Export the others?"},
        {IDS_BAD_CRC, "The CRC for %s was incorrect.  The incorrect value was %d.  The CRC has been corrected.  "
                      "Press CANCEL to suppress further messages (all CRCs will still be verified and corrected if "
                      "necessary)."},
    };
    // The position is the parameter id, so the order is fixed and "Reserved" has to hold its place
    // at 29: without it "Filter cutoff" would move from 31 to 30 and later names would shift too.
    static const char* const parameters[] = {
        "Attenuation", "EG1 pre-attack level", "EG1 attack time", "EG1 decay 1 time", "EG1 sustain level",
        "EG1 decay 2 time", "EG1 release time", "EG1 velocity to attack time", "EG1 key number to decay time",
        "EG2 pre-attack level", "EG2 attack time", "EG2 decay 1 time", "EG2 sustain level", "EG2 decay 2 time",
        "EG2 release time", "EG2 velocity to attack time", "EG2 key number to decay time", "EG2 to pitch",
        "EG3 depth", "EG3 attack time", "LFO1 frequency", "LFO1 internal depth", "LFO1 external depth",
        "LFO2 frequency", "LFO2 internal depth", "LFO2 external depth", "LFO3 frequency", "LFO3 internal depth",
        "LFO3 external depth", "Reserved", "Upper velocity boundary", "Filter cutoff", "Filter minimum cutoff",
        "Filter resonance", "Velocity curve scaling", "Pan", "Attenuation CC threshold", "Unity note",
        "Fine tuning", "Crossfade in start", "Crossfade in finish", "Crossfade out start", "Crossfade out finish",
        "One past last legal ARTPARAM string"};
    // Stops the build when a name is added or dropped without moving the marker: 44 entries, the
    // last at index 43. The loop below relies on this bound.
    static_assert(sizeof parameters / sizeof parameters[0] == kParameterEndMarker + 1);
    for (int i = 0; i <= kParameterEndMarker; ++i)
        t.Add(IDS_PARAMETER_BASE + static_cast<UINT>(i), parameters[i]);
    // Indexed by drag method. The given size rejects a surplus name at compile time, but a missing
    // one would leave a null pointer at the end.
    static const char* const methods[kDragMethodCount] = {"No drag method", "Drag individual regions",
                                                          "Drag all selected regions", "Drag with linear scaling",
                                                          "Drag with proportional scaling"};
    for (int i = 0; i < kDragMethodCount; ++i)
        t.Add(IDS_DRAG_METHOD_BASE + static_cast<UINT>(i), methods[i]);
    // Codes are written out because they have gaps, with no entry for 3 or 6 to 10. Those from 128
    // up lie beyond the MIDI controller numbers, which end at 127.
    static const struct {
        int code;
        const char* name;
    } controllers[] = {
        {0, "Controller 0"},
        {1, "(1) Mod wheel"},
        {2, "(2) Breath controller"},
        {4, "(4) Foot controller"},
        {5, "(5) Portamento time"},
        {11, "(11) Expression"},
        {12, "(12) Effect control 1"},
        {13, "(13) Effect control 2"},
        {16, "(16) General purpose 1"},
        {17, "(17) General purpose 2"},
        {18, "(18) General purpose 3"},
        {19, "(19) General purpose 4"},
        {64, "(64) Sustain pedal"},
        {65, "(65) Portamento"},
        {66, "(66) Sostenuto pedal"},
        {67, "(67) Soft pedal"},
        {80, "(80) General purpose 5"},
        {81, "(81) General purpose 6"},
        {82, "(82) General purpose 7"},
        {83, "(83) General purpose 8"},
        {91, "(91) Effect 1 depth"},
        {92, "(92) Effect 2 depth"},
        {93, "(93) Effect 3 depth"},
        {94, "(94) Effect 4 depth"},
        {95, "(95) Effect 5 depth"},
        {128, "Stereo"},
        {129, "Layer"},
        {130, "Velocity"},
        {131, "Channel aftertouch"},
        {132, "Release trigger"},
        {133, "Keyboard"},
        {kControllerEndMarker, "One past the last valid control"},
    };
    // The code itself is the offset, so "(64) Sustain pedal" lands at 3264 and a gap in the codes
    // leaves a number without a string.
    for (const auto& c : controllers)
        t.Add(IDS_CONTROLLER_BASE + static_cast<UINT>(c.code), c.name);
    return t;
}

}  // namespace

const orbi::StringTable& EditorStrings()
{
    // Built on the first call, so other static initialisers may use it whatever their order. The
    // language makes concurrent first calls wait for one construction.
    static const orbi::StringTable table = MakeTable();
    return table;
}

const std::string& EditorString(UINT id) { return EditorStrings().Get(id); }

// The arguments must match the conversions in the text in number and type, which the compiler
// can't check here since the format is looked up at run time. A std::string has to be passed as
// its c_str().
std::string FormatEditorString(UINT id, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, id);
    // vsnprintf cuts a longer result to 1,023 characters and still ends it with a null, so a long
    // path loses its tail and can't overrun the buffer.
    std::vsnprintf(buffer, sizeof buffer, EditorString(id).c_str(), args);
    va_end(args);
    return buffer;
}

std::string DimensionName(int code, bool abbreviated)
{
    // This branch returns for every code and never reads the table. Code 11 gives "Ctl11" although
    // its long name is "(11) Expression".
    if (abbreviated) {
        switch (code) {
        case 1: return "Mod";
        case 2: return "Brth";
        case 4: return "Foot";
        case 64: return "Sust";
        case 67: return "Soft";
        case 128: return "Ster";
        case 129: return "Layr";
        case 130: return "Vel";
        case 131: return "Aft";
        case 132: return "RTrg";
        case 133: return "Kybd";
        default: return "Ctl" + std::to_string(code);
        }
    }
    // The sign is tested first because a negative code would wrap in the unsigned sum and reach
    // another string: -190 would give 3010, the overlap warning.
    if (code >= 0 && EditorStrings().Has(IDS_CONTROLLER_BASE + static_cast<UINT>(code)))
        return EditorString(IDS_CONTROLLER_BASE + static_cast<UINT>(code));
    // Reached by negative codes and those without a string, so code 3 gives "Controller 3".
    return "Controller " + std::to_string(code);
}

std::vector<int> NamedControllerCodes()
{
    std::vector<int> codes;
    // Stops before the end marker, 134, because the table holds a string for that too and Has
    // would accept it. Counting upwards gives the ascending order.
    for (int code = 0; code < kControllerEndMarker; ++code)
        if (EditorStrings().Has(IDS_CONTROLLER_BASE + static_cast<UINT>(code)))
            codes.push_back(code);
    return codes;
}

}  // namespace orbiedit
