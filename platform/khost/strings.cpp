// Counted strings and the kernel registry face.
#include <cstdlib>
#include <cstring>

#include "platform/khost/internal.h"
#include "platform/registry/registry.h"

namespace orbi::kh::detail {

// Converts between counted UTF-16 strings and UTF-8, builds and joins counted strings for drivers,
// and serves registry keys through handles. Lengths in counted strings are bytes, not characters,
// and a terminating zero is never part of Length. A key handle carries two callables, one to read
// a value and one to write it; opening a registry path creates them, and the query and set calls
// look up the handle and run them. Text crosses to UTF-8 on the way into the registry.
std::string ToUtf8(const UNICODE_STRING* s)
{
    if (!s || !s->Buffer)
        return {};
    return Utf16ToUtf8(std::u16string_view(s->Buffer, s->Length / sizeof(WCHAR)));
}

std::u16string ToUtf16(std::string_view s) { return Utf8ToUtf16(s); }

std::string Lower(std::string_view s) { return AsciiLower(s); }

// Allocates the buffer with malloc, so the caller owns it and must release it with
// RtlFreeUnicodeString. On failure the output is left untouched.
bool MakeUnicodeString(std::string_view text, UNICODE_STRING* out)
{
    std::u16string w = ToUtf16(text);
    std::size_t bytes = w.size() * sizeof(WCHAR);
    // Both byte counts must fit in 16 bits, terminator included: 32766 units need 65534 bytes and
    // pass, 32767 need 65536 and fail.
    if (bytes + sizeof(WCHAR) > 0xFFFF)
        return false;
    auto* buffer = static_cast<PWSTR>(std::malloc(bytes + sizeof(WCHAR)));
    if (!buffer)
        return false;
    std::memcpy(buffer, w.data(), bytes);
    buffer[w.size()] = 0;
    *out = UNICODE_STRING{static_cast<USHORT>(bytes), static_cast<USHORT>(bytes + sizeof(WCHAR)), buffer};
    return true;
}

namespace {

// A key handle: a registry key, or the values kept with a device interface.
struct KeyObject : HandleObject {
    KeyQuery query;
    KeySet set;
};

}  // namespace

// Wraps the two callables in a handle object; ZwClose gives the handle up.
HANDLE MakeKeyHandle(KeyQuery query, KeySet set)
{
    auto key = std::make_shared<KeyObject>();
    key->query = std::move(query);
    key->set = std::move(set);
    return MakeHandle(key);
}

}  // namespace orbi::kh::detail

using namespace orbi::kh::detail;

