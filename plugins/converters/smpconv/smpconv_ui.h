// Smpconv's windows (Qt): the Akai browser pane "ProgramWindow" with its four lists ("Top",
// "Bot", "Scratch", "CmpntMgr"), the conversion progress dialog 137, the settings view 143,
// the conversion operations the lists run, and the component object the host drives.
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/core/comp/component.h"
#include "host/core/ui/data_controls.h"
#include "host/core/ui/panes.h"
#include "plugins/converters/kit/kit_ui.h"
#include "plugins/converters/smpconv/akai_pane_logic.h"

class CPaneSplitter;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace orbi::smpconv {

inline constexpr int kComponentCategory = 0x11030;
inline constexpr const char* kComponentName = "Corvane S1000/S3000 Converter";
inline constexpr int kTreeBitmapId = 130;
inline constexpr int kProgressDialogId = 137;
inline constexpr int kSettingsTemplateId = 143;
inline constexpr unsigned kStrName = 61207, kStrNotFound = 61208, kStrBatchCaption = 61214, kStrTopCaption = 61215,
                          kStrScratchCaption = 61216, kStrContextCaption = 61217;
const char* String(unsigned id);

// Results the operations add to the conversion's.
inline constexpr ConversionResult kConvNotReady = static_cast<std::int32_t>(0x80000400u);
inline constexpr ConversionResult kConvRowUnreadable = static_cast<std::int32_t>(0x80000F03u);
inline constexpr ConversionResult kConvNoFile = static_cast<std::int32_t>(0x80000F05u);
inline constexpr ConversionResult kConvRefused = 0x08000101;
inline constexpr ConversionResult kConvBusy = static_cast<std::int32_t>(0x80000F06u);

// Bitmap 130: disc, disc not found, partition, selected partition, volume, selected volume,
// program; 16 pixels each, green (0x00FF00) where transparent.
QPixmap TreeBitmap();

class CAkaiBrowserPane;
class CConverterSettingsView;

// The library's drive, reader and conversion, made at first use; the run in progress.
struct AkaiLibrary {
    std::unique_ptr<CAspiDevice> device;
    std::unique_ptr<CAkaiReader> reader;
    std::unique_ptr<CAkaiConverter> converter;
    int running = 0;            // operations on the stack
    bool cancelRun = false;     // a release asked the run to stop
    std::function<void()> afterRun;  // a release that waits for the run
    static AkaiLibrary& Get();
    CAkaiReader& Reader();
    CAkaiConverter& Converter();
    CAspiDevice& Device();
};

class CConversionProgressDlg final : public QDialog, public ConversionProgress {
    Q_OBJECT
public:
    explicit CConversionProgressDlg(const QString& title);
    void SetText(int control, const std::string& text) override;
    std::string Text(int control) const;
    void CreateBars() override;
    void RemoveBars() override;
    void SetRange(ProgressBar bar, int range) override;
    void SetPos(ProgressBar bar, int pos) override;
    void Step(ProgressBar bar) override;
    bool Cancelled() override;
    void PumpEvents() override;
    void Cancel() { m_cancelled = true; }
    QProgressBar* AddOwnBar();  // ImportWaves' bar
    void RemoveOwnBar();
    QProgressBar* OwnBar() const { return m_own; }

protected:
    void reject() override { m_cancelled = true; }

private:
    QLabel* Field(int control) const;
    QProgressBar* m_bars[2] = {};
    QProgressBar* m_own = nullptr;
    bool m_cancelled = false;
};

class CAkaiListCtrl final : public CDataListCtrl, public AkaiProgramRows {
    Q_OBJECT
public:
    CAkaiListCtrl(const QString& name, CAkaiBrowserPane* pane);
    ~CAkaiListCtrl() override;

    void SetPeers(CAkaiListCtrl* contents, CAkaiListCtrl* batch, CAkaiListCtrl* scratch, CAkaiListCtrl* context);
    void SetTree(CDataTreeCtrl* tree) { m_tree = tree; }
    bool IsContents() const { return m_contents == this; }
    bool IsBatch() const { return m_batch == this; }
    bool IsScratch() const { return m_scratch == this; }
    bool IsContext() const { return m_context == this; }

    void FillFromNode(AkaiNodeRecord* record);
    void ClearRows();
    // Inserts the row (the name copied into the record); `owned` rows are freed with the row.
    bool InsertNode(int index, const std::string& name, AkaiNodeRecord* record, bool owned);
    void SelectRow(int index);
    AkaiNodeRecord* RowRecord(int row) const;
    int SelectedCount() const;
    bool RowSelected(int row) const;

