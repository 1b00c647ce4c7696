/*
 * Answers the result list's requests for one cell's text or icon. CRecordFormatterSet::FormatItem
 * picks a formatter by the record's kind, and that formatter fills the caller's buffer and image
 * index as the request's mask asks. Records have no virtual functions, so the kind alone tells
 * which struct lies behind the reference, and the formatters cast on the strength of it. File
 * kinds share FormatFile, which takes the type text and icon from the formatter. Size and date
 * texts are built in buffers inside the formatter and then copied out.
 */
#include "host/database/result_columns.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale.h>

#include "host/database/loader_logic.h"

namespace orbi::db {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochFileTime = 116444736000000000ull;

// The cast is unchecked, so it may be used only on records whose kind is one of the file types.
const SoundseekFileRecord& AsFile(const SoundseekRecord& record)
{
    return static_cast<const SoundseekFileRecord&>(record);
}

// The root and the component nodes: their short name and one icon.
class ShortNameFormatter : public CRecordFormatter {
public:
    explicit ShortNameFormatter(int image) : m_image(image) {}
    void FormatItem(const SoundseekRecord& record, ListDisplayInfo& info, int) override
    {
        // The mask is tested first because ValidColumn writes to the text buffer when the column
        // is bad. For columns 1 to 3 nothing is written, so the caller's buffer keeps what it
        // held.
        if (WantsText(info) && ValidColumn(info) && info.subItem == 0)
            Put(info, record.item.name);
        if (WantsImage(info))
            PutImage(info, m_image);
    }

private:
    int m_image;
};

class FolderFormatter : public CRecordFormatter {
public:
    void FormatItem(const SoundseekRecord& record, ListDisplayInfo& info, int) override
    {
        if (WantsText(info) && ValidColumn(info) && info.subItem == 0)
            Put(info, static_cast<const SoundseekFolderRecord&>(record).Name());
        if (!WantsImage(info))
            return;
        // The icon follows the sub-kind, as drives and components are folder records too. An
        // unlisted sub-kind leaves info.image as the caller set it.
        switch (record.subKind) {
        case kKindFolder: PutImage(info, 5); break;
        case kSubKindFixedDrive: PutImage(info, 1); break;
        case kSubKindComponent: PutImage(info, 4); break;
        case kSubKindOtherDrive: PutImage(info, 2); break;
        default: break;
        }
    }
};

class FileFormatter : public CRecordFormatter {
public:
    FileFormatter(const char* type, int image) : m_type(type), m_image(image) {}
    void FormatItem(const SoundseekRecord& record, ListDisplayInfo& info, int nameMode) override
    {
        FormatFile(record, info, nameMode, m_type, m_image);
    }

private:
    // Kept as a plain pointer, so the text must outlive the formatter; the constructor calls below
    // pass string literals.
    const char* m_type;
    int m_image;
};

class OrbFormatter : public CRecordFormatter {
public:
    void FormatItem(const SoundseekRecord& record, ListDisplayInfo& info, int nameMode) override
    {
        const char* type = "Orb File ?.?-Unsupported";
        switch (record.subKind) {
        case 31: type = "Orb File 1.0"; break;
        case 32: type = "Orb File 2.0"; break;
        case 33: type = "Orb File 3.0-Unsupported"; break;
        default: break;
        }
        // Icon 7 is for an Orb file without instruments, 8 for a collapsed one and 9 for an
        // expanded one. The expanded flag counts only when there are children.
        const int image = !record.hasChildren ? 7 : record.expanded ? 9 : 8;
        FormatFile(record, info, nameMode, type, image);
    }
};

class InstrumentFormatter : public CRecordFormatter {
public:
    void FormatItem(const SoundseekRecord& record, ListDisplayInfo& info, int) override
    {
        if (WantsText(info) && ValidColumn(info)) {
            // Columns 1 and 3 are left unwritten, since an instrument record carries no size or
            // date of its own.
            if (info.subItem == 0)
                Put(info, static_cast<const SoundseekInstrumentRecord&>(record).name);
            else if (info.subItem == 2)
                Put(info, "Instrument");
        }
        if (WantsImage(info))
            PutImage(info, 13);
    }
};

class OtherFormatter : public CRecordFormatter {
public:
    void FormatItem(const SoundseekRecord&, ListDisplayInfo& info, int) override
    {
        // The image is not touched here, even when the request asks for one.
        if (WantsText(info) && ValidColumn(info)) {
            if (info.subItem == 0)
                Put(info, "????");
            else if (info.subItem == 2)
                Put(info, "Unknown File Type");
        }
    }
};

// These values index m_formatters, so a new slot needs a larger array and its own line in the
// constructor; FormatItem uses the chosen entry without a null check.
enum Slot { kRoot, kFolder, kArt, kOrb, kCrv, kPerf, kWave, kInstrument, kNode, kOther, kOldPerf };

}  // namespace

const char* CRecordFormatter::FormatSize(std::uint32_t size)
{
    // Division is by 1000 and drops the rest: 2560999 gives "2560KB", and 0 to 999 give "1KB". The
    // result points into m_size and is overwritten by the next call.
    if (size >= 1000)
        std::snprintf(m_size, sizeof m_size, "%uKB", static_cast<unsigned>(size / 1000));
    else
        std::snprintf(m_size, sizeof m_size, "1KB");
    return m_size;
}

