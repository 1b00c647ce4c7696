/*
 * Reduces whole lines and formatted text to AppendRaw, the one call a derived output must supply;
 * formatted text first passes through the fixed buffer that FormatBounded fills.
 */
#include "host/core/diag/diag_output.h"

#include <cstdio>

namespace orbi::host::diag {

std::size_t FormatBounded(char* buffer, std::size_t size, const char* format, va_list args)
{
    if (size == 0)
        return 0;
    const int wanted = std::vsnprintf(buffer, size, format, args);
    if (wanted < 0) {
        buffer[0] = '\0';
        return 0;
    }
    std::size_t length = static_cast<std::size_t>(wanted);
    if (length < size)
        return length;
    // Cut: drop a UTF-8 sequence the end split.
    length = size - 1;
    // Steps back over continuation bytes to the last lead byte. With size 4 and the bytes 61 E2 82
    // AC, length is 3 and start stops at 2; the lead E2 needs three bytes but two are there, so
    // length becomes 1.
    std::size_t start = length;
    while (start > 0 && (static_cast<unsigned char>(buffer[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start > 0) {
        const unsigned char lead = static_cast<unsigned char>(buffer[start - 1]);
        const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (need > 1 && length - (start - 1) < need)
            length = start - 1;
    }
    buffer[length] = '\0';
    return length;
}

void CDiagnosticsOutput::AppendLine(std::string_view text)
{
    AppendRaw("\r\n");
    AppendRaw(text);
}

void CDiagnosticsOutput::AppendFormatted(const char* format, ...)
{
    char line[kFormatBytes];
    va_list args;
    va_start(args, format);
    const std::size_t length = FormatBounded(line, sizeof line, format, args);
    va_end(args);
    AppendLine(std::string_view(line, length));
}

}  // namespace orbi::host::diag