    void SortBy(int column);
    int SortColumn() const { return m_sortColumn; }
    bool SortReversed() const { return m_sortReversed; }

    void OnDoubleClick(AkaiNodeRecord* record);
    void ShowContextMenu(AkaiNodeRecord* record, int x, int y);
    void ShowOperationMenu();
    void OnCommand(int id);
    void AddToBatch();
    void RemoveRows(bool all);

    // The double-click operations and the ones saved while choosing.
    int Operation(RowKind kind) const { return m_operation[static_cast<int>(kind)]; }
    void SetOperation(RowKind kind, int id) { m_operation[static_cast<int>(kind)] = id; }
    int SavedOperation(RowKind kind) const { return m_saved[static_cast<int>(kind)]; }
    // The last menu's state (for tests and screenshots: the menu itself is modal).
    const MenuState& LastMenu() const { return m_lastMenu; }
    MenuId LastMenuId() const { return m_lastMenuId; }

    // AkaiProgramRows: the conversion reads the list's rows.
    std::string WindowText() override { return objectName().toStdString(); }
    int Count() override { return GetItemCount(); }
    bool Selected(int row) override { return RowSelected(row); }
    bool Row(int row, AkaiProgramRow& out) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void RunMenu(MenuId menu, const MenuState& state, const QPoint& at, int relabel);
    void RunAction(Action action, int id);
    void SelectTreeItem(AkaiNodeRecord* record);
    void DropAt(const QPoint& at);
    std::vector<CAkaiListCtrl*> OtherOperationLists();

    CAkaiBrowserPane* m_pane;
    QPointer<CDataTreeCtrl> m_tree;
    CAkaiListCtrl* m_contents = nullptr;
    CAkaiListCtrl* m_batch = nullptr;
    CAkaiListCtrl* m_scratch = nullptr;
    CAkaiListCtrl* m_context = nullptr;
    bool m_sortReversed = false;
    int m_sortColumn = -1;
    int m_operation[3] = {};
    int m_saved[3] = {kOpProgramSingle, kOpOtherSingle, kOpBatchSingle};
    QPoint m_menuAt;
    AkaiNodeRecord* m_menuRecord = nullptr;
    conv::RowDrag m_drag;
    std::set<AkaiNodeRecord*> m_owned;
    MenuState m_lastMenu;
    MenuId m_lastMenuId = kMenuProgram;
    conv::CPaneSkin m_skin;
};

// The operations the lists run; results are ConversionResult codes.
class CAkaiBrowserPane final : public QWidget {
    Q_OBJECT
public:
    explicit CAkaiBrowserPane(QWidget* parent);
    ~CAkaiBrowserPane() override;
    CAkaiListCtrl* Contents() const { return m_lists[0]; }
    CAkaiListCtrl* Batch() const { return m_lists[1]; }
    CAkaiListCtrl* Scratch() const { return m_lists[2]; }
    CAkaiListCtrl* Context() const { return m_lists[3]; }
    void SetHost(CComponentHost* host) { m_host = host; }
    CComponentHost* Host() const { return m_host; }
    void SetTree(CDataTreeCtrl* tree);
    // The children of a tree record (partitions of the disc, volumes of a partition).
    std::function<std::vector<AkaiNodeRecord*>(const AkaiNodeRecord*)> children;

    ConversionResult ConvertSelection(CAkaiListCtrl* list, int kind, int listMode, const std::string* folder);
    ConversionResult ConvertTreeNode(AkaiNodeRecord* record, int kind, CConversionProgressDlg* dialog,
                                     const std::string& folder, bool nested);
    // `quiet`: a failure is left in the converter's error text, not shown.
    ConversionResult ImportWaves(CAkaiListCtrl* list, CConversionProgressDlg* dialog, bool keepEmpty,
                                 bool quiet = false);
    ConversionResult ConvertAndLoad(CAkaiListCtrl* list, int kind, int* counter, int port, int channel);
    ConversionResult ImportAndPlay(CAkaiListCtrl* list, int* counter);
    ConversionResult ConvertAndEdit(CAkaiListCtrl* list, int kind, int* counter);
    bool Running() const;
    CConversionProgressDlg* Progress() const { return m_progress; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Converts into `folder` collecting the files, then gives each file of the extension to
    // `give` (the last one told); stops at the first refusal.
    ConversionResult HandOver(CAkaiListCtrl* list, int kind, const std::string& folder, const char* ext, int* counter,
                              const std::function<ConversionResult(const std::string&, bool)>& give);

    CPaneSplitter* m_splitter;
    CAkaiListCtrl* m_lists[4];
    CComponentHost* m_host = nullptr;
    QPointer<CConversionProgressDlg> m_progress;
    // What a run over tree nodes converted and what it skipped (with the reason), for its
    // closing message.
    std::vector<std::string> m_converted, m_skipped;
};

class CConverterSettingsView final : public CDialogPageWnd {
    Q_OBJECT
public:
    explicit CConverterSettingsView(QWidget* parent);
    void SetLists(CAkaiListCtrl* contents, CAkaiListCtrl* context, CAkaiListCtrl* batch);

