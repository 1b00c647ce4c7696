/*
 * Turns text into upper-case words for the index and for search lines, and maps extensions to file
 * types. Both kinds of text pass through SplitUpper, each with its own separators;
 * TokenizeKeywords then keeps only what ClassifyWord calls plain and the stop lists allow. Case
 * mapping decodes UTF-8 itself and uses one fixed locale for letters beyond ASCII, so those do not
 * depend on the locale of the process.
 */
#include "host/database/keywords.h"

#include <algorithm>
#include <cctype>
#include <locale.h>
#include <utility>
#include <wctype.h>

#include "platform/registry/registry.h"

namespace orbi::db {

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool EqualNoCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first, because equal reads as many characters of b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

// Unicode's case tables, whatever locale the process runs in.
locale_t UnicodeLocale()
{
    // Made once and kept as long as the process runs. It is null when the system has no such
    // locale; the case functions then leave letters beyond ASCII unchanged, apart from the sharp s
    // in FoldCase.
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// One code point of `text` at `at`: its value and length; a byte that starts no well-formed
// sequence is its own value with length 1 (kept as it is).
std::pair<char32_t, std::size_t> DecodeAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and above would pass 0x10FFFF; these
    // and continuation bytes get length 0.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5                  ? 4
                                                                            : 0;
    // Also catches a sequence cut off by the end of the text, before its missing bytes are read.
    if (length <= 1 || at + length > text.size())
        return {lead, 1};
    // The mask keeps the payload of the lead byte: 0x1F for length 2, 0x0F for 3, 0x07 for 4. The
    // bytes C3 A9 give 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return {lead, 1};
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms and surrogates are no letters.
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // E0 80 80, for example, decodes to 0, which is below the 0x800 that a three-byte form must
    // reach.
    if (value < kLeast[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return {lead, 1};
    return {value, length};
}

// The reverse of DecodeAt: 0xE9 becomes 0xC0 | 3 = C3 and 0x80 | 0x29 = A9. The value is not
// checked, so callers must pass a valid code point.
void Encode(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Each code point through `map`; ASCII by hand, the rest by the Unicode tables.
template <typename Map>
std::string MapLetters(std::string_view text, Map map)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = DecodeAt(text, at);
        // Length 1 with a value of 0x80 or more can only be a stray byte, since real code points
        // from there on take at least two bytes.
        if (length == 1 && c >= 0x80)
            out += text[at];  // a stray byte stays as it was
        else
            map(c, out);
        // The length is at least 1, so the loop always moves on.
        at += length;
    }
    return out;
}

}  // namespace

// The result can differ in length from the text, so positions in one do not fit the other.
std::string FoldCase(std::string_view text)
{
    const locale_t locale = UnicodeLocale();
    return MapLetters(text, [locale](char32_t c, std::string& out) {
        if (c < 0x80) {
            out += Upper(static_cast<char>(c));
            return;
        }
        // Sharp s has no one-letter capital in use: both of its forms fold to "SS".
        if (c == 0xDF || c == 0x1E9E) {
            out += "SS";
            return;
        }
        const wint_t upper = locale ? ::towupper_l(static_cast<wint_t>(c), locale) : static_cast<wint_t>(c);
        Encode(static_cast<char32_t>(upper), out);
    });
}

// A single malformed byte makes the whole text count as code page 1252, including sequences that
// were well formed; the two readings are never mixed.
std::string TextAsUtf8(std::string_view text)
{
    bool wellFormed = true;
    for (std::size_t at = 0; at < text.size() && wellFormed;) {
        const auto [c, length] = DecodeAt(text, at);
        wellFormed = length > 1 || c < 0x80;
        at += length;
    }
    if (wellFormed)
        return std::string(text);
    // 0x80-0x9F of code page 1252; its five unused bytes as Latin-1 reads them.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    std::string out;
    out.reserve(text.size() * 2);
    for (const char byte : text) {
        const unsigned char b = static_cast<unsigned char>(byte);
        // Byte 0x80 takes entry 0 of the table, U+20AC; bytes from 0xA0 up and ASCII are their own
        // code points.
        Encode(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b, out);
    }
    return out;
}

// Not the reverse of FoldCase: a sharp s folded to "SS" comes back as "ss".
std::string LowerCase(std::string_view text)
{
    const locale_t locale = UnicodeLocale();
    return MapLetters(text, [locale](char32_t c, std::string& out) {
        if (c < 0x80) {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return;
        }
        const wint_t lower = locale ? ::towlower_l(static_cast<wint_t>(c), locale) : static_cast<wint_t>(c);
        Encode(static_cast<char32_t>(lower), out);
    });
}

namespace {

std::string UpperCopy(std::string_view text) { return FoldCase(text); }

constexpr std::string_view kIndexSplit = " \t,/\\_~@:;'().!-+*|\"";
// The index's separators but "(", ")", "." and "*", which a search line's tokens keep.
constexpr std::string_view kQuerySplit = " \t,/\\_~@:;'!-+|\"";

// Compared exactly, so the entries of this list and the two below must be in upper case, like the
// tokens.
constexpr std::string_view kStopWords[] = {"THE", "ANY", "ARE", "AS", "BE", "OF", "FOR", "THEN", "THERE", "THEIR", "OUR"};
constexpr std::string_view kLevel1Stops[] = {"COPYRIGHT", "ORBISAMPLER", "INSTRUMENT", "EDITOR",
                                             "INC", "TECHGNOLOGY", "TECHNOLOGY"};
constexpr std::string_view kLevel2Stops[] = {"DESIGNER", "KESTREL", "WAVE", "LTD", "COMMUNICATIONS"};

template <std::size_t N>
bool IsOneOf(std::string_view word, const std::string_view (&list)[N])
{
    return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

}  // namespace

std::int32_t TypeOfExtension(std::string_view extension)
{
    for (const FileTypeName& type : kFileTypes)
        if (EqualNoCase(extension, type.name))
            return type.code;
    return 0;
}

std::int32_t TypeOfPath(std::string_view path)
{
    const std::size_t dot = path.rfind('.');
    // Only the text after the last dot counts. A dot in a folder name alone, as in "/x.d/file",
    // gives "d/file", which is no extension.
    return dot == std::string_view::npos ? 0 : TypeOfExtension(path.substr(dot + 1));
}

bool IsTypeName(std::string_view word)
{
    if (word.empty())
        return false;
    for (const FileTypeName& type : kFileTypes) {
        const std::string_view name = type.name;
        // The beginning of a type name is enough, so a shortened extension is recognised as well.
        if (word.size() <= name.size() && EqualNoCase(word, name.substr(0, word.size())))
            return true;
    }
    return false;
}

TypeFlags ParseFilterTypes(std::string_view text)
{
    TypeFlags excluded{};
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(';'), text.size());
        std::string_view piece = text.substr(0, end);
        // The last piece has no ';' after it, so end + 1 would pass the end of the view, which
        // remove_prefix does not allow.
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t first = piece.find_first_not_of(" :;.,");
        if (first == std::string_view::npos)
            continue;
        piece = piece.substr(first, piece.find_last_not_of(" :;.,") - first + 1);
        // Names that match no type are passed over without an error.
        for (std::size_t i = 0; i < kTypeCount; ++i)
            if (EqualNoCase(piece, kFileTypes[i].name))
                excluded[i] = true;
    }
    return excluded;
}

