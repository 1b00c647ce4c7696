/*
 * Provides a small set of Win32-style calls on a POSIX system: last error, MulDiv and closable
 * handles, along with helpers for GUIDs, message prompts, string tables and UTF-8/UTF-16 text.
 * MakeHandle files a shared object in a process-wide locked table, HandleTarget hands out a share
 * of it, and CloseHandle drops the table's share. Prompts go to a replaceable handler, or to
 * stderr with the default answer when none is set. The handle table and the prompt handler each
 * have their own mutex, while the last error is kept per thread.
 */
#include "platform/base/base.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <random>
#include <sys/random.h>

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }

// Rounds to nearest with halves away from zero, by adding half the divisor to the magnitude before
// dividing and restoring the sign afterwards. MulDiv(-7, 1, 2) takes (7 + 1) / 2 = 4 and returns
// -4. A zero denominator and a result outside int both give -1, which is also a possible ordinary
// result.
int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0)
        return -1;
    const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    const std::int64_t d = denominator;
    const std::int64_t magnitude = ((product < 0 ? -product : product) + (d < 0 ? -d : d) / 2) / (d < 0 ? -d : d);
    const std::int64_t result = (product < 0) != (d < 0) ? -magnitude : magnitude;
    if (result > INT32_MAX || result < INT32_MIN)
        return -1;
    return static_cast<int>(result);
}
void SetLastError(DWORD error) { t_lastError = error; }

namespace {

struct HandleTable {
    std::mutex mutex;
    // Values start above zero, so a null handle stays free to mean failure. They only count
    // upwards and closed ones are not reissued, so a stale handle finds nothing instead of a newer
    // object.
    std::uintptr_t next = 0x10;
    std::unordered_map<std::uintptr_t, std::shared_ptr<orbi::HandleObject>> objects;
};

HandleTable& Handles()
{
    static HandleTable* table = new HandleTable;  // outlives static destructors that close handles
    return *table;
}

}  // namespace

BOOL CloseHandle(HANDLE handle)
{
    std::shared_ptr<orbi::HandleObject> object;  // released outside the table's lock
    {
        HandleTable& t = Handles();
        std::lock_guard lock(t.mutex);
        auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == t.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // The object's destructor may close other handles. Running it under this non-recursive
        // mutex would deadlock, so the pointer is moved out first and released on return.
        object = std::move(it->second);
        t.objects.erase(it);
    }
    return TRUE;
}

namespace orbi {

// Each call adds a new entry, so an object registered twice has two handles and stays alive until
// both are closed.
HANDLE MakeHandle(std::shared_ptr<HandleObject> object)
{
    if (!object)
        return nullptr;
    HandleTable& t = Handles();
    std::lock_guard lock(t.mutex);
    std::uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// The returned share is taken under the lock, so the object stays usable even if another thread
// closes the handle meanwhile. An unknown handle gives null and leaves the last error as it was.
std::shared_ptr<HandleObject> HandleTarget(HANDLE handle)
{
    HandleTable& t = Handles();
    std::lock_guard lock(t.mutex);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

}  // namespace orbi

// Comparing raw memory is valid only while GUID has no padding between its fields.
bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

namespace orbi {

// --- GUID ------------------------------------------------------------------

GUID GuidCreate()
{
    std::uint8_t bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked, so the loop continues from where the last
        // call stopped.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) {
            // No kernel entropy: fall back to the library's generator.
            std::random_device rd;
            for (auto& b : bytes)
                b = static_cast<std::uint8_t>(rd());
            got = sizeof bytes;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    GUID g = GuidFromBytes(bytes);
    // Only the top four bits change: 0xABCD becomes 0x4BCD.
    g.Data3 = static_cast<std::uint16_t>((g.Data3 & 0x0FFF) | 0x4000);  // version 4
    g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
    return g;
}

std::string GuidToString(const GUID& g)
{
    // The text takes 38 characters with braces and dashes, plus the terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

std::optional<GUID> GuidFromString(std::string_view text)
{
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36)
        return std::nullopt;
    // 36 characters less the four dashes leave exactly 32 digits, so the array cannot overflow.
    std::uint8_t nibbles[32];
    int n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
            continue;
        }
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return std::nullopt;
        nibbles[n++] = static_cast<std::uint8_t>(v);
    }
    // The dashes are already gone, so offsets count hex digits: Data4[1] comes from digits 18 and
    // 19.
    auto hex = [&](int from, int count) {
        std::uint32_t v = 0;
        for (int i = 0; i < count; ++i)
            v = (v << 4) | nibbles[from + i];
        return v;
    };
    GUID g{};
    g.Data1 = hex(0, 8);
    g.Data2 = static_cast<std::uint16_t>(hex(8, 4));
    g.Data3 = static_cast<std::uint16_t>(hex(12, 4));
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<std::uint8_t>(hex(16 + 2 * i, 2));
    return g;
}

// The first three fields are written low byte first whatever the host's byte order, so Data1
// 0x11223344 becomes 44 33 22 11. GuidFromBytes must mirror this layout.
void GuidToBytes(const GUID& g, std::uint8_t out[16])
{
    out[0] = static_cast<std::uint8_t>(g.Data1);
    out[1] = static_cast<std::uint8_t>(g.Data1 >> 8);
    out[2] = static_cast<std::uint8_t>(g.Data1 >> 16);
    out[3] = static_cast<std::uint8_t>(g.Data1 >> 24);
    out[4] = static_cast<std::uint8_t>(g.Data2);
    out[5] = static_cast<std::uint8_t>(g.Data2 >> 8);
    out[6] = static_cast<std::uint8_t>(g.Data3);
    out[7] = static_cast<std::uint8_t>(g.Data3 >> 8);
    std::memcpy(out + 8, g.Data4, 8);
}

GUID GuidFromBytes(const std::uint8_t in[16])
{
    GUID g{};
    g.Data1 = std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 |
              std::uint32_t(in[3]) << 24;
    g.Data2 = static_cast<std::uint16_t>(in[4] | in[5] << 8);
    g.Data3 = static_cast<std::uint16_t>(in[6] | in[7] << 8);
    std::memcpy(g.Data4, in + 8, 8);
    return g;
}

// --- Prompts ---------------------------------------------------------------

int PromptDefaultAnswer(UINT style)
{
    // Rows follow the MB_ type value and columns the default button. Boxes with fewer than three
    // buttons repeat their last one, so MB_YESNO with the third button as default still answers
    // IDNO.
    static constexpr int kButtons[6][3] = {
        {IDOK, IDOK, IDOK},              // MB_OK
        {IDOK, IDCANCEL, IDCANCEL},      // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},    // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},         // MB_YESNOCANCEL
        {IDYES, IDNO, IDNO},             // MB_YESNO
        {IDRETRY, IDCANCEL, IDCANCEL},   // MB_RETRYCANCEL
    };
    UINT type = style & MB_TYPEMASK;
    if (type > 5)
        type = 0;
    UINT def = (style & MB_DEFMASK) >> 8;
    if (def > 2)
        def = 0;
    return kButtons[type][def];
}

// The default-button bits play no part here. A plain OK box and unknown types answer IDOK.
int PromptEscapeAnswer(UINT style)
{
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDOK;
    }
}

