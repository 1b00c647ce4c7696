// Where the diagnostics report writes: a text that grows line by line. The diagnostics page
// writes into its text box; CDiagnosticsText keeps the text in memory.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace orbi::host::diag {

class CDiagnosticsOutput {
public:
    // The buffer one formatted line is made in, terminator included.
    static constexpr std::size_t kFormatBytes = 2048;

    virtual ~CDiagnosticsOutput() = default;
    // The text alone, as it is (never used as a format).
    virtual void AppendRaw(std::string_view text) = 0;
    // A line break (CR LF), then the text.
    void AppendLine(std::string_view text);
    // The formatted line, made in a buffer of kFormatBytes; a longer line is cut at the
    // buffer's end (at a whole UTF-8 character), never written past it.
    void AppendFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Where the report lets the screen catch up (after the device lists).
    virtual void Flush() {}
};

// Formats into `buffer` of `size` bytes (size > 0): the text, cut to what fits with its
// terminator and never in the middle of a UTF-8 character. Returns the text's length.
std::size_t FormatBounded(char* buffer, std::size_t size, const char* format, va_list args);

// The report kept as text.
class CDiagnosticsText : public CDiagnosticsOutput {
public:
    void AppendRaw(std::string_view text) override { m_text.append(text); }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

}  // namespace orbi::host::diag
