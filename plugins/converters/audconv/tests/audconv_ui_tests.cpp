// Audconv.so offscreen: registered through its own DllRegisterComponent (as the registration
// tool calls it), loaded by the navigation list into the loader pane of the program's windows,
// over a simulated drive E holding an audio disc; clicked as a user clicks. And the component
// called directly: its drives, its refusals, Cancel and the files it announces.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "host/core/ui/kit.h"
#include "hwlayer/aspi.h"
#include "platform/registry/registry.h"
#include "testing/build_paths.h"
#include "testing/cd_audio.h"
#include "testing/component_host_double.h"
#include "testing/converter_fixture.h"
#include "testing/folder_files.h"
#include "testing/qt_modal.h"
#include "testing/scsi_disc.h"

namespace {

namespace fs = std::filesystem;
namespace cd = orbi::testing::cd;
using orbi::host::ui::FindControl;
using orbi::testing::VisibleWindow;
using orbi::testing::PickMenuEntry;
using orbi::testing::WhileModal;
using orbi::testing::scsi::Disc;
using orbi::testing::scsi::DiscDrive;
using orbi::testing::scsi::DiscDrives;

// The row must exist, as topLevelItem gives null outside the list; the tests check the row count
// before calling this.
QString Cell(QTreeWidget* list, int row, int column) { return list->topLevelItem(row)->text(column); }

void SetText(QWidget* dialog, int id, const std::string& text)
{
    // A failed assertion leaves this helper only, so the calling test goes on and may report
    // further failures.
    auto* field = qobject_cast<QLineEdit*>(FindControl(dialog, id));
    ASSERT_NE(field, nullptr) << id;
    field->setText(QString::fromStdString(text));
}

void Press(QWidget* dialog, int id)
{
    auto* button = qobject_cast<QPushButton*>(FindControl(dialog, id));
    ASSERT_NE(button, nullptr) << id;
    // A simulated click passes through the button's own event handling, so a disabled button does
    // not react as it would if its slot were called.
    QTest::mouseClick(button, Qt::LeftButton);
}

// Track lengths in sectors, shared by the discs and the file checks. At 75 sectors a second they
// show as 3:00, 0:00 and 1:06.
constexpr std::uint32_t kLengths[] = {13500, 28, 5000};

class AudconvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
        out = fs::path(orbi::testing::scsi::PrivatePath("rips"));
        fs::remove_all(out);
        fs::create_directories(out);
        // The library is opened when the fixture is constructed, so a failure can first be
        // reported here, with the loader's own message.
        ASSERT_TRUE(library.Loaded()) << ::dlerror();
    }
    void TearDown() override
    {
        // Both the ASPI drives and the drive table live outside the fixture. InstallDrives sets
        // the two together, so they are cleared together.
        SetAspiDrives(nullptr);
        orbi::ReplaceDriveTable({});
        fs::remove_all(out);
    }
    // Drives E, F, ... (CD-ROM drives of the map, targets 0, 1, ... of adapter 0) with discs.
    void InstallDrives(int count)
    {
        // C is a fixed disk, which gives the tests a drive letter that is not a CD-ROM drive.
        std::vector<std::pair<char, orbi::DriveEntry>> table{{'C', orbi::DriveEntry{"/", DRIVE_FIXED, "", ""}}};
        std::vector<DiscDrive> drives;
        for (int i = 0; i < count; ++i) {
            const char letter = static_cast<char>('E' + i);
            discs.push_back(std::make_shared<Disc>());
            // The letter has to be the same in the ASPI list and in the drive table, because the
            // component is reached by drive letter and by SCSI address. For i = 1 both say F, with
            // target 1 and device sr1.
            drives.push_back({letter, {0, 0, static_cast<std::uint8_t>(i), 0}, discs.back()});
            table.push_back({letter, orbi::DriveEntry{"", DRIVE_CDROM, "", "sr" + std::to_string(i)}});
        }
        orbi::ReplaceDriveTable(table);
        SetAspiDrives(std::make_unique<DiscDrives>(drives));
    }
    // The settings dialog answered with the prefix "Take" and the rips folder, after it has
    // refused a folder that does not exist and a prefix naming a folder.
    bool AnswerSettings(bool refusalsFirst)
    {
        // Answering false while the dialog is not up yet lets Convert try again on its next call.
        QWidget* dialog = VisibleWindow("WaveFileConversion");
        if (!dialog)
            return false;
        if (refusalsFirst) {
            // The example label follows the prefix as it is typed, with 00 in the place of the
            // track number.
            auto* example = qobject_cast<QLabel*>(FindControl(dialog, 2003));
            SetText(dialog, 2000, "Take");
            EXPECT_EQ(example ? example->text() : QString(), QStringLiteral("( Take_Track00.wav )"));
            // The prefix is valid at this point, so only the missing folder can cause the refusal.
            // Below, the folder is put right before the bad prefix is tried, for the same reason.
            SetText(dialog, 2001, (out / "missing").string());
            Press(dialog, IDOK);
            EXPECT_TRUE(dialog->isVisible()) << "a folder that does not exist is refused";
            EXPECT_EQ(prompts.texts.back(), (out / "missing").string() + " does not exist, you must select an existing directory");
            SetText(dialog, 2000, "../Take");
            SetText(dialog, 2001, out.string());
            Press(dialog, IDOK);
            EXPECT_TRUE(dialog->isVisible()) << "a prefix with a separator is refused";
            EXPECT_NE(prompts.texts.back().find("may not contain"), std::string::npos);
            // The valid prefix has to be put back, or the last OK would be refused too and the
            // modal dialog would stay open.
            SetText(dialog, 2000, "Take");
        }
        // Without refusalsFirst the fields are accepted as the dialog filled them, so the prefix
        // and folder must already be stored in the settings.
        Press(dialog, IDOK);
        return true;
    }
    // Opens a menu, picks `entry`, answers the settings dialog; `during` runs while the
    // conversion goes on until it answers true. The step reached: 2 converted, 3 `during` done.
    int Convert(const std::function<void()>& open, const char* entry, bool refusalsFirst,
                const std::function<bool()>& during = {})
    {
        // A returned 0 means the menu entry was not picked, and 1 that the settings dialog was not
        // answered.
        int step = 0;
        // `open` blocks in the menu and the dialogs it brings up, so the user's part has to run
        // from the callback. Each call takes one step at most, and a step whose window is not
        // there yet is tried again later.
        WhileModal(open, [&] {
            if (step == 0 && PickMenuEntry(entry))
                step = 1;
            else if (step == 1 && AnswerSettings(refusalsFirst))
                step = 2;
            else if (step == 2 && during && during())
                step = 3;
            // The answer stays false so that the callback keeps being called until `open` returns
            // by itself, when the conversion is over.
            return false;
        });
        return step;
    }
    void ExpectTrackFile(int track, const std::vector<std::uint32_t>& starts)
    {
        // The literal 0 before the number makes this fit for tracks 1 to 9 only.
        const fs::path path = out / ("Take_Track0" + std::to_string(track) + ".wav");
        const std::string file = orbi::testing::FileBytes(path);
        const std::uint32_t data = kLengths[track - 1] * 2352;
        // The size is asserted first, so a short file is reported as such and the comparison at
        // offset 44 has a header to skip.
        ASSERT_EQ(file.size(), 44u + data) << path;
        EXPECT_EQ(cd::WaveHeaderMismatch(file, data), "") << path;
        EXPECT_TRUE(file.compare(44, std::string::npos, cd::GeneratedBytes(starts[track - 1], kLengths[track - 1])) == 0)
            << path << ": the generated frames, byte for byte";
    }

    // Members are destroyed in reverse order, so the library, declared first, goes after the
    // prompts and discs.
    orbi::testing::ConverterLibrary library{AUDCONV_LIBRARY};
    orbi::testing::PromptRecorder prompts;
    fs::path out;
    std::vector<std::shared_ptr<Disc>> discs;
};

