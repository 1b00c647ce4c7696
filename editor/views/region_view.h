// CRegionFormView: the right-hand pane of the instrument window. It holds the keyboard graph,
// the dimension grid, the five case grids, the articulation sheet and the bottom row, and is
// their parent: their notices go to the mediator (editor/models/region_view_model.h), which
// brings the others into step. It runs the 100 ms note monitor and keeps its settings.
// User-interface thread only.
#pragma once

#include <QTimer>
#include <QWidget>
#include <array>
#include <memory>

#include "editor/models/grid_case_sheet.h"
#include "editor/models/region_dim_cmds.h"
#include "editor/models/region_view_model.h"
#include "editor/views/zr_frame.h"

class CZrDoc;
class QLabel;
class QDropEvent;
class QMenu;
class QPushButton;
class QScrollArea;
class QSlider;
class QToolButton;

namespace orbiedit {

class CArticulationSheet;
class CCaseGrid;
class CDimensionGrid;
class CKeyboardGraph;
class CMainFrame;
class ParamDisplayTable;
class RegionViewCommands;

class CRegionFormView final : public QWidget,
                              public IZrRegionPane,
                              public IRegionNoticeSink,
                              private IRegionViewWidgets,
                              private ICaseSheet {
  Q_OBJECT
 public:
  // `main` gives the status line and the engine's note table (null: neither). The initial
  // update runs here: children, settings, the first refresh and the monitor timer.
  CRegionFormView(CZrDoc& doc, ParamDisplayTable& table, CMainFrame* main, QWidget* parent = nullptr);
  // Writes EditTab, DisplayParam, DragMethod and VelGridEnv.
  ~CRegionFormView() override;

  CKeyboardGraph* Graph() const { return m_graph; }
  CDimensionGrid* DimGrid() const { return m_dim; }
  CCaseGrid* CaseGrid(int i) const { return m_grids[static_cast<std::size_t>(i)]; }
  CArticulationSheet* Sheet() const { return m_sheet; }
  // The sheet's window in the view: it scrolls where the view is smaller than the sheet.
  QScrollArea* SheetArea() const { return m_sheetArea; }
  RegionViewMediator& Mediator() { return *m_mediator; }
  QWidget* Control(int id) const;
  QString StatusText() const { return m_status; }
  // The engine's 128-byte note table (null: the timer does nothing).
  void SetNoteMonitor(const std::uint8_t* monitor) override;
  // Commands of the view (32881, 1670, 32893, 1606, 4800-4843, 32828-32831); false for others.
  bool Command(int command);

  // IZrRegionPane
  void SetDisplayParam(int param) override { m_mediator->SetDisplayParam(param); }
  int DisplayParam() const override { return m_mediator->DisplayParam(); }
  void SetDragMethod(int method) override { m_mediator->SetDragMethod(method); }
  int DragMethod() const override { return m_mediator->DragMethod(); }
  void ApplyMacro(int macro) override;
  void RegionNotice(int code) override;
  int HelpIdAt(const QPoint& point) const override;
  // The region editing commands (copy, cut, paste, delete ...) from the window's menus.
  bool PaneCommandState(int command, bool& enabled, std::string& text) const override;
  bool PaneCommand(int command) override { return Command(command); }
  RegionViewCommands* EditCommands() const { return m_editCommands.get(); }
  // The instrument window grows until the form fits in this pane (done at the first showing).
  void FitFrameToForm();

  // IRegionNoticeSink: the children's notices.
  std::intptr_t Send(const void* sender, RegionNoticeCode code, std::intptr_t wparam, std::intptr_t lparam) override;
  void Post(const void* sender, RegionNoticeCode code, std::intptr_t wparam, std::intptr_t lparam) override;
  RegionSelection GetRegionSelection() const override;
  std::uint32_t GetCaseMask() const override;

  // --- Dimension layout, drops, articulation and macros (region_dim_view.cpp) ---------------
  // 1283-1288, 1293, 32779, 32780, 33151, 1768, 1769, 32917 and 33100-33131; false for others.
  bool DimsCommand(int command);
  // A macro on the selected cases (hot keys, the popup); false when not applied.
  bool ApplyArtMacro(const CArtMacro& macro) override;
  RegionEditParts EditParts();
  // The macro popup while it is open; null otherwise.
  QMenu* MacroMenu() const { return m_macroMenu; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void ConnectDimsCommands();
  void MacroPopup();
  bool MacroFocusOk() const;
  bool DragAcceptable(const QDropEvent* event) const;
  bool m_applyToAll = false;
  QMenu* m_macroMenu = nullptr;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void Layout();
  QWidget* ChildWidget(RegionChild child) const;

  // IRegionViewWidgets
  void Repaint(RegionChild child) override;
  void Focus(RegionChild child) override;
  void InvalidateRegionBar(int region) override;
  void RefreshKeyboard() override;
  void MonitorNote(int note) override;
  void SetCaseGridCaption(int grid, const std::string& text, bool assigned) override;
  void SetStatusText(const std::string& text) override;
  void SetButtonBitmap(int control, int bitmap) override;
  void ShowEnvelopeTrackbar(bool show) override;
  void GraphDisplayParam(int param) override;
  void GraphDragMethod(int method) override;
  void WakePosted() override;

  // ICaseSheet: the dimension grid's way to the sheet.
  bool IsSheetVisible() const override;
  void EnableSheet(bool enable) override;
  void LoadCase(int caseIndex, CVoxWave* wave) override;
  void RefreshPages() override;

  CZrDoc& m_doc;
  CMainFrame* m_main;
  CKeyboardGraph* m_graph = nullptr;
  CDimensionGrid* m_dim = nullptr;
  std::array<CCaseGrid*, kCaseGridCount> m_grids{};
  CArticulationSheet* m_sheet = nullptr;
  QScrollArea* m_sheetArea = nullptr;
  QPushButton* m_stereoMono = nullptr;
  QLabel* m_lockLabel = nullptr;
  QToolButton* m_lock = nullptr;
  QLabel* m_envLabel = nullptr;
  QToolButton* m_env = nullptr;
  QSlider* m_envTime = nullptr;
  QLabel* m_macroLabel = nullptr;
  QPushButton* m_macroApply = nullptr;
  QPushButton* m_macroSave = nullptr;
  QPushButton* m_macroEdit = nullptr;
  std::unique_ptr<RegionViewMediator> m_mediator;
  QTimer m_monitor;
  QString m_status;
  bool m_wakePending = false;
  std::unique_ptr<RegionViewCommands> m_editCommands;
  bool m_fitted = false;
};

// The region view in every new instrument window (after whatever panes the factory set
// before gives); returns that factory, to be set again when the application ends.
CZrFrame::PaneFactory InstallRegionView();

}  // namespace orbiedit
