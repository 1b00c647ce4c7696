// Orbconv's windows (Qt): the T-Import pane CNativeFileBrowser ("Orbconv-RightSideWindow")
// with its visible "Top" list and hidden "CmpntMgr" list (CNativeFilePane), the import dialog
// (template 147) and its progress dialog (148), and the component object the host drives.
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <memory>
#include <vector>

#include "host/core/comp/component.h"
#include "host/core/ui/data_controls.h"
#include "plugins/converters/kit/kit_ui.h"
#include "plugins/converters/orbconv/native_actions.h"
#include "plugins/converters/orbconv/native_import.h"

class CPaneSplitter;
class QCheckBox;
class QLineEdit;
class QLabel;
class QProgressBar;

namespace orbi::orbconv {

inline constexpr int kTreeBitmapId = 130;
inline constexpr int kMenuId = 146;
inline constexpr int kImportDialogId = 147;
inline constexpr int kProgressDialogId = 148;
inline constexpr int kImageCount = 20;

// Bitmap 130: the component's 16-pixel images, green (0x00FF00) where transparent.
QPixmap TreeBitmap();

class CNativeFilePane : public CDataListCtrl {
    Q_OBJECT
public:
    explicit CNativeFilePane(const QString& name, QWidget* parent = nullptr);

    void SetHost(CComponentHost* host) { m_host = host; }
    void SetTree(CDataTreeCtrl* tree) { m_tree = tree; }
    void SetPeers(CNativeFilePane* top, CNativeFilePane* context);
    bool IsTop() const { return m_top == this; }

    // The list emptied and filled with the tree item's children, in reverse tree order.
    void FillFromTreeItem(HDATATREEITEM item);
    NativeFileRecord* RowRecord(int row) const;
    // Sorts by the column as a click on its header does.
    void OnColumnClick(int column);
    int SortColumn() const { return m_sortColumn; }

    // The row's double-click action.
    void OnDoubleClick(NativeFileRecord* row);
    // Opens the row's popup of menu 146 at a screen point and runs the chosen command.
    void OpenContextMenu(int row, const QPoint& screen);
    // A menu command sent to the list.
    void OnCommand(int command);
    // The selected rows ("Top") or all rows (the other list), in list order; with a filter,
    // rows of another kind are told and left out. False when a row cannot be read.
    bool BuildWorkList(char filter, std::vector<NativeFileRecord*>& rows);

    NativeActions Actions();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void DropAt(NativeFileRecord* row, const QPoint& point);
    ComponentDropQuery Query(ComponentPoint& point, std::int32_t kind);

    CComponentHost* m_host = nullptr;
    QPointer<CDataTreeCtrl> m_tree;
    CNativeFilePane* m_top = nullptr;
    CNativeFilePane* m_context = nullptr;
    int m_sortColumn = 0;
    bool m_sortFirst = true;
    conv::CPaneSkin m_skin;
    conv::RowDrag m_drag;
};

class CNativeFileBrowser : public QWidget {
    Q_OBJECT
public:
    explicit CNativeFileBrowser(QWidget* parent);
    CNativeFilePane* Top() const { return m_top; }
    CNativeFilePane* Context() const { return m_context; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CPaneSplitter* m_splitter;
    CNativeFilePane* m_top;
    CNativeFilePane* m_context;
};

class CImportProgressDlg : public QDialog {
    Q_OBJECT
public:
    explicit CImportProgressDlg(QWidget* parent);
    bool Cancelled() const { return m_cancel; }
    void Cancel() { m_cancel = true; }
    QProgressBar* AllFiles() const { return m_all; }
    QProgressBar* CurrentFile() const { return m_current; }
    void ShowTexts(const std::string& source, const std::string& destination, const std::string& count);

private:
    QProgressBar* m_all;
    QProgressBar* m_current;
    QLabel* m_source;
    QLabel* m_destination;
    QLabel* m_count;
    bool m_cancel = false;
};

class CNativeImportDlg : public QDialog, private ImportPort {
    Q_OBJECT
public:
    CNativeImportDlg(std::vector<NativeFileRecord*> work, std::uint32_t kinds, CComponentHost* host, QWidget* parent);
    QCheckBox* Box(int control) const;
    QLineEdit* Folder() const { return m_folder; }
    CImportProgressDlg* Progress() const { return m_progress; }

    // While the passes run, OK is not taken again and Cancel (or Esc) cancels the copy.
    void accept() override;
    void reject() override;

private:
    void Browse();
    int Ask(const std::string& text, const std::string& caption, UINT style) override;
    void OpenProgress() override;
    void CloseProgress() override;
    void ShowTexts(const std::string& source, const std::string& destination, const std::string& count) override;
    void SetAllFiles(int percent) override;
    void SetCurrentFile(int percent) override;
    bool PumpAndCancelled() override;
    void DatabaseAdd(const std::string& path) override;

    NativeImport m_import;
    CComponentHost* m_host;
    std::vector<std::pair<int, QCheckBox*>> m_boxes;
    QLineEdit* m_folder;
    QPointer<CImportProgressDlg> m_progress;
    bool m_running = false;
};

class CNativeFileConverterComponent final : public CConverterComponent {
public:
    CNativeFileConverterComponent();
    ~CNativeFileConverterComponent();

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

private:
    void Insert(NativeFileRecord& parent, HDATATREEITEM parentItem);
    bool Owns(const LoaderItemRecord* node) const;

    CComponentHost* m_host = nullptr;
    void* m_owner = reinterpret_cast<void*>(-1);
    int m_driveIndex = -1;
    char m_driveRoot[4] = {};
    int m_imageBase = -1;
    HDATATREEITEM m_rootItem = nullptr;
    LoaderItemRecord* m_rootData = nullptr;
    std::unique_ptr<NativeFileRecord> m_disc;
    std::unique_ptr<NativeFileRecord> m_notFound;
    QPixmap m_bitmap;
    QPointer<CDataTreeCtrl> m_tree;
    QPointer<CNativeFileBrowser> m_pane;
};

}  // namespace orbi::orbconv
