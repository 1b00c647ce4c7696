// Diskimport.so offscreen over folders pinned as CD-ROM drive F: registered through its own
// DllRegisterComponent (as the registration tool calls it) and loaded by the navigation list
// into the loader pane of the program's windows, its Import run with the real folder browser,
// import dialog and worker thread; the insert prompts are answered by swapping discs. And the
// component called directly for the cases: a missing part, Cancel, no room, an output that
// exists, descriptors refused or absent.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "host/core/ui/kit.h"
#include "host/database/ui/folder_list_dialog.h"
#include "hwlayer/aspi.h"
#include "testing/build_paths.h"
#include "testing/converter_fixture.h"
#include "testing/folder_files.h"
#include "testing/qt_modal.h"
#include "testing/scsi_disc.h"

namespace {

namespace fs = std::filesystem;
using orbi::host::ui::FindControl;
using orbi::testing::VisibleWindow;
using orbi::testing::FileBytes;
using orbi::testing::FolderNames;
using orbi::testing::WhileModal;

constexpr const char* kDescriptor =
    "[ZRVersion1]\nnInputDiskCount=3\nnOutputFileSizeMB=1\nsOutputFileName=Strings.orb\n"
    "sOutputDisplayName=Grand Strings\nsHelpFile=Strings.html\nsDisk1=strings1.or!\nsDisk2=strings2.or!\n"
    "sDisk3=strings3.or!\n";
constexpr const char* kInsert2 = "You must now insert Disk 2.  For Grand Strings to complete.";
constexpr const char* kInsert3 = "You must now insert Disk 3.  For Grand Strings to complete.";

void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string Part(int disc) { return std::string(static_cast<std::size_t>(2000 + disc * 517), static_cast<char>('a' + disc)) + "|end" + std::to_string(disc); }

orbi::db::ui::CFolderBrowser* VisibleBrowser()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<orbi::db::ui::CFolderBrowser*>(w); b && b->isVisible())
            return b;
    return nullptr;
}

QString Text(QWidget* parent, int id)
{
    auto* label = qobject_cast<QLabel*>(FindControl(parent, id));
    return label ? label->text() : QStringLiteral("(none)");
}

class DiskimportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane");
        dir = fs::path(orbi::testing::scsi::PrivatePath("diskimport"));
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        Write(dir / "disc1/zrimport.ini;1", kDescriptor);
        Write(dir / "disc1/STRINGS.HTML;1", "<html>help</html>");
        for (int n = 1; n <= 3; ++n)
            Write(dir / ("disc" + std::to_string(n)) / ("STRINGS" + std::to_string(n) + ".OR!;1"), Part(n));
        orbi::ReplaceDriveTable({{'C', orbi::DriveEntry{"/", DRIVE_FIXED, "", ""}}});
        Insert(1);
        // The optical drive under F, as the host's CD-ROM drive list finds it.
        SetAspiDrives(std::make_unique<orbi::testing::scsi::DiscDrives>(std::vector<orbi::testing::scsi::DiscDrive>{
            {'F', {0, 0, 1, 0}, std::make_shared<orbi::testing::scsi::Disc>()}}));
        ASSERT_TRUE(library.Loaded()) << ::dlerror();
    }
    void TearDown() override
    {
        SetAspiDrives(nullptr);
        orbi::ReplaceDriveTable({});
        fs::remove_all(dir);
    }
    // Drive F holds the folder of disc n.
    void Insert(int n)
    {
        orbi::SetDriveEntry('F', orbi::DriveEntry{(dir / ("disc" + std::to_string(n))).string(), DRIVE_CDROM, "", ""});
    }
    // The insert prompts are answered by putting that disc in.
    int SwapDiscs(const std::string& text)
    {
        if (text == kInsert2)
            Insert(2);
        else if (text == kInsert3)
            Insert(3);
        return IDOK;
    }
    // Presses Import and chooses the folders in turn (an empty one cancels the browser); the
    // browsers that opened.
    int Import(QWidget* pane, std::vector<fs::path> folders)
    {
        auto* button = qobject_cast<QPushButton*>(FindControl(pane, 2009));
        EXPECT_NE(button, nullptr);
        if (!button)
            return 0;
        int browsers = 0;
        WhileModal([&] { QTest::mouseClick(button, Qt::LeftButton); },
                   [&] {
                       orbi::db::ui::CFolderBrowser* browser = VisibleBrowser();
                       if (!browser || browser->property("answered").toBool())
                           return false;
                       browser->setProperty("answered", true);
                       ++browsers;
                       const fs::path folder = folders.empty() ? fs::path() : folders.front();
                       if (!folders.empty())
                           folders.erase(folders.begin());
                       if (folder.empty()) {
                           browser->reject();
                           return false;
                       }
                       browser->setDirectory(QString::fromStdString(folder.string()));
                       QApplication::processEvents();
                       browser->accept();
                       return false;
                   });
        EXPECT_TRUE(button->isEnabled()) << "enabled again after the import";
        return browsers;
    }
    orbi::testing::ConverterLibrary library{DISKIMPORT_LIBRARY};
    orbi::testing::PromptRecorder recorder;
    std::vector<std::string>& prompts = recorder.texts;
    std::function<int(const std::string&)>& answer = recorder.answer;
    fs::path dir;
};

