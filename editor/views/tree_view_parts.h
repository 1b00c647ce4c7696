// What the instrument and sample trees share: the label edit box of a limited length and the
// item pictures cut from a painted strip.
#pragma once

#include <QPixmap>
#include <QStyledItemDelegate>
#include <vector>

namespace orbiedit {

// Label edits in a line box that takes at most `maxLength` characters.
class LimitedLabelDelegate final : public QStyledItemDelegate {
public:
    LimitedLabelDelegate(int maxLength, QObject* parent) : QStyledItemDelegate(parent), m_maxLength(maxLength) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int m_maxLength;
};

// `count` square pictures of `width` pixels side by side in `strip`, black transparent.
std::vector<QPixmap> CutTreeImages(const QImage& strip, int count, int width);
// Picture `index`, or a null one outside the list.
QPixmap TreeImageAt(const std::vector<QPixmap>& images, int index);

}  // namespace orbiedit
