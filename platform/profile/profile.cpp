/*
 * Reads and edits INI-style profile files and builds the Win32 private-profile calls on them.
 * Nothing is cached: a call loads the file, parses it into lines and works on the first section of
 * the given name. Readers go through Lookup or Section; writers go through Write or PutSection,
 * which change the list of lines and hand it to Save to replace the file. A line keeps its raw
 * text beside its parsed meaning, so comments and lines that fit no pattern survive an edit
 * elsewhere in the file.
 */
#include "platform/profile/profile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/riff/riff.h"

namespace orbi::profile {

// A bare name such as "a.ini" is placed in WindowsDirectory(), while "./a.ini" holds a '/' and
// stays as given. Null or empty gives an empty path: readers then find nothing, and writers refuse
// it.
std::string ProfilePath(const char* file)
{
    if (!file || !*file)
        return {};
    const std::string name(file);
    if (name.find('/') != std::string::npos)
        return name;
    return PathJoin(WindowsDirectory(), name);
}

namespace {

// One line of the file as found, with what it means when it is a section or a key line.
struct Line {
    // The raw line without its '\n', but with a '\r' if there was one. Save writes this field
    // alone, so a changed name or value takes effect only through a newly parsed line.
    std::string text;
    // Other covers blank lines, comments and whatever does not parse.
    enum Kind { Other, Section, Key } kind = Other;
    std::string name;   // section name or key, trimmed
    std::string value;  // key lines: the value, trimmed
};

struct Profile {
    std::vector<Line> lines;
    // Tells Save whether the last line gets a '\n'. It matters for that line only, as the others
    // are always separated.
    bool endsWithNewline = true;
};

// '\r' counts as a blank, so files with "\r\n" line ends parse like those with "\n". Text of
// nothing but blanks gives an empty string.
std::string Trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

// Used for sections and keys alike, so "Size" and "SIZE" name the same key.
bool SameName(std::string_view a, std::string_view b) { return AsciiLower(a) == AsciiLower(b); }

// Sorts one line into section, key or other. " Size = 10 \r" becomes a key line with name "Size"
// and value "10", while its text keeps every byte. Quotes around a value are not removed.
Line ParseLine(std::string text)
{
    Line line;
    const std::string t = Trim(text);
    if (t.size() >= 2 && t.front() == '[') {
        // The first ']' ends the name and whatever follows it is ignored. Without a ']' the line
        // stays Other, even if it holds a '='.
        const auto close = t.find(']');
        if (close != std::string::npos) {
            line.kind = Line::Section;
            line.name = Trim(std::string_view(t).substr(1, close - 1));
        }
    } else if (!t.empty() && t.front() != ';') {
        // The first '=' splits the line, so "a=b=c" has the value "b=c". A line that begins with
        // '=' has no key and stays Other.
        const auto eq = t.find('=');
        if (eq != std::string::npos && eq > 0) {
            line.kind = Line::Key;
            line.name = Trim(std::string_view(t).substr(0, eq));
            line.value = Trim(std::string_view(t).substr(eq + 1));
        }
    }
    line.text = std::move(text);
    return line;
}

// The file's lines; empty for a missing file; nullopt when it cannot be read or breaks a limit.
std::optional<Profile> Load(const std::string& path)
{
    Profile profile;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file counts as empty, which lets a first write create it. After another
    // failure, such as denied access, a writer must stop, or it would replace contents it never
    // saw.
    if (fd < 0)
        return errno == ENOENT ? std::optional<Profile>(profile) : std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kProfileMaxFileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data came; nothing is lost by asking again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
        // Checked again on the bytes really read, since the file can grow after fstat.
        if (data.size() > kProfileMaxFileBytes) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    std::size_t at = 0;
    while (at < data.size()) {
        auto end = data.find('\n', at);
        // "a=1\nb=2" gives two lines, the second without a line end, so endsWithNewline turns
        // false. "a=1\n" gives one line and no empty one after it, because `at` then equals the
        // size.
        const bool last = end == std::string::npos;
        if (last)
            end = data.size();
        // One line over the limit makes the whole file unreadable, so the writers below check
        // lengths before they save.
        if (end - at > kProfileMaxLineBytes)
            return std::nullopt;
        profile.lines.push_back(ParseLine(data.substr(at, end - at)));
        profile.endsWithNewline = !last;
        at = end + 1;
    }
    return profile;
}

// Undoes the splitting of Load: a profile that was not changed gives back the same bytes.
bool Save(const std::string& path, const Profile& profile)
{
    std::string data;
    for (std::size_t i = 0; i < profile.lines.size(); ++i) {
        data += profile.lines[i].text;
        if (i + 1 < profile.lines.size() || profile.endsWithNewline)
            data += '\n';
    }
    // The same limit as in Load, so that a file does not grow past what can be read back.
    if (data.size() > kProfileMaxFileBytes) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    return riff::ReplaceFileContents(path, data.data(), data.size());
}

// The index of the section's line and the end of its lines (next section or end of file).
struct SectionSpan {
    // `head` is the section line itself and `end` is one past its last line, so the section's
    // contents run from head + 1 up to, but not including, end.
    std::size_t head = 0, end = 0;
};

// The first section of the name wins; a later one with the same name is neither read nor edited.
// Lines ahead of the first section belong to none.
std::optional<SectionSpan> FindSection(const Profile& profile, std::string_view section)
{
    for (std::size_t i = 0; i < profile.lines.size(); ++i) {
        if (profile.lines[i].kind != Line::Section || !SameName(profile.lines[i].name, section))
            continue;
        std::size_t end = i + 1;
        while (end < profile.lines.size() && profile.lines[end].kind != Line::Section)
            ++end;
        return SectionSpan{i, end};
    }
    return std::nullopt;
}

// The first key line of that name in the section gives the value. Null names, an unreadable file,
// a missing section and a missing key all give nullopt, so callers cannot tell them apart; a key
// with an empty value does give a string.
std::optional<std::string> Lookup(const char* section, const char* key, const char* file)
{
    if (!section || !key)
        return std::nullopt;
    const auto profile = Load(ProfilePath(file));
    if (!profile)
        return std::nullopt;
    const auto span = FindSection(*profile, section);
    if (!span)
        return std::nullopt;
    for (std::size_t i = span->head + 1; i < span->end; ++i)
        if (profile->lines[i].kind == Line::Key && SameName(profile->lines[i].name, key))
            return profile->lines[i].value;
    return std::nullopt;
}

// The file to rewrite; nullopt (ERROR_CANTREAD) when it cannot be read or breaks a limit.
std::optional<Profile> LoadForWrite(const std::string& path)
{
    auto profile = Load(path);
    if (!profile)
        SetLastError(ERROR_CANTREAD);
    return profile;
}

// Refuses characters that would change how the line reads back: a section "a]b" would be found as
// "a", and a '=' in a key would move the split. Outer blanks are refused because parsing trims
// them away.
bool UsableName(const char* s, bool key)
{
    if (!s || !*s || std::strlen(s) > kProfileMaxLineBytes / 2)
        return false;
    for (const char* p = s; *p; ++p)
        if (*p == '\n' || *p == '\r' || (key && (*p == '=' || *p == '[')) || (!key && *p == ']'))
            return false;
    return Trim(s) == s;
}

// A null key removes the section, a key without a value removes that key, and a key with a value
// sets it. Removing something that is not there succeeds and leaves the file untouched.
bool Write(const char* section, const char* key, const std::optional<std::string>& value, const char* file)
{
    const std::string path = ProfilePath(file);
    if (path.empty() || !UsableName(section, false) || (key && !UsableName(key, true))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Key, '=' and value have to fit on one line that Load accepts. A line break in the value
    // would start a new line, which could read as another key or section.
    if (value && (value->size() + std::strlen(key ? key : "") + 1 > kProfileMaxLineBytes ||
                  value->find_first_of("\r\n") != std::string::npos)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto profile = LoadForWrite(path);
    if (!profile)
        return false;
    // The span holds indices into `lines`, which go stale with the first insertion or removal, so
    // each branch below makes its edit and then saves.
    auto span = FindSection(*profile, section);
    auto& lines = profile->lines;
    if (!key) {
        if (!span)
            return true;
        // Everything up to the next section goes, comments and blank lines included.
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(span->head), lines.begin() + static_cast<std::ptrdiff_t>(span->end));
        return Save(path, *profile);
    }
    if (!span) {
        if (!value)
            return true;
        if (!lines.empty() && !profile->endsWithNewline)
            profile->endsWithNewline = true;
        lines.push_back(ParseLine("[" + std::string(section) + "]"));
        lines.push_back(ParseLine(std::string(key) + "=" + *value));
        // The new key line is now the last one and gets a line end, even if the old last line had
        // none.
        profile->endsWithNewline = true;
        return Save(path, *profile);
    }
    std::size_t insertAt = span->end;
    for (std::size_t i = span->head + 1; i < span->end; ++i) {
        if (lines[i].kind != Line::Key || !SameName(lines[i].name, key))
            continue;
        // The key keeps the spelling the file has: setting "size" to 2 where "Size = 1" stands
        // writes "Size=2".
        if (value)
            lines[i] = ParseLine(lines[i].name + "=" + *value);
        else
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        return Save(path, *profile);
    }
    if (!value)
        return true;
    // After the section's last non-blank line.
    while (insertAt > span->head + 1 && Trim(lines[insertAt - 1].text).empty())
        --insertAt;
    // For "[a]", "x=1", a blank line and "[b]", end is 3 and insertAt moves back to 2. The new key
    // follows "x=1", and the blank line still separates the sections.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), ParseLine(std::string(key) + "=" + *value));
    // The list has already grown by one, so this holds exactly when the new line became the last.
    if (insertAt == lines.size() - 1)
        profile->endsWithNewline = true;
    return Save(path, *profile);
}

std::string WithoutLineEnd(const std::string& text)
{
    return !text.empty() && text.back() == '\r' ? text.substr(0, text.size() - 1) : text;
}

// Collects the section's raw lines, comments among them, leaving out blank ones. True with an
// empty list means that the section exists but holds nothing; `lines` is cleared even when the
// result is false.
bool Section(const char* file, const char* section, std::vector<std::string>& lines)
{
    lines.clear();
    if (!section)
        return false;
    const auto profile = Load(ProfilePath(file));
    if (!profile)
        return false;
    const auto span = FindSection(*profile, section);
    if (!span)
        return false;
    for (std::size_t i = span->head + 1; i < span->end; ++i)
        if (!Trim(profile->lines[i].text).empty())
            lines.push_back(WithoutLineEnd(profile->lines[i].text));
    return true;
}

// Replaces the contents of a section and keeps its head line. A section that is missing is added
// at the end of the file, with its head line even when no lines are given.
bool PutSection(const char* file, const char* section, const std::vector<std::string>& given)
{
    const std::string path = ProfilePath(file);
    if (path.empty() || !UsableName(section, false)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // All lines are checked before the file is loaded. One that parses as a section would cut this
    // section short, and one with a line break would become two.
    for (const std::string& line : given)
        if (line.size() > kProfileMaxLineBytes || line.find_first_of("\r\n") != std::string::npos ||
            Trim(line).empty() || ParseLine(line).kind == Line::Section) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
    auto profile = LoadForWrite(path);
    if (!profile)
        return false;
    auto& lines = profile->lines;
    const auto span = FindSection(*profile, section);
    if (!span) {
        lines.push_back(ParseLine("[" + std::string(section) + "]"));
        for (const std::string& line : given)
            lines.push_back(ParseLine(line));
        profile->endsWithNewline = true;
        return Save(path, *profile);
    }
    // The file's line end ("\r\n" files keep theirs).
    const std::string end = lines[span->head].text.size() && lines[span->head].text.back() == '\r' ? "\r" : "";
    // Blank lines at the section's end are not replaced, as they separate it from the next. With
    // "[a]", "x=1", a blank line and "[b]", keepFrom is 2 and only "x=1" is removed.
    std::size_t keepFrom = span->end;
    while (keepFrom > span->head + 1 && Trim(lines[keepFrom - 1].text).empty())
        --keepFrom;
    std::vector<Line> replaced;
    for (const std::string& line : given)
        replaced.push_back(ParseLine(line + end));
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(span->head + 1), lines.begin() + static_cast<std::ptrdiff_t>(keepFrom));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(span->head + 1), replaced.begin(), replaced.end());
    // True when the new lines reach the end of the file, which then has to end with a line end.
    if (span->head + 1 + replaced.size() == lines.size())
        profile->endsWithNewline = true;
    return Save(path, *profile);
}

}  // namespace

// The result tells a missing key from an empty value, since `value` is an empty string in both
// cases.
bool ReadString(const char* file, const char* section, const char* key, std::string& value)
{
    const auto found = Lookup(section, key, file);
    value = found ? *found : std::string();
    return found.has_value();
}

bool ReadSection(const char* file, const char* section, std::vector<std::string>& lines)
{
    return Section(file, section, lines);
}

bool WriteSection(const char* file, const char* section, const std::vector<std::string>& lines)
{
    return PutSection(file, section, lines);
}

}  // namespace orbi::profile

