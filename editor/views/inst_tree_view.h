// CInstTreeView: the upper left pane of an instrument window. Banks over instruments of the
// document's file, with the tree's own multi-selection (TreeSelection), the current
// instrument, rename, Properties, Cut, Copy, Paste, Delete, Combine, Move up and down, and
// dragging out and dropping in. Labels and images are answered when an item is drawn and
// not at all while the document reloads. User-interface thread only.
#pragma once

#include <QAbstractItemModel>
#include <QPixmap>
#include <QPoint>
#include <QTimer>
#include <QTreeView>
#include <memory>
#include <vector>

#include "editor/models/inst_tree_ops.h"
#include "editor/models/inst_tree_selection.h"
#include "editor/views/inst_tree_dialogs.h"
#include "editor/views/inst_tree_frame.h"

class CZrDoc;
class QMenu;
class QMimeData;

namespace orbiedit {

class CInstTreeView;

// One item: a bank (its key) or an instrument.
struct InstTreeNode {
    bool bank = false;
    ULONG bankKey = 0;
    CVoxInstrument* instrument = nullptr;
    InstTreeNode* parent = nullptr;
    std::vector<std::unique_ptr<InstTreeNode>> children;
};

class InstTreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit InstTreeModel(CInstTreeView& view) : m_view(view) {}
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QModelIndex IndexOf(const InstTreeNode* node) const;
    InstTreeNode* NodeOf(const QModelIndex& index) const;
    InstTreeNode& Root() { return m_root; }
    const InstTreeNode& Root() const { return m_root; }
    void Reset(const std::function<void()>& change);
    // Inserts `node` under `parent` at `row`; removes a node (with its children).
    InstTreeNode* Insert(InstTreeNode* parent, int row, std::unique_ptr<InstTreeNode> node);
    void Remove(InstTreeNode* node);
    void Changed(const InstTreeNode* node);

private:
    CInstTreeView& m_view;
    InstTreeNode m_root;
};

class CInstTreeView final : public QTreeView {
    Q_OBJECT
public:
    // `frame` may be null until the first update; `dialogs` null: the real dialogs.
    CInstTreeView(CZrDoc& doc, IInstTreeFrame* frame, QWidget* parent = nullptr, IInstTreeDialogs* dialogs = nullptr);
    ~CInstTreeView() override;

    // --- Document and frame -------------------------------------------------------------
    // The first update: takes the frame, makes the instrument the engine plays on the
    // window's channel current, builds the tree.
    void OnInitialUpdate(IInstTreeFrame* frame);
    // A document update: rebuilds unless this view sent it.
    void OnUpdate(const void* sender);
    // DocumentReloadMessage (0x8017): true freezes the labels and images, false thaws them.
    void DocumentReload(bool starting);
    void Rebuild();
    CZrDoc& Document() const { return m_doc; }

    // --- Operations other parts call ------------------------------------------------------
    void SelectOnly();
    InstTreeNode* InsertInstrument(CVoxInstrument* instrument);
    void SelectItem(InstTreeNode* item);
    void RefreshCaretImage();
    CVoxInstrument* GetSelectedInstrument(InstTreeNode** item = nullptr) const;
    void ParkCaret();

    // --- Commands ---------------------------------------------------------------------------
    bool OnCommand(int command);
    TreeCommandState CommandState(int command) const;
    // The popup of menu 130 for the caret item ("Instrument" or "Bank"); null for none.
    std::unique_ptr<QMenu> BuildPopup();

    // --- Drag and drop --------------------------------------------------------------------
    // The data a drag from the item offers (delayed bank or instrument, an instrument's
    // link); null when it cannot be made.
    QMimeData* DragData(InstTreeNode* item);
    // Pastes `data` at `target` (null: no target) as Paste does.
    void PasteData(const QMimeData* data, InstTreeNode* target);
    InstTreeNode* DropHighlight() const { return m_dropHighlight; }

    // --- State for callers and tests ---------------------------------------------------------
    InstTreeModel& Model() { return m_model; }
    TreeSelection& Selection() { return m_sel; }
    const TreeSelection& Selection() const { return m_sel; }
    bool Frozen() const { return m_frozen; }
    bool Rebuilding() const { return m_rebuilding; }
    VisibleTreeItems Visible() const;
    std::vector<InstTreeNode*> MarkedInstruments() const;
    InstTreeNode* NodeAt(const QPoint& viewportPos) const;
    InstTreeNode* BankNode(ULONG bankKey) const;
    InstTreeNode* NodeOf(const CVoxInstrument* instrument) const;
    static TreeItemId Id(const InstTreeNode* node) { return reinterpret_cast<TreeItemId>(node); }
    static InstTreeNode* FromId(TreeItemId id) { return reinterpret_cast<InstTreeNode*>(id); }
    QPixmap Image(int index) const;
    // A click on the caret asked for a label edit, which opens once no double click followed.
    bool LabelEditPending() const { return m_editTimer.isActive(); }
    // Whether updates were frozen during the last deletion of several instruments.
    bool FrozeLastDeletion() const { return m_frozeDeletion; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class InstTreeModel;
    // The bank's item, made at its ordered place when missing.
    InstTreeNode* BankItem(ULONG bankKey);
    TreeCaret CaretKind() const;
    bool Several() const;
    InstTreeNode* Caret() const { return FromId(m_sel.Caret()); }
    // Shows the marks and the caret, and reports a caret that moved.
    void Sync();
    void CaretChanged(InstTreeNode* caret);
    void DeleteNode(InstTreeNode* node, bool dropEmptyBank);
    // The caret item is about to go: the caret moves to the item the control would take.
    InstTreeNode* Successor(const InstTreeNode* node) const;
    void SetDropHighlight(InstTreeNode* node);
    void StartDrag(InstTreeNode* item);

    void OnProperties();
    void OnCopy();
    void OnCut();
    void OnDelete();
    void OnCombine();
    void OnMove(int delta);
    InstTreeNode* MoveNeighbour(int delta) const;
    void RestoreCaret(InstTreeNode* former);

    CZrDoc& m_doc;
    IInstTreeFrame* m_frame;
    std::unique_ptr<InstTreeDialogs> m_ownDialogs;
    IInstTreeDialogs* m_dialogs;
    InstTreeModel m_model;
    TreeSelection m_sel;
    std::vector<QPixmap> m_images;
    bool m_rebuilding = false;
    bool m_frozen = false;
    bool m_frozeDeletion = false;
    InstTreeNode* m_reported = nullptr;  // the caret last reported to the document
    InstTreeNode* m_dropHighlight = nullptr;
    InstTreeNode* m_pressed = nullptr;
    QPoint m_pressPos;
    QTimer m_editTimer;
    InstTreeNode* m_editItem = nullptr;
};

}  // namespace orbiedit