TypeFlags ReadFilterTypes()
{
    return ParseFilterTypes(
        orbi::reg::ReadString(HKEY_CURRENT_USER, "Software\\Corvane\\DataBase", "DBFilterTypes", ""));
}

// Returns a word class or a type code in the same int, and strips the mark from the caller's view
// so that the bare word is left. The first matching test wins, so the order counts. Operators and
// stop words are compared exactly and need an upper-case token.
int ClassifyWord(std::string_view& token)
{
    if (token.empty())
        return kWordIgnored;
    if (token.front() == '.')
        return TypeOfExtension(token.substr(token.rfind('.') + 1));
    if (token.front() == '*') {
        // "*.X" is a file type, not a word beginning: the star goes, and what follows the last dot
        // is looked up.
        if (token.size() > 1 && token[1] == '.') {
            token.remove_prefix(1);
            return TypeOfExtension(token.substr(token.rfind('.') + 1));
        }
        token.remove_prefix(1);
        return kWordStartsWith;
    }
    if (token.front() == '(') {
        token.remove_prefix(1);
        return kWordOpenSet;
    }
    // "PIA*" leaves "PIA", the same result as "*PIA" above.
    if (token.back() == '*') {
        token.remove_suffix(1);
        return kWordStartsWith;
    }
    if (token.back() == ')') {
        token.remove_suffix(1);
        return kWordCloseSet;
    }
    // Comes after the marks, so a lone "(" or ")" still opens or closes a set.
    if (token.size() == 1)
        return kWordIgnored;
    if (token == "AND")
        return kWordAnd;
    if (token == "OR")
        return kWordOr;
    if (token == "NOT")
        return kWordNot;
    if (token == "CONTAINS") {
        // The word is itself the command, so nothing of it is left to search for.
        token.remove_prefix(token.size());
        return kWordStartsWith;
    }
    if (IsOneOf(token, kStopWords))
        return kWordIgnored;
    return kWordPlain;
}

bool IsIndexableWord(std::string_view word, int level)
{
    if (level != 1 && level != 2)
        return true;
    // Checked for both levels: "WAVE" is kept at level 1 and dropped at level 2, while "EDITOR" is
    // dropped at both.
    if (IsOneOf(word, kLevel1Stops))
        return false;
    return level != 2 || !IsOneOf(word, kLevel2Stops);
}

std::vector<std::string> SplitUpper(std::string_view text, std::string_view separators)
{
    std::vector<std::string> tokens;
    // Must outlive rest, which points into it. The separators are ASCII and the bytes of longer
    // UTF-8 characters are all 0x80 or above, so no character is split.
    const std::string upper = UpperCopy(text);
    std::string_view rest = upper;
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(separators);
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        // The minimum lets the last token run to the end of the text when no separator follows.
        const std::size_t end = std::min(rest.find_first_of(separators), rest.size());
        tokens.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    return tokens;
}

std::vector<std::string> SplitQuery(std::string_view text)
{
    // The marks kept in the tokens are the ones ClassifyWord reads for sets, word beginnings and
    // file types.
    return SplitUpper(text, kQuerySplit);
}

std::vector<std::string> TokenizeKeywords(std::string_view text, int level)
{
    std::vector<std::string> words;
    for (std::string& token : SplitUpper(text, kIndexSplit)) {
        // A second view, because ClassifyWord may shorten what it is given while the whole token
        // is to be stored. In "The Grand-Piano 2", THE is dropped as a stop word and 2 as a single
        // character.
        std::string_view cursor = token;
        if (ClassifyWord(cursor) != kWordPlain || IsTypeName(token) || !IsIndexableWord(token, level))
            continue;
        words.push_back(std::move(token));
    }
    return words;
}

}  // namespace orbi::db
