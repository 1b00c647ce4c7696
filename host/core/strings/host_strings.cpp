/*
 * Keeps the program's message texts in one list and serves them by id, plain or filled in with
 * printf arguments. The list is written out in source order, and a lookup table is filled from it
 * on the first request. Plain lookups read that table, and formatted ones fetch their pattern
 * through the same lookup before expanding it. Both list and table are function-local statics, so
 * no start-up call is needed and the references handed out refer to objects that last until static
 * destruction at exit.
 */
#include "host/core/strings/host_strings.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace orbi::host {

namespace {

// One entry per text. Each window area adds its texts in its own file below.
const std::vector<HostStringEntry>& Entries()
{
    // The .inc files are pasted inside this initializer, so they may hold only comma-separated
    // {id, text} entries, not statements or declarations. Neighbouring literals without a comma
    // between them join into one text; a stray comma inside a text breaks the entry.
    static const std::vector<HostStringEntry> entries{
        {IDS_FILE_NOT_VALID,
         "The OrbiStudio does not recognize this as a valid file format.  Please verify that the file has not been "
         "corrupted."},
        {IDS_FILE_TOO_OLD,
         "This OrbiStudio file has been built with an older version of the OrbiStudio Instrument Editor.  Please "
         "rebuild this instrument with the latest version."},
        {IDS_FILE_NOT_FOUND, "OrbiStudio is unable to find this OrbiStudio file on your hard drive(s)."},
        {IDS_NO_MEMORY_FOR_INSTRUMENT,
         "There is not enough memory available in your system to load this OrbiStudio instrument. You may be able to "
         "free up the necessary memory by unloading unwanted instruments."},
        {IDS_FILE_PROBLEM, "There was a problem with the OrbiStudio file."},
        {IDS_HW_NOT_RESPONDING,
         "The audio hardware is not responding. Please verify that audio in your system is working. If the audio is "
         "working properly, please refer to user manual to verify that your audio hardware is Orbi-compatible."},
        {IDS_HW_NOT_ENABLED,
         "Your system has not been properly enabled. Please try reinstalling the OrbiStudio application."},
        {IDS_HW_FILE_MISSING, "A file is missing or corrupted. Please try reinstalling the OrbiStudio application."},
        {IDS_HW_IN_USE_RESET,
         "The configuration you have chosen requires that the audio hardware to be reset. However, another "
         "application is currently using the hardware. Please close all external applications if you wish to set "
         "output configuration."},
        {IDS_HW_CORRUPTED, "Your system has been corrupted please re-install OrbiStudio."},
        {IDS_HW_NO_CARD,
         "Your system does not have a Orbi-compatible audio card. Please check our web page for the latest list of "
         "compatible hardware, or contact VELMOR's technical support."},
        {IDS_ENGINE_SERVER_NOT_RUNNING,
         "The engine server Msgpump32 is not running, so OrbiStudio has no engine. Start it (tools/run-system, "
         "\"systemctl --user start Msgpump32\" or \"Msgpump32\" in a terminal), then start OrbiStudio again."},
        {IDS_LOAD_SERVER_NOT_RUNNING,
         "The engine server Msgpump32 is not running, so OrbiStudio cannot load this file now. Start it "
         "(tools/run-system, \"systemctl --user start Msgpump32\" or \"Msgpump32\" in a terminal): OrbiStudio "
         "finds it by itself, then load the file again."},
        {IDS_SYNTH_NOT_LOADED,
         "The low-level synthesizer did not properly load. Please try reinstalling the OrbiStudio software. "},
        {IDS_DRIVERS_NOT_INITIALIZED,
         "The Kestrel drivers have not successfully initialized. Please try reinstalling the OrbiStudio software."},
        {IDS_UNKNOWN_ERROR, "Unknown error"},
        {IDS_LEGACY_RIVERLINK,
         "Your system has an older version of Riverlink that must be disabled for OrbiStudio to work properly. We "
         "will now disable your older version of Riverlink and reboot your system now."},
        {IDS_CAPTURE_NOT_INITIALIZED,
         "The system has not been properly initialized.  Unable to start capture feature.  Please make sure the "
         "system is properly configured."},
        {IDS_DOWNLOAD_FAILED_VERIFY, "The instrument failed verification."},
        {IDS_SAMPLER_IN_USE,
         "The sampler is in use by another application. Please close all audio applications before reconfiguring "
         "your OrbiStudio.\r\n"},
        {IDS_DOWNLOAD_NO_MEMORY, "Unable to allocate the memory required to download the instrument."},
        {IDS_FILE_TOO_NEW,
         "This orb file has been built with a newer version of the OrbiStudio Instrument Editor.  Your version of "
         "OrbiStudio/OrbiSampler does not support this newer file version. Please check with VELMOR for the latest "
         "information on compatible software."},
        {IDS_LINK_OPEN_FAILED, "Unable to find specified path."},
        {IDS_APP_CAPTION, "OrbiStudio"},
        {IDS_ERROR_CODE, "Error Code %x: %s"},
        {IDS_WARNING_CODE, "Warning Code %x: %s"},
        {IDS_LOAD_PROGRESS, "(%d of %d) %s "},
        {IDS_LOAD_CANCELING, "Canceling download, please wait..."},
// Each window area keeps its texts in a file of its own.
#include "host/core/strings/texts_app.inc"
#include "host/core/strings/texts_perf.inc"
#include "host/core/strings/texts_doc.inc"
#include "host/core/strings/texts_comp.inc"
#include "host/core/strings/texts_ports.inc"
#include "host/core/strings/texts_midimix.inc"
#include "host/core/strings/texts_pages.inc"
#include "host/core/strings/texts_dsp.inc"
#include "host/core/strings/texts_settings.inc"
#include "host/core/strings/texts_diag.inc"
#include "host/core/strings/texts_firstrun.inc"
#include "host/core/strings/texts_upgrade.inc"
#include "host/core/strings/texts_dbmgr.inc"
    };
    return entries;
}

const orbi::StringTable& BuildTable()
{
    // The lambda runs once, when control first gets here. C++ makes other threads arriving
    // meanwhile wait for it, so none sees a half-filled table.
    static const orbi::StringTable table = [] {
        orbi::StringTable t;
        // Source order decides which text wins: the entries written directly in the list come
        // before those of the .inc files. If a later .inc repeated id 13, Has(13) would already be
        // true and its text would be skipped without any message.
        for (const HostStringEntry& e : Entries())
            if (!t.Has(e.first))
                t.Add(e.first, e.second);
        return t;
    }();
    return table;
}

}  // namespace

