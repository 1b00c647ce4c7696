// An editor's frame and view bound to a fake instance, offscreen, shown and painted once: the
// window tests' fixture for every editor on the framework.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <functional>

#include <gtest/gtest.h>

#include "host/core/ui/kit.h"
#include "plugins/effects/framework/fx_ui.h"
#include "plugins/effects/framework/tests/fx_fakes.h"
#include "testing/qt_modal.h"

namespace orbi::fxed::test {

inline QWidget* Child(QWidget* root, const char* name)
{
    return root ? root->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
}

inline QDialog* OpenDialog(int id)
{
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    return d && orbi::host::ui::ControlId(d) == id ? d : nullptr;
}

template <typename W>
W* ById(QWidget* root, int id)
{
    for (W* w : root->findChildren<W*>())
        if (orbi::host::ui::ControlId(w) == id)
            return w;
    return nullptr;
}

inline void ClickRow(QListWidget* list, int row)
{
    list->scrollToItem(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

// A top-bar button of the view pressed and released on it.
inline void PressTopBar(QWidget* view, QPoint at)
{
    QTest::mousePress(view, Qt::LeftButton, {}, at);
    QTest::mouseRelease(view, Qt::LeftButton, {}, at);
}

// The view's Save button, `name` typed into dialog 176, OK; false when the dialog never came.
inline bool SaveThroughDialog(QWidget* view, const char* name)
{
    bool saved = false;
    orbi::testing::WhileModal([&] { PressTopBar(view, QPoint(457, 16)); },
                              [&] {
                                  QDialog* d = OpenDialog(176);
                                  if (!d)
                                      return false;
                                  QTest::keyClicks(ById<QLineEdit>(d, 1002), name);
                                  QTest::mouseClick(ById<QPushButton>(d, 1), Qt::LeftButton);
                                  return saved = true;
                              });
    return saved;
}

struct EditorWindow {
    // `status` is the flag word at +8; `prepare` sets the instance up before the first paint.
    explicit EditorWindow(const EditorIdentity& id, std::uint32_t status = 0,
                          const std::function<void(FakeInstance&)>& prepare = {})
    {
        inst.SetWord(8, status);
        if (prepare)
            prepare(inst);
        inst.SetWord(id.spec->ReadyOffset(), 1);
        parent.resize(740, 420);
        frame = new CEffectEditorFrame();
        EXPECT_TRUE(frame->CreateFrame(id, &parent));
        frame->CreateView(id, {});
        view = frame->view();
        view->BindPanes(&inst);
        parent.show();
        view->repaint();
        QApplication::processEvents();
    }
    FxSkinnedWnd* Pane(FxPane p) const { return view->pane(p); }
    std::uint8_t* block() { return inst.mem(); }

    FakeInstance inst;
    QWidget parent;
    CEffectEditorFrame* frame = nullptr;
    CEffectEditorView* view = nullptr;
    Prompts prompts;
};

// The pixels of the text colour (white, and the light edges of its letters) in `area` of the
// pane as drawn now: their bounding rectangle, empty when there are none.
inline QRect TextPixels(QWidget* pane, const QRect& area)
{
    const QImage image = pane->grab().toImage();
    QRect found;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() >= 160 && c.green() >= 160 && c.blue() >= 160)
                found |= QRect(x, y, 1, 1);
        }
    return found;
}

// The Input readout's box on the mixer (its art is 36 x 13 at 15,176) and the text's own box
// inside it: a whole text lies within the text box with a free column on each side.
inline constexpr QRect kInputReadoutArt(15, 176, 36, 13);
inline constexpr QRect kInputReadoutText(17, 177, 31, 10);

}  // namespace orbi::fxed::test