const char* CRecordFormatter::FormatDate(const FILETIME& time)
{
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // Both sides are reduced to whole seconds and subtracted as signed numbers, so a time before
    // 1970 turns negative instead of wrapping. A tick count of 116444736010000000 gives
    // 11644473601 - 11644473600 = 1 second.
    const std::int64_t seconds =
        (static_cast<std::int64_t>(ticks / 10000000ull) - static_cast<std::int64_t>(kUnixEpochFileTime / 10000000ull));
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    m_date[0] = '\0';
    if (!::localtime_r(&t, &local))
        return m_date;
    // Created once and kept for the life of the process. It holds the AM/PM text steady whatever
    // locale the program has set.
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // A return of 0 leaves the buffer's contents unspecified, so it is reset to an empty string.
    if (::strftime_l(m_date, sizeof m_date, "%m/%d/%y %I:%M %p", &local, c) == 0)
        m_date[0] = '\0';
    return m_date;
}

void CRecordFormatter::Put(ListDisplayInfo& info, std::string_view text)
{
    // This also guards the subtraction below: a textMax of 0 would become -1 and then a huge
    // size_t. A textMax of 1 leaves room for the terminator alone.
    if (!info.text || info.textMax <= 0)
        return;
    const std::string_view cut = CutUtf8(text, static_cast<std::size_t>(info.textMax - 1));
    std::memcpy(info.text, cut.data(), cut.size());
    info.text[cut.size()] = '\0';
}

void CRecordFormatter::PutImage(ListDisplayInfo& info, int offset) const
{
    // With a base of 100, a collapsed Orb file with instruments gets 100 + 8 = 108.
    info.image = m_imageBase + offset;
}

bool CRecordFormatter::ValidColumn(ListDisplayInfo& info)
{
    if (info.subItem >= 0 && info.subItem <= 3)
        return true;
    Put(info, "Invalid Column");
    return false;
}

void CRecordFormatter::FormatFile(const SoundseekRecord& record, ListDisplayInfo& info, int nameMode,
                                  std::string_view type, int image)
{
    if (WantsText(info) && ValidColumn(info)) {
        const SoundseekFileRecord& file = AsFile(record);
        switch (info.subItem) {
        // A name mode other than these two leaves the text unwritten.
        case 0:
            if (nameMode == kNameModeName)
                Put(info, file.fileName);
            else if (nameMode == kNameModePath)
                Put(info, file.path);
            break;
        // The record keeps the low 32 bits in a signed field, so the cast brings large files back:
        // -1294967296 becomes 3000000000 and shows as "3000000KB".
        case 1: Put(info, FormatSize(static_cast<std::uint32_t>(file.size))); break;
        case 2: Put(info, type); break;
        case 3: Put(info, FormatDate(file.fileTime)); break;
        default: break;
        }
    }
    if (WantsImage(info))
        PutImage(info, image);
}

CRecordFormatterSet::CRecordFormatterSet()
{
    m_formatters[kRoot] = std::make_unique<ShortNameFormatter>(0);
    m_formatters[kFolder] = std::make_unique<FolderFormatter>();
    m_formatters[kArt] = std::make_unique<FileFormatter>("Articulation File", 11);
    m_formatters[kOrb] = std::make_unique<OrbFormatter>();
    m_formatters[kCrv] = std::make_unique<FileFormatter>("Corvane File", 12);
    m_formatters[kPerf] = std::make_unique<FileFormatter>("Performance File", 10);
    m_formatters[kWave] = std::make_unique<FileFormatter>("Wave File", 14);
    m_formatters[kInstrument] = std::make_unique<InstrumentFormatter>();
    m_formatters[kNode] = std::make_unique<ShortNameFormatter>(4);
    m_formatters[kOther] = std::make_unique<OtherFormatter>();
    m_formatters[kOldPerf] = std::make_unique<FileFormatter>("Performance File", 10);
}

CRecordFormatterSet::~CRecordFormatterSet() = default;

void CRecordFormatterSet::FormatItem(const SoundseekRecord* record, ListDisplayInfo* info, int nameMode)
{
    if (!record || !info)
        return;
    Slot slot = kOther;
    switch (record->kind) {
    case kTypeArticulation: slot = kArt; break;
    case kTypeOrb: slot = kOrb; break;
    case kTypeCrv: slot = kCrv; break;
    case kTypePerformance: slot = kPerf; break;
    case kTypeOldPerformance: slot = kOldPerf; break;
    case kTypeWave: slot = kWave; break;
    case kKindInstrument: slot = kInstrument; break;
    case kKindFolder: slot = kFolder; break;
    case kKindCdDrive: slot = kNode; break;
    case kKindRoot: slot = kRoot; break;
    default: break;
    }
    m_formatters[slot]->FormatItem(*record, *info, nameMode);
}

void CRecordFormatterSet::SetImageBase(int base)
{
    // Each formatter holds its own copy of the base, so all of them must be told.
    for (auto& formatter : m_formatters)
        formatter->SetImageBase(base);
}

}  // namespace orbi::db
