// Appends whole lines to the change log, as the reader's hand-over expects: under an
// exclusive flock, to the file that still carries the log's name, never half a line.
#pragma once

#include <string>
#include <string_view>

namespace orbi::filespy {

enum class AppendResult {
    Written,
    Busy,    // the lock stayed taken (a reader holds it); nothing written
    Failed,  // the file could not be opened or written; nothing written
};

// `text` holds whole lines. A file that does not end with a newline (a writer that died
// mid-line) gets one first; a failed write is cut back to where it began. The lock is
// waited for at most `lockWaitMs`. `error` receives errno on failure.
AppendResult AppendWholeLines(const std::string& path, std::string_view text, int lockWaitMs = 1000,
                              int* error = nullptr);

}  // namespace orbi::filespy