TEST_F(AudconvTest, TheLoaderPaneListsTheDiscAndConvertsAllTracksThenTheSelectedRowOfTrack3)
{
    // Registration, drive and disc all have to be in place before the program starts, because the
    // loader pane looks for them as it comes up.
    ASSERT_TRUE(library.Register("Corvane Audio Converter"));
    InstallDrives(1);
    const auto starts = cd::InsertAudio(*discs[0], {kLengths[0], kLengths[1], kLengths[2]});

    orbi::testing::LoaderProgram program;
    CLoaderPane* pane = program.Start();
    ASSERT_NE(pane, nullptr);
    CLoaderTreeCtrl* tree = pane->Tree();
    EXPECT_EQ(program.Drive(true), QStringLiteral("E:\\ (Audio CD)"));
    // Kept to find the drive's row again when its context menu is opened.
    const QModelIndex e = tree->currentIndex();
    auto* list = pane->Morph()->findChild<QTreeWidget*>(QStringLiteral("TrackList"));
    ASSERT_NE(list, nullptr) << "the track list lives in the morph";
    EXPECT_TRUE(list->isVisible());
    // The pane's ordinary file list gives way to the track list while an audio disc is shown.
    EXPECT_FALSE(pane->Morph()->List()->isVisible());
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Name"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Size"));
    EXPECT_EQ(list->headerItem()->text(2), QStringLiteral("Type"));
    ASSERT_EQ(list->topLevelItemCount(), 3);
    const QString rows[3][3] = {{"Track 01", "3:00", "CD Audio Track"},
                                {"Track 02", "0:00", "CD Audio Track"},
                                {"Track 03", "1:06", "CD Audio Track"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(Cell(list, r, c), rows[r][c]) << r << "," << c;

    // "Convert CD to Wave..." from the drive's menu.
    const int readsBefore = discs[0]->Reads();
    // Collects each new label text once. The callback only looks in now and then, so a short track
    // such as the one of 28 sectors can come and go unseen.
    std::vector<QString> shown;
    const int step = Convert(
        [&] {
            // The view takes its context menu events at the viewport, with a position relative to
            // it; the global position is where the menu opens.
            const QPoint at = tree->visualRect(e).center();
            QContextMenuEvent menu(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
            QCoreApplication::sendEvent(tree->viewport(), &menu);
        },
        "Convert CD to Wave...", true,
        [&] {
            if (QWidget* progress = VisibleWindow("AudioDiskConversion"))
                if (auto* text = qobject_cast<QLabel*>(FindControl(progress, 2005));
                    text && !text->text().isEmpty() && (shown.empty() || shown.back() != text->text()))
                    shown.push_back(text->text());
            // Staying false keeps the step at 2, so the label is watched until the conversion
            // ends.
            return false;
        });
    ASSERT_EQ(step, 2);
    EXPECT_EQ(orbi::testing::FolderNames(out), (std::vector<std::string>{"Take_Track01.wav", "Take_Track02.wav", "Take_Track03.wav"}));
    for (int t = 1; t <= 3; ++t)
        ExpectTrackFile(t, starts);
    // The requests for 27 sectors each add up to 688 for the three tracks, with no repeated read
    // on a disc without bad sectors.
    EXPECT_EQ(discs[0]->Reads() - readsBefore, 500 + 2 + 186);
    ASSERT_FALSE(shown.empty()) << "the progress dialog showed the tracks";
    const std::vector<QString> texts{QStringLiteral("Track 01 (1 of 3 tracks)"), QStringLiteral("Track 02 (2 of 3 tracks)"),
                                     QStringLiteral("Track 03 (3 of 3 tracks)")};
    // The search goes on from the last match, so tracks may be missing but not out of order: 01
    // then 03 passes, while 03 then 01 fails because 01 lies before the place reached.
    auto next = texts.begin();
    for (const QString& t : shown) {
        next = std::find(next, texts.end(), t);
        ASSERT_NE(next, texts.end()) << t.toStdString() << ": the tracks in order";
    }
    EXPECT_EQ(VisibleWindow("AudioDiskConversion"), nullptr) << "closed after the run";
    // The accepted prefix is stored, and the second conversion below relies on it when it confirms
    // the dialog unchanged.
    EXPECT_EQ(orbi::reg::ReadString(HKEY_CURRENT_USER, "Software\\Corvane\\OrbiStudio\\Settings",
                                    "ConversionFilePrefix", ""),
              "Take");

    // Sorted by Size (the seconds), again reversed; the selected row of track 3 is converted.
    for (const auto& f : fs::directory_iterator(out))
        fs::remove(f.path());
    QHeaderView* header = list->header();
    // A point 10 pixels inside the Size section, clear of the edge where a drag would resize the
    // column.
    const QPoint sizeHeader(header->sectionViewportPosition(1) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeader);
    // Ascending by seconds the rows are 0, 66 and 180, which puts the tracks in the order 2, 3, 1.
    EXPECT_EQ(Cell(list, 0, 0), QStringLiteral("Track 02"));
    EXPECT_EQ(Cell(list, 1, 0), QStringLiteral("Track 03"));
    EXPECT_EQ(Cell(list, 2, 0), QStringLiteral("Track 01"));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sizeHeader);
    EXPECT_EQ(Cell(list, 0, 0), QStringLiteral("Track 01"));
    EXPECT_EQ(Cell(list, 1, 0), QStringLiteral("Track 03"));
    EXPECT_EQ(Cell(list, 2, 0), QStringLiteral("Track 02"));
    // After sorting, track 3 is in row 1, where track 2 stood before. A conversion that took the
    // row index for the track would write the wrong file.
    const QRect row3 = list->visualItemRect(list->topLevelItem(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row3.center());
    ASSERT_EQ(list->selectedItems().size(), 1);
    // Bit 0 of the state tells that the command can be used; without a selected row the state is
    // 0, as the next test checks.
    EXPECT_EQ(pane->GetCommandState(15) & 1, 1) << "a row is selected";
    EXPECT_EQ(Convert(
                  [&] {
                      QContextMenuEvent menu(QContextMenuEvent::Mouse, row3.center(),
                                             list->viewport()->mapToGlobal(row3.center()));
                      QCoreApplication::sendEvent(list->viewport(), &menu);
                  },
                  "Convert Track to Wave", false),
              2);
    // The folder was emptied before the sort, so a single name shows that only the selected track
    // was converted.
    EXPECT_EQ(orbi::testing::FolderNames(out), std::vector<std::string>{"Take_Track03.wav"});
    ExpectTrackFile(3, starts);
    EXPECT_EQ(program.Exit(), 0);
}

// The component as the host holds it: five drives, the sixth refused; a data track first and a
// drive that is no CD-ROM drive refused; Cancel after the first track; unreadable sectors told.
TEST_F(AudconvTest, TheComponentRefusesASixthDriveAndDataDiscsAndStopsOnCancel)
{
    // The entry point gives null for a kind of component that this library does not provide.
    EXPECT_EQ(library.Entry<TLXGetComponentInterfaceProc>("TLXGetComponentInterface")(kComponentEffects), nullptr);
    const auto component = library.Create();
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->GetCaps(), 3);
    char name[16] = "unchanged";
    // With a size of 10 the buffer is left alone and with 11 it is filled. Both calls return true,
    // so the result does not tell whether a name was written.
    EXPECT_TRUE(component->GetName(name, 10));
    EXPECT_STREQ(name, "unchanged");
    EXPECT_TRUE(component->GetName(name, 11));
    EXPECT_STREQ(name, "Audio CD");
    char help[kComponentTextChars];
    // The returned pointer is the caller's own buffer, so the text lives as long as that buffer.
    ASSERT_EQ(component->GetHelpFile(help), help);
    EXPECT_EQ(fs::path(help).filename(), "Audconv.html");

    orbi::testing::NullComponentHost host;
    // The pane becomes a child of this widget and is deleted with it; as a later local it goes
    // before the host and the component do.
    QWidget parent;
    parent.resize(600, 300);
    parent.show();
    component->SetHost(&host);
    QWidget* pane = component->CreatePane(&parent);
    ASSERT_NE(pane, nullptr);
    pane->setParent(&parent);

    InstallDrives(7);
    std::vector<std::vector<std::uint32_t>> starts;
    // Only the second disc, in drive F, begins with a data track. The start sectors are kept for
    // each disc to place a bad sector and to check the files.
    for (int i = 0; i < 7; ++i)
        starts.push_back(cd::InsertAudio(*discs[static_cast<std::size_t>(i)], {kLengths[0], kLengths[1], kLengths[2]}, i == 1 ? 1 : 0));
    // letter << 24 | adapter << 16 | LUN << 8 | target
    const auto address = [](int i) { return static_cast<std::uint32_t>(('E' + i) << 24 | i); };
    const char* roots[] = {"E:\\", "F:\\", "G:\\", "H:\\", "I:\\", "J:\\", "K:\\"};
    // The address belongs to a drive with an audio disc, so the refusal comes from the type of C
    // in the drive table.
    EXPECT_FALSE(component->ProbeDrive("C:\\", address(0))) << "not a CD-ROM drive";
    EXPECT_TRUE(component->ProbeDrive(roots[0], address(0)));
    EXPECT_FALSE(component->ProbeDrive(roots[1], address(1))) << "a data track first";
    for (int i = 2; i <= 4; ++i)
        EXPECT_TRUE(component->ProbeDrive(roots[i], address(i))) << i;
    EXPECT_FALSE(component->ProbeDrive(roots[5], address(5))) << "five drives are known: the sixth is refused";
    EXPECT_FALSE(component->ProbeDrive(roots[6], address(6)));

    // The last drive accepted (I) is current; a sector of track 3 cannot be read.
    discs[4]->SetUnreadable(starts[4][2] + 100);
    // A known drive is accepted again although all five places are taken, and becomes the one
    // whose tracks the pane lists.
    ASSERT_TRUE(component->ProbeDrive(roots[4], address(4)));
    ASSERT_TRUE(component->ShowPane(true));
    auto* list = qobject_cast<QTreeWidget*>(pane);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(component->GetCommandState(15), 0) << "no row selected";

    const char* settings = "Software\\Corvane\\OrbiStudio\\Settings";
    // The settings are stored beforehand because the conversions below press OK without typing
    // anything.
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, settings, "ConversionFilePrefix", "Take"));
    ASSERT_TRUE(orbi::reg::WriteString(HKEY_CURRENT_USER, settings, "ConversionDirectory", out.string()));
    // Opens the same drive menu as in the program, but by a direct call; it does not return before
    // the conversion is over, which is why Convert wraps it.
    const auto rightClick = [&] { component->OnTreeRightClick(nullptr, 10, 10); };
    EXPECT_EQ(Convert(rightClick, "Convert CD to Wave...", false), 2);
    EXPECT_EQ(orbi::testing::FolderNames(out), (std::vector<std::string>{"Take_Track01.wav", "Take_Track02.wav", "Take_Track03.wav"}));
    EXPECT_EQ(host.added, (std::vector<std::string>{(out / "Take_Track01.wav").string(), (out / "Take_Track02.wav").string(),
                                                    (out / "Take_Track03.wav").string()}))
        << "every file is announced to the sound database";
    ASSERT_FALSE(prompts.texts.empty());
    // The message names only the track with lost sectors and counts them. It comes after the files
    // were written, as a notice and not as a failure.
    EXPECT_EQ(prompts.texts.back(), "Some sectors could not be read and were written as silence:\nTrack 03: 1 sector(s)");
    EXPECT_EQ(fs::file_size(out / "Take_Track03.wav"), 44u + kLengths[2] * 2352) << "the track keeps its length";

    // Cancel while a track is ripped: that track is finished, nothing after it.
    for (const auto& f : fs::directory_iterator(out))
        fs::remove(f.path());
    // Leaves only the files of the cancelled run to be counted at the end.
    host.added.clear();
    int ripping = 0;  // the track shown when Cancel was pressed
    EXPECT_EQ(Convert(rightClick, "Convert CD to Wave...", false,
                      [&] {
                          QWidget* progress = VisibleWindow("AudioDiskConversion");
                          auto* text = progress ? qobject_cast<QLabel*>(FindControl(progress, 2005)) : nullptr;
                          if (!text || text->text().isEmpty())
                              return false;  // no track begun yet
                          // Characters 6 and 7 hold the two-digit number, so "Track 02 (2 of 3
                          // tracks)" gives 2. It is read in the same callback that presses Cancel,
                          // so it names the track on show at that moment.
                          ripping = text->text().mid(6, 2).toInt();  // "Track 0N (N of 3 tracks)"
                          Press(progress, IDCANCEL);
                          // Answering true moves Convert on to step 3, so Cancel is pressed only
                          // once.
                          return true;
                      }),
              3);
    // Which track is under way when the callback finds the dialog depends on timing, so any of the
    // three is accepted and the expected files follow from it: with 2, tracks 1 and 2 must be
    // there.
    ASSERT_GE(ripping, 1);
    ASSERT_LE(ripping, 3);
    std::vector<std::string> written;
    for (int t = 1; t <= ripping; ++t) {
        written.push_back("Take_Track0" + std::to_string(t) + ".wav");
        // The track being ripped when Cancel came is checked in full too: it must be complete, not
        // cut short.
        ExpectTrackFile(t, starts[4]);
    }
    EXPECT_EQ(orbi::testing::FolderNames(out), written);
    // Files are announced to the host for the finished tracks alone.
    EXPECT_EQ(host.added.size(), written.size());

    component->ShowPane(false);
    // Hiding empties the list but keeps the widget, so the pointer can still be used here.
    EXPECT_EQ(list->topLevelItemCount(), 0) << "rows removed on hide";
}

}  // namespace
