// CArticulationSheet: "Case properties", the eight pages of the current case's articulation.
// It reaches the region view only through IRegionNoticeSink (the selections and 0x800C after
// every Apply); the dimension grid calls LoadCase, the region view RefreshPages.
#pragma once

#include <QTabWidget>
#include <array>

#include "editor/models/art_sheet_model.h"

namespace orbiedit {

class CArtPage;

// What the pages need of the application and the main window: the "General" NoQWarning
// setting, the `r` switch, and the commands a page sends the main window.
class IArtSheetHost {
public:
    virtual ~IArtSheetHost() = default;
    virtual bool NoQWarning() const = 0;
    virtual void SetNoQWarning(bool on) = 0;
    virtual bool FineStartOffset() const = 0;
    virtual void SendCommand(int command) = 0;
};

class CArticulationSheet : public QTabWidget {
    Q_OBJECT
public:
    // An active page outside 0-7 becomes 0 (the region view's EditTab setting).
    // `host` is taken before the pages are made (they ask it what to show).
    CArticulationSheet(CZrDoc& doc, IRegionNoticeSink* view, int activePage, CVoxSubregion* cell = nullptr,
                       CVoxWave* wave = nullptr, QWidget* parent = nullptr, IArtSheetHost* host = nullptr);
    ~CArticulationSheet() override;

    void LoadCase(CVoxSubregion* cell, CVoxWave* wave);
    void RefreshPages();
    void RecordActivePage(int index) { m_activePage = index; }
    int ActivePage() const { return m_activePage; }

    ArtSheetModel& Model() { return m_model; }
    // Set before the pages' windows are made; without one the caution shows, the fine start
    // offset is hidden and commands go nowhere.
    void SetHost(IArtSheetHost* host) { m_host = host; }
    IArtSheetHost* Host() const { return m_host; }
    CArtPage* Page(int index) const { return m_pages[static_cast<std::size_t>(index)]; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ArtSheetModel m_model;
    std::array<CArtPage*, kArtPageCount> m_pages{};
    int m_activePage = 0;
    IArtSheetHost* m_host = nullptr;
};

}  // namespace orbiedit
