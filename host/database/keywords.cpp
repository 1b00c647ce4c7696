#include "host/database/keywords.h"

#include <algorithm>
#include <cctype>

#include "platform/registry/registry.h"

namespace orbi::db {

namespace {

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Upper(x) == Upper(y); });
}

std::string UpperCopy(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), Upper);
    return upper;
}

constexpr std::string_view kIndexSplit = " \t,/\\_~@:;'().!-+*|\"";
// The index's separators but "(", ")", "." and "*", which a search line's tokens keep.
constexpr std::string_view kQuerySplit = " \t,/\\_~@:;'!-+|\"";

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
    return dot == std::string_view::npos ? 0 : TypeOfExtension(path.substr(dot + 1));
}

bool IsTypeName(std::string_view word)
{
    if (word.empty())
        return false;
    for (const FileTypeName& type : kFileTypes) {
        const std::string_view name = type.name;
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
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t first = piece.find_first_not_of(" :;.,");
        if (first == std::string_view::npos)
            continue;
        piece = piece.substr(first, piece.find_last_not_of(" :;.,") - first + 1);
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

int ClassifyWord(std::string_view& token)
{
    if (token.empty())
        return kWordIgnored;
    if (token.front() == '.')
        return TypeOfExtension(token.substr(token.rfind('.') + 1));
    if (token.front() == '*') {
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
    if (token.back() == '*') {
        token.remove_suffix(1);
        return kWordStartsWith;
    }
    if (token.back() == ')') {
        token.remove_suffix(1);
        return kWordCloseSet;
    }
    if (token.size() == 1)
        return kWordIgnored;
    if (token == "AND")
        return kWordAnd;
    if (token == "OR")
        return kWordOr;
    if (token == "NOT")
        return kWordNot;
    if (token == "CONTAINS") {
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
    if (IsOneOf(word, kLevel1Stops))
        return false;
    return level != 2 || !IsOneOf(word, kLevel2Stops);
}

std::vector<std::string> SplitUpper(std::string_view text, std::string_view separators)
{
    std::vector<std::string> tokens;
    const std::string upper = UpperCopy(text);
    std::string_view rest = upper;
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(separators);
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        const std::size_t end = std::min(rest.find_first_of(separators), rest.size());
        tokens.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    return tokens;
}

std::vector<std::string> SplitQuery(std::string_view text)
{
    return SplitUpper(text, kQuerySplit);
}

std::vector<std::string> TokenizeKeywords(std::string_view text, int level)
{
    std::vector<std::string> words;
    for (std::string& token : SplitUpper(text, kIndexSplit)) {
        std::string_view cursor = token;
        if (ClassifyWord(cursor) != kWordPlain || IsTypeName(token) || !IsIndexableWord(token, level))
            continue;
        words.push_back(std::move(token));
    }
    return words;
}

}  // namespace orbi::db
