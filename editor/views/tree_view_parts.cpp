/*
 * Caps the length of label edits in a tree and cuts a strip of pictures into separate pixmaps that
 * are looked up by index.
 */
#include "editor/views/tree_view_parts.h"

#include <QBitmap>
#include <QLineEdit>

namespace orbiedit {

QWidget* LimitedLabelDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const
{
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // An editor that is not a line edit, such as a spin box, is returned without a limit.
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setMaxLength(m_maxLength);
    return editor;
}

std::vector<QPixmap> CutTreeImages(const QImage& strip, int count, int width)
{
    std::vector<QPixmap> images;
    for (int i = 0; i < count; ++i) {
        // With a width of 16, picture 2 covers columns 32 to 47.
        QPixmap image = QPixmap::fromImage(strip.copy(i * width, 0, width, strip.height()));
        image.setMask(image.createMaskFromColor(Qt::black));
        images.push_back(image);
    }
    return images;
}

QPixmap TreeImageAt(const std::vector<QPixmap>& images, int index)
{
    return index >= 0 && index < static_cast<int>(images.size()) ? images[static_cast<std::size_t>(index)] : QPixmap();
}

}  // namespace orbiedit