namespace {

std::mutex g_promptMutex;
PromptHandler g_promptHandler;

int LogPrompt(const PromptRequest& r)
{
    int answer = PromptDefaultAnswer(r.style);
    std::fprintf(stderr, "[%s] %s (answer %d)\n", r.caption.c_str(), r.text.c_str(), answer);
    return answer;
}

}  // namespace

// Returns the previous handler so that a caller can put it back. An empty handler brings back
// LogPrompt.
PromptHandler SetPromptHandler(PromptHandler handler)
{
    std::lock_guard lock(g_promptMutex);
    PromptHandler old = std::move(g_promptHandler);
    g_promptHandler = std::move(handler);
    return old;
}

int UserPrompt(std::string_view text, std::string_view caption, UINT style)
{
    PromptRequest request{std::string(text), std::string(caption), style};
    PromptHandler handler;
    {
        // The handler is copied and then called without the lock, so it may itself prompt or
        // install another handler. One that has just been replaced can therefore still be running.
        std::lock_guard lock(g_promptMutex);
        handler = g_promptHandler;
    }
    return handler ? handler(request) : LogPrompt(request);
}

// --- String tables ------------------------------------------------------------

const std::string& StringTable::Get(UINT id) const
{
    // A missing id needs an object that outlives the call, since a reference is returned.
    static const std::string empty;
    auto it = m_texts.find(id);
    return it == m_texts.end() ? empty : it->second;
}

// Returns the bytes copied without the terminator, after any cut: "Hello" with size 4 stores "Hel"
// and returns 3.
int StringTable::Load(UINT id, char* buffer, int size) const
{
    if (!buffer || size <= 0)
        return 0;
    auto it = m_texts.find(id);
    if (it == m_texts.end()) {
        buffer[0] = '\0';
        return 0;
    }
    std::size_t n = std::min<std::size_t>(it->second.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, it->second.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// --- Text ------------------------------------------------------------------

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner becomes the replacement character.
            c = 0xFFFD;
        }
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
    return out;
}

std::u16string Utf8ToUtf16(std::string_view s)
{
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // These defaults cover bytes that start no complete sequence. Stepping one byte guarantees
        // progress, so a text ending in E2 82 yields two replacement characters.
        char32_t c = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b >> 5) == 6 && i + 1 < s.size()) {
            c = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
            len = 2;
        } else if ((b >> 4) == 14 && i + 2 < s.size()) {
            c = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            len = 3;
        } else if ((b >> 3) == 30 && i + 3 < s.size()) {
            c = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            len = 4;
        }
        i += len;
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // Reverses the pairing in Utf16ToUtf8: 0x1F600 leaves 0xF600, which splits into D83D
            // and DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            // Four-byte sequences can encode values above 0x10FFFF, which UTF-16 cannot hold.
            out += static_cast<char16_t>(c > 0xFFFF ? 0xFFFD : c);
        }
    }
    return out;
}

}  // namespace orbi