// Gives the raw list rather than the table, so a caller can find repeated ids that a lookup by id
// cannot show.
const std::vector<HostStringEntry>& HostStringEntries()
{
    return Entries();
}

const orbi::StringTable& HostStrings()
{
    return BuildTable();
}

const std::string& HostString(UINT id)
{
    return HostStrings().Get(id);
}

// Expands in two passes: one to measure, one to write. The pattern is looked up at run time, so
// the compiler cannot check the arguments; their types and order must match the text's
// conversions, and %s needs a C string, not a std::string.
std::string FormatHostString(UINT id, ...)
{
    const std::string& format = HostString(id);
    va_list args;
    va_start(args, id);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy, taken before the
    // first vsnprintf.
    va_copy(again, args);
    // With a null buffer of size 0 this only returns the length, without the terminator. "(%d of
    // %d) %s " with 2, 5 and "Bass" gives 14.
    const int size = std::vsnprintf(nullptr, 0, format.c_str(), args);
    va_end(args);
    std::string out;
    // An empty pattern gives 0 and an encoding error a negative value; both leave the result
    // empty, and the negative never reaches the cast to size_t.
    if (size > 0) {
        // vsnprintf also writes a terminating zero, so a length of 14 needs 15 bytes; with 14 the
        // last character would be cut off.
        out.resize(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(out.data(), out.size(), format.c_str(), again);
        // Drops the terminator again, which would otherwise count as part of the string.
        out.resize(static_cast<std::size_t>(size));
    }
    // Stands outside the if because a va_copy must be ended even when nothing was written.
    va_end(again);
    return out;
}

}  // namespace orbi::host