    void Apply();
    void Cancel();
    void Browse();
    int OperationIndex() const;  // -1: none selected
    int ApplyTo() const;
    QPushButton* Button(int id) const;

protected:
    bool BuildTemplate() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void ReadSettings();
    void ShowValues();
    void SelectOperationForApplyTo();
    void Changed();

    QPointer<CAkaiListCtrl> m_contents, m_context, m_batch;
    QPushButton* m_apply = nullptr;
    QPushButton* m_cancel = nullptr;
    QLineEdit* m_path = nullptr;
    QButtonGroup* m_clean = nullptr;
    QButtonGroup* m_applyTo = nullptr;
    QButtonGroup* m_operations = nullptr;
    QCheckBox* m_merge = nullptr;
    QCheckBox* m_filter = nullptr;
    std::string m_tempPath;
    int m_cleanMode = 1;
    bool m_mergeOn = true;
    bool m_filterOn = true;
    int m_applyToIndex = 0;
    int m_indexes[3] = {kSingleClickIndex, kSingleClickIndex, kSingleClickIndex};
};

class CAkaiConverterComponent final : public CConverterComponent {
public:
    CAkaiConverterComponent();
    ~CAkaiConverterComponent();

    int GetCaps() override;
    char* GetHelpFile(char* buffer) override;
    QWidget* CreatePane(QWidget* parent) override;
    QWidget* CreateView(QWidget* parent) override;
    bool ShowPane(bool show) override;
    bool ShowView(bool show) override;
    void SetHost(CComponentHost* host) override;
    bool ProbeDrive(const char* driveRoot, std::uint32_t scsiAddress) override;
    bool GetName(char* buffer, int size) override;
    bool AttachTree(CDataTreeCtrl* tree, CDataTreeNode* driveItem) override;
    void DetachTree() override;
    const QPixmap* GetTreeBitmap() override;
    void SetImage(int imageBase, void* owner) override;
    void OnTreeSelect(LoaderItemRecord* node) override;
    bool OnTreeRightClick(LoaderItemRecord* node, int x, int y) override;
    int ExecuteCommand(int code) override;
    int GetCommandState(int code) override;

    CAkaiBrowserPane* Pane() const { return m_pane; }
    CConverterSettingsView* View() const { return m_view; }
    bool SkipFirstSelect() const { return m_skipFirstSelect; }

private:
    bool ReadPartitions();
    void Release();
    AkaiNodeRecord* Own(const LoaderItemRecord* node) const;
    std::vector<AkaiNodeRecord*> Children(const AkaiNodeRecord* record) const;
    AkaiNodeRecord* NewRecord(char kind, int image, const std::string& name);

    CComponentHost* m_host = nullptr;
    void* m_owner = reinterpret_cast<void*>(-1);
    int m_driveIndex = -1;
    int m_imageBase = -1;
    HDATATREEITEM m_rootItem = nullptr;
    LoaderItemRecord* m_rootData = nullptr;
    QPixmap m_bitmap;
    QPointer<CDataTreeCtrl> m_tree;
    QPointer<CAkaiBrowserPane> m_pane;
    QPointer<CConverterSettingsView> m_view;
    bool m_detached = true;
    bool m_skipFirstSelect = false;
    bool m_attaching = false;
    HDATATREEITEM m_firstVolume = nullptr;
    std::string m_tempRoot;
    std::unique_ptr<AkaiNodeRecord> m_disc;
    std::vector<std::unique_ptr<AkaiNodeRecord>> m_nodes;  // partitions, volumes, "not found"
};

}  // namespace orbi::smpconv
