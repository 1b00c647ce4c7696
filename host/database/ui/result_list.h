// The database's result list: the files and folders of a tree folder or a search, in the
// loader morph. Rows carry their records; texts and icons come from the column formatters;
// the rules live in host/database/result_list_logic.h. User-interface thread only.
#pragma once

#include <QPoint>
#include <functional>
#include <memory>

#include "host/core/ui/data_controls.h"
#include "host/database/result_columns.h"
#include "host/database/result_list_logic.h"

class CComponentHost;

class QLabel;

// The drag image is drawn this far below the pointer.
inline constexpr int kDragImageOffset = 15;

class CSoundseekResultList : public CDataListCtrl {
    Q_OBJECT
public:
    explicit CSoundseekResultList(QWidget* parent = nullptr);
    ~CSoundseekResultList() override;

    // Columns, images and colours; sorted by column 0 and the first row selected.
    bool Create();
    void SetFirstColumnMode(int mode);
    // The host services loads go to (not owned; null: none).
    void SetHost(CComponentHost* host);
    // The hooks the component gives (audition, tree, documents); the host stays.
    void SetEnvironment(orbi::db::ResultListEnvironment environment);
    // The component's commands from the menu: Properties, Sync Directory, Convert.
    void SetCommandHandler(std::function<void(int command, int row)> handler) { m_commands = std::move(handler); }

    orbi::db::CResultListModel& Model() { return *m_model; }
    // The context menu's enabled states for the selection.
    orbi::db::ResultMenuState MenuState() const { return m_model->MenuState(); }
    // Runs a menu command for the row.
    void Execute(int command, int row);
    const orbi::db::SoundseekRecord* DraggedRecord() const { return m_dragged; }
    std::int32_t DragFormat() const { return m_dragFormat; }
    // The row's picture shown while a drag runs; null otherwise.
    QLabel* DragImage() const { return m_dragImage.get(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Escape, hiding the list or another window coming forward end a drag without a drop.
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    class Rows;
    class Host;
    orbi::db::SoundseekRecord* RecordAt(int row) const;
    bool IsRowSelected(int row) const;
    void BeginDrag(int row);
    void EndDrag(const QPoint& point, bool shift);
    // The mouse and the picture let go; nothing dropped.
    void CancelDrag();
    void MoveDragImage(const QPoint& point);

    std::unique_ptr<Rows> m_rows;
    std::unique_ptr<Host> m_host;
    std::unique_ptr<orbi::db::CResultListModel> m_model;
    orbi::db::CRecordFormatterSet m_formatters;
    std::function<void(int, int)> m_commands;
    QPoint m_pressPoint{-1, -1};
    int m_pressRow = -1;
    orbi::db::SoundseekRecord* m_dragged = nullptr;
    std::int32_t m_dragFormat = 0;
    bool m_capturing = false;
    std::unique_ptr<QLabel> m_dragImage;
};