TEST_F(DiskimportTest, TheLoaderPaneShowsTheLibraryAndImportsItAsTheDiscsAreSwapped)
{
    ASSERT_TRUE(library.Register("Corvane Multi Disk Converter"));
    orbi::testing::LoaderProgram program;
    CLoaderPane* loader = program.Start();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(program.Drive(true), QStringLiteral("F:\\ (Multi Disk CD)"));
    QWidget* pane = loader->Morph()->findChild<QWidget*>(QStringLiteral("LibraryInfoPane"));
    ASSERT_NE(pane, nullptr) << "the pane lives in the morph";
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(Text(pane, 2006), QStringLiteral("Grand Strings"));
    EXPECT_EQ(Text(pane, 2007), QStringLiteral("3 CD-Roms"));
    EXPECT_EQ(Text(pane, 2008), QStringLiteral("1 MB"));

    // At each insert prompt the dialog shows what it is doing (its queued calls run in order).
    std::vector<QString> seen;
    answer = [&](const std::string& text) {
        if (QWidget* dialog = VisibleWindow("MultiDiskImport")) {
            seen.push_back(Text(dialog, 2010));
            seen.push_back(Text(dialog, 2011));
        }
        return SwapDiscs(text);
    };
    EXPECT_EQ(Import(pane, {dir / "out"}), 1);
    const QString headline = QStringLiteral("Importing Strings.orb into %1").arg(QString::fromStdString((dir / "out").string()));
    EXPECT_EQ(seen, (std::vector<QString>{headline, QStringLiteral("Copying CD-ROM Disk 2 (strings2.or!)..."), headline,
                                          QStringLiteral("Copying CD-ROM Disk 3 (strings3.or!)...")}));
    EXPECT_EQ(prompts, (std::vector<std::string>{kInsert2, kInsert3}));
    EXPECT_EQ(FileBytes(dir / "out/Strings.orb"), Part(1) + Part(2) + Part(3)) << "the three parts joined in order";
    EXPECT_EQ(FileBytes(dir / "out/Strings.html"), "<html>help</html>") << "the help file beside it";
    EXPECT_EQ(FolderNames(dir / "out"), (std::vector<std::string>{"Strings.html", "Strings.orb"}));
    EXPECT_EQ(VisibleWindow("MultiDiskImport"), nullptr);
    EXPECT_EQ(program.Exit(), 0);
}

