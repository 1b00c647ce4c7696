// CArticulationSheet: "Case properties", the eight pages of the current case's articulation.
// It reaches the region view only through IRegionNoticeSink (the selections and 0x800C after
// every Apply); the dimension grid calls LoadCase, the region view RefreshPages.
#pragma once

#include <QTabWidget>
#include <array>

#include "editor/models/art_sheet_model.h"

namespace orbiedit {

class CArtPage;

class CArticulationSheet : public QTabWidget {
    Q_OBJECT
public:
    // An active page outside 0-7 becomes 0 (the region view's EditTab setting).
    CArticulationSheet(CZrDoc& doc, IRegionNoticeSink* view, int activePage, CVoxSubregion* cell = nullptr,
                       CVoxWave* wave = nullptr, QWidget* parent = nullptr);
    ~CArticulationSheet() override;

    void LoadCase(CVoxSubregion* cell, CVoxWave* wave);
    void RefreshPages();
    void RecordActivePage(int index) { m_activePage = index; }
    int ActivePage() const { return m_activePage; }

    ArtSheetModel& Model() { return m_model; }
    CArtPage* Page(int index) const { return m_pages[static_cast<std::size_t>(index)]; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ArtSheetModel m_model;
    std::array<CArtPage*, kArtPageCount> m_pages{};
    int m_activePage = 0;
};

}  // namespace orbiedit
