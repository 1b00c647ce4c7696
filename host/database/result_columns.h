// The result list's column texts and row icons: one formatter per record kind answers the
// list's display-information requests (columns 0 name or path, 1 size, 2 type, 3 date).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "host/database/records.h"

namespace orbi::db {

// What the list asks for one cell (a display-information request).
inline constexpr unsigned kListItemText = 0x1;
inline constexpr unsigned kListItemImage = 0x2;
struct ListDisplayInfo {
    unsigned mask = 0;
    int subItem = 0;
    char* text = nullptr;
    int textMax = 0;  // bytes of `text`, terminator included
    int image = -1;
};

// Folder sub-kinds.
inline constexpr std::int32_t kSubKindFixedDrive = 5000;
inline constexpr std::int32_t kSubKindComponent = 5001;
inline constexpr std::int32_t kSubKindOtherDrive = 5003;

// Name modes.
inline constexpr int kNameModeName = 0;
inline constexpr int kNameModePath = 1;

class CRecordFormatter {
public:
    virtual ~CRecordFormatter() = default;
    virtual void FormatItem(const SoundseekRecord& record, ListDisplayInfo& info, int nameMode) = 0;

    // "%uKB" of size / 1000, "1KB" below 1000; the size is unsigned 32 bits.
    const char* FormatSize(std::uint32_t size);
    // Local time as "%m/%d/%y %I:%M %p" in the C locale.
    const char* FormatDate(const FILETIME& time);
    void SetImageBase(int base) { m_imageBase = base; }
    int ImageBase() const { return m_imageBase; }

protected:
    static bool WantsText(const ListDisplayInfo& info) { return (info.mask & kListItemText) != 0; }
    static bool WantsImage(const ListDisplayInfo& info) { return (info.mask & kListItemImage) != 0; }
    // Copies the text, cut to the buffer on a character boundary.
    static void Put(ListDisplayInfo& info, std::string_view text);
    void PutImage(ListDisplayInfo& info, int offset) const;
    // "Invalid Column" for a column outside 0-3; false then.
    static bool ValidColumn(ListDisplayInfo& info);
    // The four columns of a file row: name or path, size, `type`, date; icon `image`.
    void FormatFile(const SoundseekRecord& record, ListDisplayInfo& info, int nameMode, std::string_view type,
                    int image);

    char m_size[20]{};
    char m_date[32]{};
    int m_imageBase = 0;
};

class CRecordFormatterSet {
public:
    CRecordFormatterSet();
    ~CRecordFormatterSet();
    CRecordFormatterSet(const CRecordFormatterSet&) = delete;
    CRecordFormatterSet& operator=(const CRecordFormatterSet&) = delete;

    // Nothing for a null record or request.
    void FormatItem(const SoundseekRecord* record, ListDisplayInfo* info, int nameMode);
    void SetImageBase(int base);

private:
    // Root, folder, articulation, Orb, crv, performance, wave, instrument, component node,
    // other kinds, old performance.
    std::array<std::unique_ptr<CRecordFormatter>, 11> m_formatters;
};

}  // namespace orbi::db
