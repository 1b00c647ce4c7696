// The articulation macros in the editor's frame offscreen: the save dialog through the frame's
// SaveMacro entry (the one the region view calls), the list and edit dialogs through Edit
// macros, the list kept between frames, and the hot keys from the application's key filter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editor/document/tests/doc_test_util.h"
#include "editor/views/macro_dialogs.h"
#include "editor/views/main_frame.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/splash.h"
#include "platform/base/base.h"
#include "platform/registry/registry.h"
#include "testing/qt_modal.h"

namespace {

using namespace orbiedit;
using orbi::host::ui::FindControl;
namespace rt = orbi::testing;


template <class T>
T* Control(QWidget* parent, int id)
{
    return qobject_cast<T*>(FindControl(parent, id));
}

// Runs `open` and, once a dialog of `id` is up, `act` on it once.
void OnDialog(int id, const std::function<void()>& open, const std::function<void(QDialog*)>& act)
{
    bool done = false;
    rt::WhileModal(open, [&] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (done || !modal || orbi::host::ui::ControlId(modal) != id)
            return done;
        done = true;
        act(modal);
        return true;
    });
}

void TypeChord(QWidget* dialog, Qt::Key key, Qt::KeyboardModifiers mods)
{
    auto* edit = Control<CHotKeyEdit>(dialog, kIdMacroHotKey);
    ASSERT_NE(edit, nullptr);
    QTest::keyClick(edit, key, mods);
}

