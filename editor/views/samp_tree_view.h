// CSampTreeView: the lower left pane of an instrument window. The document's wave pool by
// sample group, with the instrument tree's multi-selection (TreeSelection), the window's
// current sample, import of files and folders, export with escaped names and the File exists
// question, replace, delete with the mapped-sample question, new groups and Sample
// properties. User-interface thread only.
#pragma once

#include <QDialog>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "editor/models/inst_tree_ops.h"
#include "editor/models/inst_tree_selection.h"
#include "editor/models/samp_tree_ops.h"
#include "editor/views/samp_tree_frame.h"
#include "editor/views/zr_frame.h"

class CVoxWave;
class CZrDoc;
class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QMimeData;

namespace orbiedit {

// The file and folder choices and the File exists question; tests answer them.
class ISampTreeChooser {
public:
    virtual ~ISampTreeChooser() = default;
    virtual std::vector<std::string> OpenFiles(const std::string& title, bool several) = 0;
    // "" when cancelled.
    virtual std::string ChooseFolder(const std::string& title) = 0;
    virtual std::string SaveFile(const std::string& suggested) = 0;
    virtual FileExistsAnswer FileExists(const std::string& path) = 0;
};

// File exists (255): the path under a fixed line; Yes, Yes to all, No, No to all.
class CFileExistsDlg final : public QDialog {
    Q_OBJECT
public:
    CFileExistsDlg(const std::string& path, QWidget* parent);
    FileExistsAnswer Answer() const { return m_answer; }

private:
    FileExistsAnswer m_answer = FileExistsAnswer::Closed;
};

// Sample properties (138). The update boxes are read from WsmpPropFlags when it is made and
// written when it goes, whatever the ending.
class CSamplePropertiesDlg final : public QDialog {
    Q_OBJECT
public:
    CSamplePropertiesDlg(const CVoxWave& wave, const std::string& location, QWidget* parent);
    ~CSamplePropertiesDlg() override;
    void accept() override;

    std::string name;
    int unityNote = 60;
    int fineTune = 0;
    bool loopEnabled = false;
    long loopStart = 0;
    long loopEnd = 0;
    int updateFlags = 0;  // bit 0 unity note, bit 1 fine tuning, bit 2 loop points
    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* NoteEdit() const { return m_note; }
    QSpinBox* FineEdit() const { return m_fine; }
    QCheckBox* EnableBox() const { return m_enable; }
    QLineEdit* StartEdit() const { return m_start; }
    QLineEdit* EndEdit() const { return m_end; }
    QCheckBox* UpdateBox(int bit) const { return m_update[bit]; }

private:
    void ReadNote();
    unsigned long m_length = 0;
    QLineEdit* m_name;
    QLineEdit* m_note;
    QSpinBox* m_fine;
    QCheckBox* m_enable;
    QLineEdit* m_start;
    QLineEdit* m_end;
    QLineEdit* m_loopLength;
    QCheckBox* m_update[3];
};

class CSampTreeView final : public QTreeWidget, public IZrSamplePane {
    Q_OBJECT
public:
    CSampTreeView(CZrDoc& doc, ISampTreeFrame* frame, QWidget* parent = nullptr);
    // Tests answer the choices; null: Qt's dialogs. Returns the previous one.
    static ISampTreeChooser* SetChooser(ISampTreeChooser* chooser);

    void OnInitialUpdate();
    void OnUpdate(const void* sender);
    void Rebuild();

    // IZrSamplePane: Import samples, Import sample directory, Export all sample folders.
    bool ExecuteSampleCommand(int command) override;
    bool OnCommand(int command);
    TreeCommandState CommandState(int command) const;

    // Imports each path: ".wav"/".dxl" as samples, folders as new groups, into the group of
    // `target` (null: group 0).
    void ImportPaths(const std::vector<std::string>& paths, QTreeWidgetItem* target);
    void ImportDirectoryAsGroup(const std::string& folder);
    void ExportAllFolders();

    // --- State for callers and tests -------------------------------------------------------
    QTreeWidgetItem* GroupItem(int group) const;
    QTreeWidgetItem* SampleItem(int wave) const;
    static bool IsGroup(const QTreeWidgetItem* item);
    static int Value(const QTreeWidgetItem* item);
    TreeSelection& Selection() { return m_sel; }
    QTreeWidgetItem* Caret() const { return FromId(m_sel.Caret()); }
    void SelectItemOnly(QTreeWidgetItem* item);
    VisibleTreeItems Visible() const;
    // The drag payload of a sample or group item; null for none. The caller owns it.
    QMimeData* DragData(QTreeWidgetItem* item, bool rightButton);

Q_SIGNALS:
    // A mouse press: the tree becomes the window's active view.
    void pressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    static TreeItemId Id(const QTreeWidgetItem* item) { return reinterpret_cast<TreeItemId>(item); }
    static QTreeWidgetItem* FromId(TreeItemId id) { return reinterpret_cast<QTreeWidgetItem*>(id); }
    QTreeWidgetItem* AddSampleItem(QTreeWidgetItem* group, int wave);
    void StartDrag(QTreeWidgetItem* item, bool rightButton);
    void SortGroup(QTreeWidgetItem* group);
    void Sync();
    std::vector<QTreeWidgetItem*> Targets() const;
    int GroupOf(QTreeWidgetItem* item) const;
    ISampTreeChooser& Chooser();

    void OnImportSamples();
    void OnImportDirectory();
    void ImportFile(const std::string& path, int group);
    void OnExportSamples();
    void OnExportGroup(bool asFolder);
    bool ExportWaves(const std::vector<int>& waves, const std::string& folder, ExportAnswers& answers);
    bool CompressedGate(int total, int compressed);
    void OnReplaceSample();
    void OnReplaceAll();
    void OnDelete();
    void DeleteItems(const std::vector<QTreeWidgetItem*>& items, bool folder);
    void OnNewGroup();
    void OnProperties();
    void OnEditAudio();
    void OnCopy();
    void PasteSamples(const QMimeData* data);

    CZrDoc& m_doc;
    ISampTreeFrame* m_frame;
    std::unique_ptr<ISampTreeChooser> m_ownChooser;
    TreeSelection m_sel;
    bool m_rebuilding = false;
    // The item a press may drag, where and with which button.
    QTreeWidgetItem* m_pressed = nullptr;
    QPoint m_pressPos;
    bool m_rightDrag = false;
};

}  // namespace orbiedit
