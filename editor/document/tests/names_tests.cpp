// The editor's names of articulation parameters, drag methods and dimension controllers.
#include <gtest/gtest.h>

#include "editor/document/editor_strings.h"

namespace {

using namespace orbiedit;

// The position in the array is the contract: entry id must be the string at 4800 + id, so
// "Attenuation" is 4800 and the closing marker is 4843. Inserting a name in the middle shifts all
// that follow it and fails from that index on.
TEST(EditorNames, ParameterNamesAreTheWholeTable)
{
    const char* const expected[] = {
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
    for (UINT id = 0; id < 44; ++id)
        EXPECT_EQ(EditorString(4800 + id), expected[id]) << id;
    // 4799 and 4844 lie directly outside the 44 entries. An extra string added at either end would
    // pass the loop above but fail here.
    EXPECT_FALSE(EditorStrings().Has(4844));
    EXPECT_FALSE(EditorStrings().Has(4799));
}

// The five methods take 5440 to 5444 in the order listed, and 5445 must stay empty, so a sixth
// method needs its name added here too.
TEST(EditorNames, DragMethodNamesAreTheWholeTable)
{
    const char* const expected[] = {"No drag method", "Drag individual regions", "Drag all selected regions",
                                    "Drag with linear scaling", "Drag with proportional scaling"};
    for (UINT m = 0; m < 5; ++m)
        EXPECT_EQ(EditorString(5440 + m), expected[m]) << m;
    EXPECT_FALSE(EditorStrings().Has(5445));
}

TEST(EditorNames, ControllerNamesAreTheWholeTableAndNothingElse)
{
    // The pairs must stay in ascending order of code, because the loop below walks them with a
    // single cursor and does not search.
    const std::vector<std::pair<int, const char*>> expected = {
        {0, "Controller 0"}, {1, "(1) Mod wheel"}, {2, "(2) Breath controller"}, {4, "(4) Foot controller"},
        {5, "(5) Portamento time"}, {11, "(11) Expression"}, {12, "(12) Effect control 1"},
        {13, "(13) Effect control 2"}, {16, "(16) General purpose 1"}, {17, "(17) General purpose 2"},
        {18, "(18) General purpose 3"}, {19, "(19) General purpose 4"}, {64, "(64) Sustain pedal"},
        {65, "(65) Portamento"}, {66, "(66) Sostenuto pedal"}, {67, "(67) Soft pedal"},
        {80, "(80) General purpose 5"}, {81, "(81) General purpose 6"}, {82, "(82) General purpose 7"},
        {83, "(83) General purpose 8"}, {91, "(91) Effect 1 depth"}, {92, "(92) Effect 2 depth"},
        {93, "(93) Effect 3 depth"}, {94, "(94) Effect 4 depth"}, {95, "(95) Effect 5 depth"}, {128, "Stereo"},
        {129, "Layer"}, {130, "Velocity"}, {131, "Channel aftertouch"}, {132, "Release trigger"},
        {133, "Keyboard"}, {134, "One past the last valid control"}};
    // The cursor stands on the next pair that has not been met yet. After code 2 it rests on 4, so
    // code 3 is expected to have no string, and 4 is expected to have one.
    std::size_t next = 0;
    for (int code = 0; code < 300; ++code) {
        // The size test comes first because the cursor ends one past the last pair after 134.
        // Codes 135 to 299 then count as not listed without reading beyond the vector.
        const bool listed = next < expected.size() && expected[next].first == code;
        // This stops at the first mismatch, since a cursor out of step would make each later
        // report misleading.
        ASSERT_EQ(EditorStrings().Has(3200 + static_cast<UINT>(code)), listed) << code;
        if (listed) {
            // The cursor advances here and nowhere else, so a listed code uses up exactly one
            // pair.
            EXPECT_EQ(EditorString(3200 + static_cast<UINT>(code)), expected[next++].second);
        }
    }
    // The lists of controllers offer the named codes, the end marker left out.
    std::vector<int> codes;
    // 134 has a string in the table but is no controller a user could pick, so the expected list
    // drops it and ends with 133.
    for (const auto& e : expected)
        if (e.first != 134)
            codes.push_back(e.first);
    EXPECT_EQ(NamedControllerCodes(), codes);
}

// A code without a string of its own falls back to its number: 3 gives "Controller 3" and "Ctl3".
// The two forms are independent: 11 has the long name "(11) Expression" but still shortens to
// "Ctl11", and 134 shortens to "Ctl134" although its long form is the end marker's text.
TEST(EditorNames, DimensionNameLongAndAbbreviated)
{
    struct Case {
        int code;
        const char* longName;
        const char* shortName;
    };
    const Case cases[] = {
        {0, "Controller 0", "Ctl0"},       {1, "(1) Mod wheel", "Mod"},
        {2, "(2) Breath controller", "Brth"}, {3, "Controller 3", "Ctl3"},
        {4, "(4) Foot controller", "Foot"}, {7, "Controller 7", "Ctl7"},
        {11, "(11) Expression", "Ctl11"},  {64, "(64) Sustain pedal", "Sust"},
        {67, "(67) Soft pedal", "Soft"},   {128, "Stereo", "Ster"},
        {129, "Layer", "Layr"},            {130, "Velocity", "Vel"},
        {131, "Channel aftertouch", "Aft"}, {132, "Release trigger", "RTrg"},
        {133, "Keyboard", "Kybd"},         {134, "One past the last valid control", "Ctl134"},
        {135, "Controller 135", "Ctl135"}, {255, "Controller 255", "Ctl255"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DimensionName(c.code, false), c.longName) << c.code;
        EXPECT_EQ(DimensionName(c.code, true), c.shortName) << c.code;
    }
}

// Compares whole texts, double spaces included, because other tests and the prompts quote them.
// The arguments may be strings or numbers.
TEST(EditorNames, TheEditorsOwnTextsFormatAsQuoted)
{
    EXPECT_EQ(EditorString(102), "OrbiStudio (tm) Instrument Editor");
    EXPECT_EQ(EditorString(3017), "Kestrel Instrument Designer");
    EXPECT_EQ(FormatEditorString(3027, "/a/b.orb"),
              "Can't save as /a/b.orb because that file is already open in another window.");
    // The CRC value is printed as a signed number, so a fingerprint with its top bit set shows up
    // as negative.
    EXPECT_EQ(FormatEditorString(3031, "Flute", -5),
              "The CRC for Flute was incorrect.  The incorrect value was -5.  The CRC has been corrected.  Press "
              "CANCEL to suppress further messages (all CRCs will still be verified and corrected if necessary).");
    EXPECT_EQ(FormatEditorString(3014, "/x.orb"),
              "/x.orb cannot be written to because it is a read-only file.  Would you like to remove the read-only "
              "attribute?  If you answer no, the save operation will be cancelled.");
}

}  // namespace