using namespace orbi::profile;

// Reads an optional sign and then digits up to the first other character: "12abc" gives 12.
// Without a digit after the sign the fallback is returned, as it is for a missing key.
UINT GetPrivateProfileIntA(const char* section, const char* key, int fallback, const char* file)
{
    const auto value = Lookup(section, key, file);
    if (!value)
        return static_cast<UINT>(fallback);
    const std::string& v = *value;
    std::size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+'))
        negative = v[i++] == '-';
    if (i >= v.size() || v[i] < '0' || v[i] > '9')
        return static_cast<UINT>(fallback);
    std::uint32_t n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
        n = n * 10u + static_cast<std::uint32_t>(v[i] - '0');  // wraps as a 32-bit value does
    // Negative numbers come back as their 32-bit pattern: "-5" gives 4294967291, which a caller
    // casts back to int.
    return negative ? 0u - n : n;
}

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* fallback, char* buffer, DWORD size,
                               const char* file)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    // A null name leaves the buffer empty; the fallback is not used here, unlike for a key that is
    // not found.
    if (!section || !key)
        return 0;
    const auto value = Lookup(section, key, file);
    const std::string text = value ? *value : std::string(fallback ? fallback : "");
    // One place is kept for the terminating zero: "abcdef" in a buffer of 4 gives "abc" and
    // returns 3. The zero is not counted in the result.
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

