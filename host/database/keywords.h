// The file types' names and codes, the type filter text, and the words a text is indexed and
// searched by.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbi::db {

inline constexpr int kTypeCount = 6;
// The type table in its order: every loop over the types runs this way.
struct FileTypeName {
    std::int32_t code;
    const char* name;  // also the file extension
};
inline constexpr std::array<FileTypeName, kTypeCount> kFileTypes = {{
    {70, "WAV"}, {30, "ORB"}, {20, "ART"}, {50, "ZRP"}, {40, "CRV"}, {60, "PRF"},
}};

// The code of an extension (without its dot), compared without case over its whole length;
// 0 for none.
std::int32_t TypeOfExtension(std::string_view extension);
// The code of the text after the path's last "."; 0 without one.
std::int32_t TypeOfPath(std::string_view path);
// Whether some type name begins with `word` (without case); false for an empty word.
bool IsTypeName(std::string_view word);

// The types a type filter text leaves out, in table order: the text is split at ";", each
// piece trimmed of " :;.," and compared with the type names without case.
using TypeFlags = std::array<bool, kTypeCount>;
TypeFlags ParseFilterTypes(std::string_view text);
// The filter the user set (DBFilterTypes under "Software\Corvane\DataBase").
TypeFlags ReadFilterTypes();

// Word classes of ClassifyWord.
enum WordClass : int {
    kWordIgnored = 0,
    kWordPlain = 1,
    kWordAnd = 3,
    kWordOr = 4,
    kWordNot = 5,
    kWordStartsWith = 6,
    kWordOpenSet = 11,
    kWordCloseSet = 12,
};
// Classifies an upper-case token; `token` is narrowed to the word the class applies to. A
// token beginning with "." (or "*.") answers its file-type code (0 when unknown).
int ClassifyWord(std::string_view& token);
// Levels 1 and 2 drop the product and maker words; level 2 also the wave and company words.
bool IsIndexableWord(std::string_view word, int level);
// The index words of a text: upper-cased, split, each kept when it is a plain word, begins no
// type name, and passes the level's stop list. In text order, repeats kept; empty for none.
std::vector<std::string> TokenizeKeywords(std::string_view text, int level);
// The one case folding of index and search words and of search names: every letter in its
// upper case by Unicode's tables ("ß" and "ẞ" as "SS"); bytes that are no UTF-8 are kept.
std::string FoldCase(std::string_view text);
// Every letter in its lower case by Unicode's tables; bytes that are no UTF-8 are kept.
std::string LowerCase(std::string_view text);
// A text read from a file: as it is when it is well-formed UTF-8, else read as the Windows
// code page 1252 (Latin-1 with its printable 0x80-0x9F) and given in UTF-8.
std::string TextAsUtf8(std::string_view text);
// The upper-cased tokens of a text between any of `separators`.
std::vector<std::string> SplitUpper(std::string_view text, std::string_view separators);
// The tokens of a search line: split as for the index, but "(", ")", "." and "*" stay.
std::vector<std::string> SplitQuery(std::string_view text);

}  // namespace orbi::db
