// What the Orbconv window tests read of Qt views and how they click them: a row's text, a
// child found by its text, the rows of a list, a click on an item.
#pragma once

#include <QAbstractItemModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>
#include <QTreeView>
#include <string>
#include <vector>

namespace orbi::orbconv::testing {

inline QString Text(const QModelIndex& index)
{
    return index.data(Qt::DisplayRole).toString();
}

// The child of `parent` whose text is `name`; invalid when none.
inline QModelIndex ChildNamed(QAbstractItemModel* model, const QModelIndex& parent, const QString& name)
{
    for (int r = 0; r < model->rowCount(parent); ++r)
        if (Text(model->index(r, 0, parent)) == name)
            return model->index(r, 0, parent);
    return {};
}

inline void Click(QTreeView* view, const QModelIndex& index)
{
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

// The context menu a right click on the item asks for.
inline void RightClick(QTreeView* view, const QModelIndex& index)
{
    const QPoint at = view->visualRect(index).center();
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &menu);
}

// The first column's texts, top to bottom.
inline std::vector<std::string> Rows(QTreeView* list)
{
    std::vector<std::string> rows;
    for (int r = 0; r < list->model()->rowCount(); ++r)
        rows.push_back(Text(list->model()->index(r, 0)).toStdString());
    return rows;
}

}  // namespace orbi::orbconv::testing