// A null value becomes nullopt, which removes the key; an empty string is stored as "key=".
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value, const char* file)
{
    return Write(section, key, value ? std::optional<std::string>(value) : std::nullopt, file) ? TRUE : FALSE;
}

// Reads a block of bytes stored as hex digits followed by a checksum byte. The caller's buffer is
// written only after length, digits and checksum have all passed, so a failure leaves it as it
// was.
BOOL GetPrivateProfileStructA(const char* section, const char* key, void* data, UINT size, const char* file)
{
    if (!data || size == 0 || size > kProfileMaxStructBytes)
        return FALSE;
    const auto value = Lookup(section, key, file);
    // Two digits for each byte and two for the checksum: a size of 3 needs exactly 8 digits, so a
    // block stored with another size is refused.
    if (!value || value->size() != 2 * (static_cast<std::size_t>(size) + 1))
        return FALSE;
    std::vector<std::uint8_t> bytes(size + 1);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = orbi::HexDigitValue((*value)[2 * i]), lo = orbi::HexDigitValue((*value)[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return FALSE;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    // The checksum is the low 8 bits of the sum of the data bytes; the checksum byte itself is
    // left out.
    std::uint8_t sum = 0;
    for (UINT i = 0; i < size; ++i)
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    if (sum != bytes[size])
        return FALSE;
    std::memcpy(data, bytes.data(), size);
    return TRUE;
}

BOOL WritePrivateProfileStructA(const char* section, const char* key, const void* data, UINT size, const char* file)
{
    // Null data removes the key, whatever `size` says.
    if (!data)
        return Write(section, key, std::nullopt, file) ? TRUE : FALSE;
    if (size == 0 || size > kProfileMaxStructBytes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::string text;
    text.reserve(2 * (size + 1));
    // The bytes 01 02 FF add up to 258, or 0x102, of which 02 is kept. The stored text is
    // "0102FF02", the form the reading function checks.
    std::uint8_t sum = 0;
    for (UINT i = 0; i < size; ++i) {
        text += kHex[p[i] >> 4];
        text += kHex[p[i] & 15];
        sum = static_cast<std::uint8_t>(sum + p[i]);
    }
    text += kHex[sum >> 4];
    text += kHex[sum & 15];
    return Write(section, key, text, file) ? TRUE : FALSE;
}

DWORD GetPrivateProfileSectionA(const char* section, char* buffer, DWORD size, const char* file)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    // There is room for the one zero only, and `size - 2` further down would wrap around.
    if (size == 1)
        return 0;
    std::vector<std::string> lines;
    Section(file, section, lines);
    std::size_t at = 0;
    for (const std::string& line : lines) {
        if (at + line.size() + 2 > size) {
            // Cut: what fits of this line, then the two zeros.
            const std::size_t n = size - 2 - at;
            std::memcpy(buffer + at, line.data(), n);
            buffer[size - 2] = '\0';
            buffer[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(buffer + at, line.data(), line.size());
        at += line.size();
        // Each line brings its own zero and a last one closes the list: "x=1" and "y=2" in a large
        // buffer become "x=1\0y=2\0\0", with 8 returned. The closing zero is not counted.
        buffer[at++] = '\0';
    }
    buffer[at] = '\0';
    return static_cast<DWORD>(at);
}

BOOL WritePrivateProfileSectionA(const char* section, const char* lines, const char* file)
{
    std::vector<std::string> given;
    // Walks strings laid end to end until it meets an empty one, so the block must end with two
    // zeros. Null or an empty block gives no lines, which empties the section but keeps its head
    // line.
    for (const char* p = lines; p && *p; p += std::strlen(p) + 1)
        given.emplace_back(p);
    return PutSection(file, section, given) ? TRUE : FALSE;
}