void Click(QWidget* dialog, int id)
{
    auto* button = Control<QPushButton>(dialog, id);
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

// An instrument window that takes every macro it is offered (or refuses them all).
class MacroWindow final : public QWidget, public IMacroTarget {
public:
    MacroWindow()
    {
        auto* layout = new QVBoxLayout(this);
        field = new QLineEdit(this);
        layout->addWidget(field);
        setFocusPolicy(Qt::StrongFocus);
    }
    bool ApplyMacro(const CArtMacro& macro) override
    {
        applied.push_back(macro.name);
        return accept;
    }
    QLineEdit* field;
    std::vector<std::string> applied;
    bool accept = true;
};

class Macros : public ::testing::Test {
protected:
    void SetUp() override
    {
        CSplashWnd::EnableSplashScreen(false);
        ::unlink(MacroFilePath().c_str());
        orbi::reg::WriteDword(HKEY_CURRENT_USER, kGeneralKey, "MacroApplyMask", kMacroAllPages);
    }
    // Every prompt in order; a frame without a server says nothing of it.
    doctest::PromptScript prompts;
    EditorSettings settings;
};

TEST_F(Macros, SavingThroughTheFramesEntryWithItsChecks)
{
    CMainFrame frame(settings, false);
    EXPECT_FALSE(frame.SaveMacro(nullptr)) << "nothing without a cell";
    CVoxSubregion cell;
    cell.Eg1().attack = 0.75;

    // The boxes start from the default mask (63); Set all then Clear all leaves them empty and
    // Save is refused; a bare arrow is refused; Shift+Right is taken.
    bool saved = false;
    OnDialog(272, [&] { saved = frame.SaveMacro(&cell); }, [&](QDialog* d) {
        for (const IncludeBox& box : IncludeBoxes())
            EXPECT_TRUE(Control<QCheckBox>(d, box.id)->isChecked()) << box.label;
        Control<QComboBox>(d, kIdMacroName)->setEditText(QStringLiteral("Pad"));
        Click(d, kIdMacroSetAll);
        Click(d, kIdMacroClearAll);
        prompts.Expect("You must check at least one parameter set.");
        prompts.Expect("The arrow keys are reserved for window navigation.");
        for (const IncludeBox& box : IncludeBoxes())
            EXPECT_FALSE(Control<QCheckBox>(d, box.id)->isChecked()) << box.label;
        Click(d, IDOK);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(prompts.texts.back(), "You must check at least one parameter set.");
        Control<QCheckBox>(d, 1773)->setChecked(true);
        Control<QCheckBox>(d, 1774)->setChecked(true);
        TypeChord(d, Qt::Key_Right, Qt::NoModifier);
        Click(d, IDOK);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(prompts.texts.back(), "The arrow keys are reserved for window navigation.");
        // Ctrl alone is refused by the control: the key is taken without it.
        TypeChord(d, Qt::Key_M, Qt::ControlModifier);
        EXPECT_EQ(Control<CHotKeyEdit>(d, kIdMacroHotKey)->text(), QStringLiteral("M"));
        TypeChord(d, Qt::Key_Right, Qt::ShiftModifier);
        EXPECT_EQ(Control<CHotKeyEdit>(d, kIdMacroHotKey)->text(), QStringLiteral("Shift+Right"));
        Click(d, IDOK);
    });
    ASSERT_TRUE(saved);
    ASSERT_EQ(frame.Macros().size(), 1u);
    const CArtMacro& pad = *frame.Macros()[0];
    EXPECT_EQ(pad.name, "Pad");
    EXPECT_EQ(pad.includeMask, kMacroEg1Lfo1 | kMacroFilter);
    EXPECT_EQ(pad.hotKey, 0x27);
    EXPECT_EQ(pad.modifiers, kHotShift | kHotExtended);
    EXPECT_DOUBLE_EQ(pad.articulation.Eg1().attack, 0.75);
    EXPECT_EQ(frame.MacroApplyMask(), kMacroEg1Lfo1 | kMacroFilter) << "the mask becomes the default";

    // The same name in other case: asked, then replaced with the name as typed; picking the
    // macro in the box shows its mask and hot key.
    cell.Eg1().attack = 2;
    OnDialog(272, [&] { saved = frame.SaveMacro(&cell); }, [&](QDialog* d) {
        auto* name = Control<QComboBox>(d, kIdMacroName);
        ASSERT_EQ(name->count(), 1);
        name->setCurrentIndex(0);
        Q_EMIT name->activated(0);
        EXPECT_EQ(Control<CHotKeyEdit>(d, kIdMacroHotKey)->text(), QStringLiteral("Shift+Right"));
        name->setEditText(QStringLiteral("PAD"));
        EXPECT_EQ(name->lineEdit()->maxLength(), 63);
        prompts.Expect("Replace existing macro \"Pad\"?", IDYES);
        Click(d, IDOK);
    });
    ASSERT_TRUE(saved);
    ASSERT_EQ(frame.Macros().size(), 1u);
    EXPECT_EQ(prompts.texts.back(), "Replace existing macro \"Pad\"?");
    EXPECT_EQ(frame.Macros()[0]->name, "PAD");
    EXPECT_DOUBLE_EQ(frame.Macros()[0]->articulation.Eg1().attack, 2);
}

TEST_F(Macros, TheListDialogWorksOnACopyKeptOnOk)
{
    {
        CMainFrame frame(settings, false);
        CVoxSubregion cell;
        for (const char* name : {"one", "two", "three"})
            OnDialog(272, [&] { frame.SaveMacro(&cell); }, [&](QDialog* d) {
                Control<QComboBox>(d, kIdMacroName)->setEditText(QString::fromUtf8(name));
                if (std::string(name) == "two")
                    TypeChord(d, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
                Click(d, IDOK);
            });
        ASSERT_EQ(frame.Macros().size(), 3u);

        // Cancel: the deletion is forgotten.
        OnDialog(271, [&] { EXPECT_FALSE(frame.EditMacros()); }, [&](QDialog* d) {
            auto* list = qobject_cast<CMacroListDlg*>(d);
            ASSERT_NE(list, nullptr);
            list->List()->setCurrentItem(list->List()->topLevelItem(0));
            list->OnDelete();
            Click(d, IDCANCEL);
        });
        EXPECT_EQ(frame.Macros().size(), 3u);

        // OK: texts, a delete of the last row, a rename over "one", kept.
        OnDialog(271, [&] { EXPECT_TRUE(frame.EditMacros()); }, [&](QDialog* d) {
            auto* list = qobject_cast<CMacroListDlg*>(d);
            QTreeWidget* view = list->List();
            ASSERT_EQ(view->topLevelItemCount(), 3);
            EXPECT_EQ(view->topLevelItem(1)->text(1), QStringLiteral("Ctrl+Shift+K"));
            EXPECT_EQ(view->topLevelItem(1)->text(2), QStringLiteral("All"));
            list->SortBy(MacroColumn::Name);
            EXPECT_EQ(view->topLevelItem(0)->text(0), QStringLiteral("one"));
            EXPECT_EQ(view->topLevelItem(2)->text(0), QStringLiteral("two"));
            view->setCurrentItem(view->topLevelItem(2));
            list->OnDelete();
            ASSERT_EQ(view->topLevelItemCount(), 2);
            EXPECT_EQ(view->currentItem(), view->topLevelItem(1)) << "the new last row";
            OnDialog(274, [&] { list->OnProperties(); }, [&](QDialog* e) {
                EXPECT_EQ(Control<QLineEdit>(e, kIdMacroName)->text(), QStringLiteral("three"));
                Control<QLineEdit>(e, kIdMacroName)->setText(QStringLiteral("one"));
                TypeChord(e, Qt::Key_M, Qt::ControlModifier);  // any chord here
                prompts.Expect("Overwrite existing macro \"one\"?", IDYES);
                Click(e, IDOK);
            });
            EXPECT_EQ(prompts.texts.back(), "Overwrite existing macro \"one\"?");
            ASSERT_EQ(view->topLevelItemCount(), 1);
            EXPECT_EQ(view->topLevelItem(0)->text(1), QStringLiteral("Ctrl+M"));
            Click(d, IDOK);
        });
        ASSERT_EQ(frame.Macros().size(), 1u);
        EXPECT_EQ(frame.Macros()[0]->hotKey, 'M');
        EXPECT_EQ(frame.Macros()[0]->modifiers, kHotCtrl);
    }
    // The frame saved its list and default mask when it went; a new one reads them.
    EXPECT_EQ(orbi::reg::ReadDword(HKEY_CURRENT_USER, kGeneralKey, "MacroApplyMask", 0), 63u);
    CMainFrame again(settings, false);
    ASSERT_EQ(again.Macros().size(), 1u);
    EXPECT_EQ(again.Macros()[0]->name, "one");
}

TEST_F(Macros, HotKeysFireFromTheKeyFilterInAnInstrumentWindow)
{
    CMainFrame frame(settings, false);
    CVoxSubregion cell;
    OnDialog(272, [&] { frame.SaveMacro(&cell); }, [&](QDialog* d) {
        Control<QComboBox>(d, kIdMacroName)->setEditText(QStringLiteral("Right"));
        TypeChord(d, Qt::Key_Right, Qt::ShiftModifier);
        Click(d, IDOK);
    });
    OnDialog(272, [&] { frame.SaveMacro(&cell); }, [&](QDialog* d) {
        Control<QComboBox>(d, kIdMacroName)->setEditText(QStringLiteral("Ctrl"));
        TypeChord(d, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
        Click(d, IDOK);
    });
    ASSERT_EQ(frame.Macros().size(), 2u);
    ASSERT_EQ(frame.Macros()[0]->modifiers, kHotShift | kHotExtended);

    auto* window = new MacroWindow;
    QMdiSubWindow* sub = frame.MdiArea()->addSubWindow(window);
    frame.show();
    sub->show();
    QApplication::setActiveWindow(&frame);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    frame.MdiArea()->setActiveSubWindow(sub);
    window->setFocus();
    ASSERT_TRUE(rt::PumpUntil([&] { return QApplication::focusWidget() == window; }, 5000));

    QTest::keyClick(window, Qt::Key_Right, Qt::ShiftModifier);
    ASSERT_EQ(window->applied.size(), 1u) << "the stored extended-key bit does not stop Shift+Right";
    EXPECT_EQ(window->applied[0], "Right");
    QTest::keyClick(window, Qt::Key_Right);
    EXPECT_EQ(window->applied.size(), 1u);

    // In a text field only chords with Ctrl or Alt fire.
    window->field->setFocus();
    ASSERT_TRUE(rt::PumpUntil([&] { return QApplication::focusWidget() == window->field; }, 5000));
    QTest::keyClick(window->field, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(window->applied.size(), 1u);
    QTest::keyClick(window->field, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(window->applied.size(), 2u);
    EXPECT_EQ(window->applied[1], "Ctrl");

    // Under a modal dialog nothing fires.
    OnDialog(271, [&] { frame.EditMacros(); }, [&](QDialog* d) {
        QTest::keyClick(d, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(d, Qt::Key_Right, Qt::ShiftModifier);
        Click(d, IDCANCEL);
    });
    EXPECT_EQ(window->applied.size(), 2u);

    // A window that refuses lets the key go on; the frame's entry says so.
    window->accept = false;
    EXPECT_FALSE(frame.DispatchMacroKey(0x27, kHotShift));
    EXPECT_EQ(window->applied.size(), 3u);
    EXPECT_FALSE(frame.DispatchMacroKey(0x27, 0)) << "no macro of that chord";
    EXPECT_EQ(window->applied.size(), 3u);
}

}  // namespace