TEST_F(DiskimportTest, TheComponentsCasesMissingPartCancelNoRoomExistingOutputAndDescriptors)
{
    EXPECT_EQ(library.Entry<TLXGetComponentInterfaceProc>("TLXGetComponentInterface")(kComponentWaveEditors), nullptr);
    const auto component = library.Create();
    ASSERT_NE(component, nullptr);
    char name[16] = "unchanged";
    EXPECT_TRUE(component->GetName(name, 10)) << "answers true";
    EXPECT_STREQ(name, "unchanged") << "and copies nothing";
    EXPECT_TRUE(component->GetName(name, 13));
    EXPECT_STREQ(name, "unchanged");
    EXPECT_TRUE(component->GetName(name, 14));
    EXPECT_STREQ(name, "Multi Disk CD");
    EXPECT_EQ(component->CreateView(nullptr), nullptr);

    QWidget parent;
    parent.resize(500, 300);
    parent.show();
    EXPECT_FALSE(component->ProbeDrive("C:\\", 0)) << "not a CD-ROM drive";
    ASSERT_TRUE(component->ProbeDrive("F:\\", 0));
    QWidget* pane = component->CreatePane(&parent);
    ASSERT_NE(pane, nullptr);
    pane->setParent(&parent);
    ASSERT_TRUE(component->ShowPane(true));
    EXPECT_EQ(Text(pane, 2006), QStringLiteral("Grand Strings"));

    // A missing part: OK tries again, Cancel deletes the partial output.
    int asked = 0;
    answer = [&](const std::string& text) { return text == kInsert2 && ++asked == 1 ? IDOK : IDCANCEL; };
    EXPECT_EQ(Import(pane, {dir / "out"}), 1);
    EXPECT_EQ(prompts, (std::vector<std::string>{kInsert2, kInsert2}));
    EXPECT_TRUE(fs::is_empty(dir / "out")) << "no partial output, help or temporary file";

    // Cancel pressed while the dialog waits for disc 2: the worker stops, the output goes.
    prompts.clear();
    answer = [&](const std::string&) {
        QWidget* dialog = VisibleWindow("MultiDiskImport");
        auto* cancel = dialog ? qobject_cast<QPushButton*>(FindControl(dialog, IDCANCEL)) : nullptr;
        EXPECT_NE(cancel, nullptr);
        if (cancel) {
            QTest::mouseClick(cancel, Qt::LeftButton);
            EXPECT_FALSE(cancel->isEnabled());
            EXPECT_TRUE(dialog->isVisible()) << "until the worker ends it";
        }
        return IDOK;
    };
    EXPECT_EQ(Import(pane, {dir / "out"}), 1);
    EXPECT_EQ(prompts, std::vector<std::string>{kInsert2});
    EXPECT_TRUE(fs::is_empty(dir / "out"));

    // An output that exists is asked about: No goes back to the browser, Yes replaces it.
    Write(dir / "out/Strings.orb", "old");
    prompts.clear();
    const std::string exists = (dir / "out/Strings.orb").string() + " already exists.\n\nDo you want to replace it?";
    answer = [&](const std::string& text) { return text == exists ? IDNO : SwapDiscs(text); };
    EXPECT_EQ(Import(pane, {dir / "out", ""}), 2);
    EXPECT_EQ(prompts, std::vector<std::string>{exists});
    EXPECT_EQ(FileBytes(dir / "out/Strings.orb"), "old");
    prompts.clear();
    answer = [&](const std::string& text) { return text == exists ? IDYES : SwapDiscs(text); };
    EXPECT_EQ(Import(pane, {dir / "out"}), 1);
    EXPECT_EQ(prompts, (std::vector<std::string>{exists, kInsert2, kInsert3}));
    EXPECT_EQ(FileBytes(dir / "out/Strings.orb"), Part(1) + Part(2) + Part(3));

    // No size: -1 never fits; the browser opens again.
    Insert(1);
    Write(dir / "disc1/zrimport.ini;1", "[ZRVersion1]\nsOutputFileName=Empty.orb\nsHelpFile=strings.html\n");
    prompts.clear();
    answer = {};
    EXPECT_EQ(Import(pane, {dir / "out", ""}), 2);
    EXPECT_EQ(prompts, std::vector<std::string>{"Not Enought Diskspace to install library"});
    EXPECT_FALSE(fs::exists(dir / "out/Empty.orb"));

    // No disc count (and a size that fits): an empty output and the help file.
    Write(dir / "disc1/zrimport.ini;1", "[ZRVersion1]\nnOutputFileSizeMB=0\nsOutputFileName=Empty.orb\nsHelpFile=strings.html\n");
    fs::remove(dir / "out/Strings.html");
    prompts.clear();
    EXPECT_EQ(Import(pane, {dir / "out"}), 1);
    EXPECT_TRUE(prompts.empty());
    EXPECT_EQ(FileBytes(dir / "out/Empty.orb"), "");
    EXPECT_EQ(FileBytes(dir / "out/strings.html"), "<html>help</html>");

    // A descriptor naming a path is refused with a message and shown as unusable.
    Write(dir / "disc1/zrimport.ini;1", "[ZRVersion1]\nnOutputFileSizeMB=0\nsOutputFileName=../escape.orb\n");
    prompts.clear();
    EXPECT_EQ(Import(pane, {}), 0);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_NE(prompts[0].find("cannot be used"), std::string::npos) << prompts[0];
    EXPECT_FALSE(fs::exists(dir / "escape.orb"));
    component->ShowPane(true);
    EXPECT_EQ(Text(pane, 2006), QStringLiteral("The description of this library cannot be used."));

    // A later disc: the probe takes it, Import asks for disc 1.
    Insert(2);
    EXPECT_TRUE(component->ProbeDrive("F:\\", 0));
    prompts.clear();
    EXPECT_EQ(Import(pane, {}), 0);
    EXPECT_EQ(prompts, std::vector<std::string>{"Please insert the CD-Rom labeled Disk 1, then press Import."});
}