// --- Rtl --------------------------------------------------------------------------------------

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source)
{
    std::size_t n = 0;
    if (source)
        while (source[n])
            ++n;
    // Longer text is cut to 32766 units, 65532 bytes, so that MaximumLength with its terminator,
    // 65534, still fits in 16 bits.
    if (n * sizeof(WCHAR) > 0xFFFC)
        n = 0xFFFC / sizeof(WCHAR);
    // No copy is made: the string points at the caller's text, which must outlive it and must not
    // be passed to RtlFreeUnicodeString unless it came from malloc.
    destination->Buffer = const_cast<PWSTR>(source);
    destination->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    destination->MaximumLength = source ? static_cast<USHORT>(destination->Length + sizeof(WCHAR)) : 0;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source)
{
    if (!source)
        return STATUS_SUCCESS;
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, source);
    return RtlAppendUnicodeStringToString(destination, &s);
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, const UNICODE_STRING* source)
{
    // Added up in a wider type, since two 16-bit lengths could wrap and slip past the check.
    std::size_t total = std::size_t(destination->Length) + source->Length;
    if (total > destination->MaximumLength)
        return STATUS_BUFFER_TOO_SMALL;
    // memmove allows the source to overlap the destination, as when a string is appended to
    // itself.
    std::memmove(reinterpret_cast<char*>(destination->Buffer) + destination->Length, source->Buffer, source->Length);
    destination->Length = static_cast<USHORT>(total);
    // The terminator is a courtesy: with 4 bytes used of 10, appending 6 fills the buffer and
    // succeeds without one.
    if (total + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[total / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string)
{
    if (base == 0)
        base = 10;
    if (base != 2 && base != 8 && base != 10 && base != 16)
        return STATUS_INVALID_PARAMETER;
    // Base 2 is the longest case, 32 digits for a 32-bit value.
    char digits[33];
    int n = 0;
    // Digits come out lowest first and are reversed on copying: 26 in base 16 yields 'A', then
    // '1', and is stored as "1A" with Length 4. The loop runs at least once, so zero gives "0".
    do {
        ULONG d = value % base;
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        value /= base;
    } while (value);
    if (std::size_t(n) * sizeof(WCHAR) > string->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    for (int i = 0; i < n; ++i)
        string->Buffer[i] = static_cast<WCHAR>(digits[n - 1 - i]);
    string->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    if (string->Length + sizeof(WCHAR) <= string->MaximumLength)
        string->Buffer[n] = 0;
    return STATUS_SUCCESS;
}

void RtlInitAnsiString(PANSI_STRING destination, PCSZ source)
{
    std::size_t n = source ? std::strlen(source) : 0;
    // Capped one below the 16-bit limit so that MaximumLength, one more for the terminator, does
    // not wrap to zero.
    if (n > 0xFFFE)
        n = 0xFFFE;
    destination->Buffer = const_cast<PCHAR>(source);
    destination->Length = static_cast<USHORT>(n);
    destination->MaximumLength = source ? static_cast<USHORT>(n + 1) : 0;
}

// Reads the bytes as UTF-8. With allocateDestination the old Buffer is overwritten, not freed, and
// the new one belongs to the caller; without it the text must fit in the buffer already there.
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING destination, const ANSI_STRING* source,
                                      BOOLEAN allocateDestination)
{
    std::string_view text(source->Buffer ? source->Buffer : "", source->Buffer ? source->Length : 0);
    // Text too long for a counted string also ends up as STATUS_NO_MEMORY here.
    if (allocateDestination)
        return MakeUnicodeString(text, destination) ? STATUS_SUCCESS : STATUS_NO_MEMORY;
    std::u16string w = ToUtf16(text);
    if (w.size() * sizeof(WCHAR) > destination->MaximumLength)
        return STATUS_BUFFER_OVERFLOW;
    std::memcpy(destination->Buffer, w.data(), w.size() * sizeof(WCHAR));
    destination->Length = static_cast<USHORT>(w.size() * sizeof(WCHAR));
    if (destination->Length + sizeof(WCHAR) <= destination->MaximumLength)
        destination->Buffer[w.size()] = 0;
    return STATUS_SUCCESS;
}

// The buffer must come from malloc, as MakeUnicodeString provides. Clearing the string afterwards
// makes a second call free a null pointer, which does nothing.
void RtlFreeUnicodeString(PUNICODE_STRING string)
{
    if (!string)
        return;
    std::free(string->Buffer);
    *string = UNICODE_STRING{};
}

// --- Registry -----------------------------------------------------------------------------------

NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK, POBJECT_ATTRIBUTES attributes)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwOpenKey");
    if (!keyHandle || !attributes || !attributes->ObjectName)
        return STATUS_INVALID_PARAMETER;
    std::string path = ToUtf8(attributes->ObjectName);
    // "\Registry\Machine\<key>" or "\Registry\User\<key>".
    std::vector<std::string> parts;
    // Splits at backslashes and skips empty pieces, so leading, doubled or trailing ones do not
    // matter. The last piece ends at path.size(), and the next index then lies past it and ends
    // the loop.
    for (std::size_t i = 0; i <= path.size();) {
        std::size_t j = path.find('\\', i);
        if (j == std::string::npos)
            j = path.size();
        if (j > i)
            parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    if (parts.size() < 2 || Lower(parts[0]) != "registry")
        return STATUS_OBJECT_NAME_INVALID;
    HKEY root = nullptr;
    if (Lower(parts[1]) == "machine")
        root = HKEY_LOCAL_MACHINE;
    else if (Lower(parts[1]) == "user")
        root = HKEY_CURRENT_USER;
    else
        return STATUS_OBJECT_NAME_INVALID;
    // For "\Registry\Machine\Software\X" the first two parts choose the root and this becomes
    // "Software\X".
    std::string rest;
    for (std::size_t i = 2; i < parts.size(); ++i)
        rest += (rest.empty() ? "" : "\\") + parts[i];
    HKEY h = nullptr;
    // The key is opened just to learn whether it exists, and any failure is reported as not found.
    // The handle made below keeps the full path, and each later query or set goes by that path.
    if (RegOpenKeyEx(root, rest.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    RegCloseKey(h);
    *keyHandle = MakeKeyHandle(
        [path](const std::string& name, DWORD* t, std::vector<BYTE>* d) {
            return orbi::reg::KernelQueryValue(path, name, t, d);
        },
        [path](const std::string& name, DWORD t, const void* d, std::size_t n) {
            return orbi::reg::KernelSetValue(path, name, t, d, n);
        });
    return STATUS_SUCCESS;
}

namespace {
std::shared_ptr<KeyObject> KeyFor(HANDLE h) { return orbi::HandleAs<KeyObject>(h); }
}  // namespace

NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                         PVOID information, ULONG length, PULONG resultLength)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwQueryValueKey");
    auto k = KeyFor(key);
    if (!k)
        return STATUS_INVALID_HANDLE;
    if (infoClass != KeyValuePartialInformation || !resultLength)
        return STATUS_INVALID_PARAMETER;
    DWORD type = 0;
    std::vector<BYTE> data;
    NTSTATUS st = k->query(ToUtf8(valueName), &type, &data);
    // Whatever went wrong in the query, the driver sees "not found".
    if (!NT_SUCCESS(st))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    constexpr ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    // The full size is handed back before the length is checked, so a caller may pass a length of
    // 0 to learn how much to allocate.
    ULONG needed = header + static_cast<ULONG>(data.size());
    *resultLength = needed;
    if (length < header || !information)
        return STATUS_BUFFER_TOO_SMALL;
    auto* info = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(information);
    info->TitleIndex = 0;
    info->Type = type;
    info->DataLength = static_cast<ULONG>(data.size());
    // Cannot wrap, since a length below the header was refused above. A 4-byte value with a
    // 12-byte header and a length of 14 leaves room for 2: two bytes are copied, DataLength still
    // says 4, and the result is STATUS_BUFFER_OVERFLOW.
    ULONG room = length - header;
    std::memcpy(info->Data, data.data(), std::min<std::size_t>(room, data.size()));
    return room < data.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE key, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data, ULONG dataSize)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwSetValueKey");
    auto k = KeyFor(key);
    if (!k)
        return STATUS_INVALID_HANDLE;
    // A null pointer is accepted for an empty value, but not together with a size.
    if (!data && dataSize)
        return STATUS_INVALID_PARAMETER;
    return k->set(ToUtf8(valueName), type, data, dataSize);
}

NTSTATUS ZwClose(HANDLE handle) { return CloseHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE; }
