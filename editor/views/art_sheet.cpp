/*
 * Builds the tabbed sheet of eight pages over one shared model, and keeps the pages in step as the
 * current case changes. Construction adds the pages, picks the starting tab and loads the first
 * case; after that a tab change activates the chosen page. New data goes to the model first, then
 * to those pages that already have a window.
 */
#include "editor/views/art_sheet.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "editor/views/art_sheet_controls.h"
#include "editor/views/art_page_widgets.h"
#include "editor/views/art_sheet_pages.h"

namespace orbiedit {

CArticulationSheet::CArticulationSheet(CZrDoc& doc, IRegionNoticeSink* view, int activePage, CVoxSubregion* cell,
                                       CVoxWave* wave, QWidget* parent, IArtSheetHost* host)
    : QTabWidget(parent), m_model(doc, view, this), m_host(host) {
  setWindowTitle("Case properties");
  m_pages = {new CEgLfoPage(*this, 1),
             new CEgLfoPage(*this, 2),
             new CEgmodPage(*this),
             new CEg3Page(*this),
             new CFilterPage(*this),
             new CResponsePage(*this),
             new CMiscPage(*this),
             new CWsmpPage(*this)};
  const QImage tabs = ArtSheetBitmap(kBitmapSheetTabs);
  for (CArtPage* page : m_pages)
    addTab(page, QIcon(QPixmap::fromImage(tabs.copy(16 * page->Index(), 0, 16, 16))), page->Caption());
  // Below 0 as above 7: no page is chosen, the first shows.
  m_activePage = activePage >= 0 && activePage < kArtPageCount ? activePage : 0;
  setCurrentIndex(m_activePage);
  // Connected after the first page is set, so neither adding the tabs nor that choice activates a
  // page through this handler.
  connect(this, &QTabWidget::currentChanged, this, [this](int index) {
    if (index >= 0 && index < kArtPageCount) m_pages[static_cast<std::size_t>(index)]->Activate();
  });
  LoadCase(cell, wave);
}

CArticulationSheet::~CArticulationSheet() {
  // The pages go before the model they use; no activation while they go.
  disconnect(this, &QTabWidget::currentChanged, nullptr, nullptr);
  // Left to the base class, the pages would be deleted after m_model, since members are destroyed
  // first.
  for (CArtPage*& page : m_pages) {
    delete page;
    page = nullptr;
  }
}

void CArticulationSheet::LoadCase(CVoxSubregion* cell, CVoxWave* wave) {
  m_model.LoadCase(cell, wave);
  // With no cell the model is still told, but the pages are not reloaded.
  if (!cell) return;
  for (CArtPage* page : m_pages)
    if (page->HasWindow()) page->Reload();
}

void CArticulationSheet::RefreshPages() {
  for (CArtPage* page : m_pages)
    if (page->HasWindow()) page->Reload();
}

void CArticulationSheet::closeEvent(QCloseEvent* event) {
  // Closing only hides the sheet, so its pages and their state survive until it is shown again.
  event->ignore();
  hide();
}

}  // namespace orbiedit