// The host gives a drive to the first registered converter that accepts it. A library's discs go
// to the converter that joins them in either order of registration, though T-Import lists
// their help files: disc 1 (descriptor, part, help file) and disc 2 (part, help file). A disc
// of the system's own files stays T-Import's.
TEST_F(DiskimportTest, ALibrarysDiscsGoToTheJoiningConverterWhicheverWasRegisteredFirst)
{
    Write(dir / "disc1/STRINGS.HLP", "help");
    Write(dir / "disc2/READ ME.HLP", "help");
    Write(dir / "disc4/SONG.ORB", "orb");
    const orbi::testing::ConverterLibrary orbconv(ORBCONV_LIBRARY);
    ASSERT_TRUE(orbconv.Loaded()) << ::dlerror();
    const std::pair<const orbi::testing::ConverterLibrary*, const char*> joining{&library, "Corvane Multi Disk Converter"},
        native{&orbconv, "Corvane Native File Importer"};
    using Order = std::vector<std::pair<const orbi::testing::ConverterLibrary*, const char*>>;
    for (const Order& order : {Order{native, joining}, Order{joining, native}}) {
        RegDeleteTree(HKEY_CURRENT_USER, "Software\\Corvane\\OrbiStudio\\Components");
        for (const auto& [converter, name] : order)
            ASSERT_TRUE(converter->Register(name));
        for (const auto& [disc, served] : {std::pair{1, "Multi Disk CD"}, {2, "Multi Disk CD"}, {4, "T-Import CDRom"}}) {
            Insert(disc);
            orbi::testing::LoaderProgram program;
            ASSERT_NE(program.Start(), nullptr);
            EXPECT_EQ(program.Drive(true).toStdString(), std::string("F:\\ (") + served + ")")
                << order.front().second << " registered first, disc " << disc;
            EXPECT_EQ(program.Exit(), 0);
        }
    }
}

}  // namespace
