// File Properties (dialog 106) offscreen over real wave files: the merge boxes, OK enabling,
// the first click on 1130, and OK writing the typed keywords into every selected file.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "host/database/tests/file_rows_fixture.h"
#include "host/database/ui/file_properties_dialog.h"

namespace orbi::db::testing {
namespace {

// The two tests with files write waves with chosen INFO tags, add a row for each and hand All() to
// the dialog. They call OnInitDialog() directly, so the controls are filled without a modal loop,
// and they read the tags back from the files after OK.
constexpr int kName = 0, kKeywords = 12;

using FilePropertiesDialog = FileRowsFixture;

TEST_F(FilePropertiesDialog, OneFileHidesMergeAndEnablesOkOnAnEdit)
{
    Open();
    const std::string path = Put("one.wav", WaveBytes({{"INAM", "Old"}}));
    Row(path);
    CFilePropertiesDlg dialog(nullptr, db.get(), All());
    ASSERT_TRUE(dialog.OnInitDialog());
    // isVisibleTo() tells whether the widget would show once the dialog does, so it works without
    // showing the dialog.
    EXPECT_FALSE(dialog.MergeHeading(0)->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.MergeBox(kKeywords)->isVisibleTo(&dialog));
    EXPECT_EQ(static_cast<QLineEdit*>(dialog.Field(kName))->text().toStdString(), "Old");
    EXPECT_TRUE(dialog.BlankFieldsBox()->isChecked());
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    // The first click on 1130 leaves it unchecked; OK is enabled by it.
    QTest::mouseClick(dialog.BlankFieldsBox(), Qt::LeftButton);
    EXPECT_FALSE(dialog.BlankFieldsBox()->isChecked());
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    static_cast<QLineEdit*>(dialog.Field(kName))->setText("New Name");
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(WaveInfo(path, "INAM"), "New Name");
}

TEST_F(FilePropertiesDialog, SeveralFilesMergeTypedKeywords)
{
    Open();
    const std::string a = Put("a.wav", WaveBytes({{"IKEY", "GRAND"}}));
    const std::string b = Put("b.wav", WaveBytes({{"IKEY", "PIANO"}}));
    Row(a);
    Row(b);
    CFilePropertiesDlg dialog(nullptr, db.get(), All());
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_TRUE(dialog.MergeHeading(1)->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.MergeBox(kKeywords)->isChecked());
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    // Typing through key events raises the edit's change signals as a user would, which is what
    // turns OK on.
    QTest::keyClicks(dialog.Field(kKeywords), "PIANO");
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    // "GRAND" lacks the typed word, so it is appended after a space; b.wav already holds "PIANO"
    // and must not get it twice.
    EXPECT_EQ(WaveInfo(a, "IKEY"), "GRAND PIANO");
    EXPECT_EQ(WaveInfo(b, "IKEY"), "PIANO");
}

TEST_F(FilePropertiesDialog, NoDatabaseOrNoRowClosesAsCancelled)
{
    CFilePropertiesDlg none(nullptr, nullptr, {});
    // Nobody clicks here, so exec() has to return by itself; a dialog that stayed open would hang
    // the test.
    EXPECT_EQ(none.exec(), QDialog::Rejected);
}

}  // namespace
}  // namespace orbi::db::testing
