// The type table's lookups, the type filter text, the word classes and the index words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/database/keywords.h"

namespace orbi::db {
namespace {

using Words = std::vector<std::string>;

TEST(FileTypeNames, TypeOfPathAndIsTypeNameTable)
{
    struct Row {
        const char* path;
        std::int32_t code;
    };
    // The text after the last dot of the final path component is compared whole and without regard
    // to case. So x.orb.wav is 70, not 30, .wa and .wave give 0, and the dot in the folder a.wav
    // is not taken for an extension.
    const Row paths[] = {
        {"/a/Piano.wav", 70}, {"/a/Piano.WAV", 70}, {"/a/Piano.wave", 0}, {"/a/Piano.wa", 0},
        {"/a/Piano", 0},      {"/a/Piano.", 0},     {"/a/x.orb", 30},     {"/a/x.Art", 20},
        {"/a/x.zrp", 50},     {"/a/x.crv", 40},     {"/a/x.prf", 60},     {"/a.wav/x", 0},
        {"/a/x.orb.wav", 70},
    };
    for (const Row& row : paths)
        EXPECT_EQ(TypeOfPath(row.path), row.code) << row.path;
    EXPECT_EQ(TypeOfExtension("PrF"), 60);
    EXPECT_EQ(TypeOfExtension(""), 0);

    struct Name {
        const char* word;
        bool type;
    };
    // A prefix of a type name is enough here, in either case: W and WA pass for WAV, OR for ORB. A
    // longer word such as WAVE fails, and so does the empty word.
    const Name names[] = {{"WAV", true}, {"wa", true}, {"W", true},   {"WAVE", false}, {"OR", true},
                          {"ORBS", false}, {"z", true}, {"crv", true}, {"PRFX", false}, {"", false},
                          {"B", false}};
    for (const Name& n : names)
        EXPECT_EQ(IsTypeName(n.word), n.type) << n.word;
}

TEST(FileTypeNames, FilterTextTable)
{
    struct Row {
        const char* text;
        TypeFlags excluded;  // WAV ORB ART ZRP CRV PRF
    };
    // A flag needs a complete type name between separators, unlike IsTypeName, which takes
    // prefixes, so "WA V" sets nothing. Stray separators around the names are passed over.
    const Row rows[] = {
        {"", {}},
        {"WAV", {true, false, false, false, false, false}},
        {"wav;PRF;", {true, false, false, false, false, true}},
        {" .orb, ; :Crv: ", {false, true, false, false, true, false}},
        {"ORBIT", {}},          // a word that holds a type name is no type name
        {"WAVORB", {}},
        {"zrp;art;;", {false, false, true, true, false, false}},
        {"WA V", {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ParseFilterTypes(row.text), row.excluded) << row.text;
}

TEST(Keywords, ClassifyWordTable)
{
    // The class is a type's code, 0 for short and common words such as A or THE, 1 for an ordinary
    // word, 3 to 5 for AND, OR and NOT, 6 for CONTAINS or a star at either end, and 11 and 12 for
    // an opening and a closing parenthesis. A type wins over a star: *.WAV is 70. The opening
    // parenthesis is taken first, so (C) is 11 and leaves C).
    struct Row {
        const char* token;
        int word;
        const char* rest;
    };
    const Row rows[] = {
        {"", 0, ""},
        {".WAV", 70, ".WAV"},
        {".X.ORB", 30, ".X.ORB"},
        {".WAVE", 0, ".WAVE"},
        {"*.WAV", 70, ".WAV"},
        {"*PIA", 6, "PIA"},
        {"(C)", 11, "C)"},
        {"(PIANO", 11, "PIANO"},
        {"PIA*", 6, "PIA"},
        {"GRAND)", 12, "GRAND"},
        {"A", 0, "A"},
        {"AND", 3, "AND"},
        {"OR", 4, "OR"},
        {"NOT", 5, "NOT"},
        {"CONTAINS", 6, ""},
        {"THE", 0, "THE"},
        {"ANY", 0, "ANY"},
        {"ARE", 0, "ARE"},
        {"AS", 0, "AS"},
        {"BE", 0, "BE"},
        {"OF", 0, "OF"},
        {"FOR", 0, "FOR"},
        {"THEN", 0, "THEN"},
        {"THERE", 0, "THERE"},
        {"THEIR", 0, "THEIR"},
        {"OUR", 0, "OUR"},
        {"PIANO", 1, "PIANO"},
        {"THEY", 1, "THEY"},
        {"1999", 1, "1999"},
    };
    for (const Row& row : rows) {
        // ClassifyWord takes the view by reference and trims it, so it gets a local view and the
        // row's literal stays whole for the failure messages.
        std::string_view token = row.token;
        EXPECT_EQ(ClassifyWord(token), row.word) << row.token;
        EXPECT_EQ(token, row.rest) << row.token;
    }
    // The rest of an opening token classifies on its own.
    std::string_view rest = "(PIANO";
    ClassifyWord(rest);
    EXPECT_EQ(ClassifyWord(rest), 1);
}

TEST(Keywords, TokenizeLevelsAndStopLists)
{
    const std::string level1 = "Copyright OrbiSampler Instrument Editor Inc Techgnology Technology";
    const std::string level2 = "Designer Kestrel Wave Ltd Communications";
    const std::string text = "grand_piano (c) 1999 " + level1 + " " + level2 +
                             " the any are as be of for then there their our wa or and not orb x";
    struct Row {
        int level;
        Words words;
    };
    const Words kept = {"GRAND", "PIANO", "1999"};
    Words all1 = kept;
    for (const char* w : {"DESIGNER", "KESTREL", "WAVE", "LTD", "COMMUNICATIONS"})
        all1.emplace_back(w);
    Words all0 = kept;
    for (const char* w : {"COPYRIGHT", "ORBISAMPLER", "INSTRUMENT", "EDITOR", "INC", "TECHGNOLOGY", "TECHNOLOGY"})
        all0.emplace_back(w);
    // all1 begins with the three kept words, which all0 already holds, so the copy starts at index
    // 3. The result follows the order of the text: 3 kept words, 7 of level1, 5 of level2.
    all0.insert(all0.end(), all1.begin() + 3, all1.end());
    // Level 1 drops the words of level1 and level 2 drops both lists, while level 3 filters like
    // level 0.
    const Row rows[] = {{0, all0}, {1, all1}, {2, kept}, {3, all0}};
    for (const Row& row : rows)
        EXPECT_EQ(TokenizeKeywords(text, row.level), row.words) << "level " << row.level;

    // Every split character, repeats kept, an empty text none.
    EXPECT_EQ(TokenizeKeywords("ab\tab,ab/ab\\ab_ab~ab@ab:ab;ab'ab(ab)ab.ab!ab-ab+ab*ab|ab\"ab", 0),
              Words(20, "AB"));
    EXPECT_TRUE(TokenizeKeywords("", 0).empty());
    EXPECT_TRUE(TokenizeKeywords(" ;; WA W . ", 1).empty());
    // U falls out as a single letter and ORB as a type name; the folder names count as keywords
    // like the file's own.
    EXPECT_EQ(TokenizeKeywords("/home/u/Samples/Grand Piano.orb", 0),
              (Words{"HOME", "SAMPLES", "GRAND", "PIANO"}));
}

}  // namespace
}  // namespace orbi::db
