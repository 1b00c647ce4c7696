// The region view's editing commands in their windows: the raw-mode dialog of a case's
// engine copy (152), and the system clipboard and the dialogs as the commands
// (editor/models/region_cmds.h) ask for them. User-interface thread only.
#pragma once

#include <QDialog>
#include <memory>

#include "editor/models/region_cmds.h"

class QListWidget;
class QWidget;

namespace orbiedit {

class CDimensionGrid;
class CKeyboardGraph;
class IProgressSink;
class RegionPropertiesDialogPrompt;

// "Subregion parameters - raw mode": list box 1232 with one line per engine word of the case,
// taken when the dialog is made (an unbound case gives an empty list).
class CRawCaseDlg final : public QDialog {
  Q_OBJECT
 public:
  explicit CRawCaseDlg(const CVoxSubregion& cell, QWidget* parent = nullptr);
  QListWidget* List() const { return m_list; }

 private:
  QListWidget* m_list;
};

// "Corvane region set" on the application's clipboard, through CInstDataSource.
class RegionClipboard final : public IRegionClipboard {
 public:
  explicit RegionClipboard(IProgressSink* progress = nullptr) : m_progress(progress) {}
  bool OffersRegionSet() const override;
  void PutRegionSet(CZrDoc& doc, CVoxInstrument& regions) override;
  bool FetchRegionSet(CZrDoc& target, std::vector<std::uint8_t>& payload, clip::InstanceToken& token) override;

 private:
  IProgressSink* m_progress;
};

// The commands' message boxes and dialogs, over `parent`.
class RegionCmdDialogs final : public IRegionCmdDialogs {
 public:
  explicit RegionCmdDialogs(QWidget* parent);
  ~RegionCmdDialogs() override;
  int Prompt(const std::string& text, UINT style) override;
  std::optional<Transposition> Transpose() override;
  void RawCase(const CVoxSubregion& cell) override;
  IRegionPropertiesPrompt& RegionProperties() override;

 private:
  QWidget* m_parent;
  std::unique_ptr<RegionPropertiesDialogPrompt> m_properties;
};

// The region view's editing commands with their clipboard, dialogs and keys: Ctrl+C and
// Ctrl+Insert, Ctrl+X and Shift+Delete, Ctrl+V and Shift+Insert, Delete and Ctrl+Alt+S work
// while the keyboard graph, the dimension grid or a case grid has the focus.
class RegionViewCommands final : private IRegionCmdHost {
 public:
  // `grids` take the keys with the graph and the dimension grid; `view` owns the dialogs.
  RegionViewCommands(CZrDoc& doc, CKeyboardGraph& graph, CDimensionGrid& dim, const std::vector<QWidget*>& grids,
                     QWidget& view, IProgressSink* progress);
  ~RegionViewCommands() override;
  RegionCommands& Commands() { return *m_commands; }
  RegionCommandContext Context() const { return m_commands->Context(); }
  // Runs a command of the table this class handles (false for others and when disabled).
  bool Command(int command);

 private:
  int CurrentSample() const override;
  int CurrentCase() const override;
  void Repaint() override;
  void UpdateOtherViews() override;

  CZrDoc& m_doc;
  CKeyboardGraph& m_graph;
  CDimensionGrid& m_dim;
  QWidget& m_view;
  RegionClipboard m_clipboard;
  RegionCmdDialogs m_dialogs;
  std::unique_ptr<RegionCommands> m_commands;
};

}  // namespace orbiedit
