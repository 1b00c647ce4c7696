// The converters' lists as a user drives them: the program's windows as Orbihost puts them
// together ("-nohw -nodb") in a child process on a virtual X server of the test's own with a
// window manager (Qt's xcb platform, the main window maximised), Smpconv.so and Orbconv.so
// registered and loaded by the navigation list, drive D a simulated CD-ROM drive holding an
// Akai disc and drive E a CD-ROM drive over a folder of the system's own files. Clicks,
// Ctrl+clicks, Shift+clicks, a band dragged over rows and right clicks come from the X server's
// mouse and keyboard (XTest) where the rows show; each menu entry is clicked where it shows. At
// each screen size users have, the rows chosen are selected whole and the command chosen from
// one row's menu acts on every selected row: the Akai contents list converts and adds to the
// batch, the batch list removes, the T-Import list opens help files. T-Import also lists the
// files of a disc whose names end in ISO 9660's ";1" and imports them, through the program's
// own message boxes, into a folder it makes: the window manager shows each box's title whole
// (its title bar on the screen holds the title as a wide window's shows it).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRubberBand>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "host/core/ui/kit.h"
#include "host/database/ui/folder_list_dialog.h"
#include "host/database/ui/loader_pane.h"
#include "platform/registry/registry.h"
#include "plugins/converters/orbconv/tests/view_helpers.h"
#include "plugins/converters/smpconv/tests/loader_disc.h"
#include "testing/build_paths.h"
#include "testing/child.h"
#include "testing/converter_fixture.h"
#include "testing/desktop_opener.h"
#include "testing/folder_files.h"
#include "testing/qt_modal.h"
#include "testing/x_screens.h"
#include "testing/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
namespace rt = orbi::testing;
using orbi::orbconv::testing::ChildNamed;
using orbi::orbconv::testing::Rows;

constexpr int kWaitMs = 60000;  // bounds a hang only

// Where a cell of a list shows on the screen.
QPoint CellOnScreen(QTreeView* list, int row, int column)
{
    return list->viewport()->mapToGlobal(list->visualRect(list->model()->index(row, column)).center());
}

// The rows whose every cell is selected, and whether any other cell is.
struct Selection {
    std::set<int> rows;
    bool partial = false;
};
Selection Selected(QTreeView* list)
{
    Selection s;
    const QAbstractItemModel* m = list->model();
    for (int r = 0; r < m->rowCount(); ++r) {
        int cells = 0;
        for (int c = 0; c < m->columnCount(); ++c)
            cells += list->selectionModel()->isSelected(m->index(r, c));
        if (cells == m->columnCount())
            s.rows.insert(r);
        else if (cells > 0)
            s.partial = true;
    }
    return s;
}

std::string Describe(QTreeView* list)
{
    const Selection s = Selected(list);
    std::string text = "whole rows {";
    for (int r : s.rows)
        text += " " + std::to_string(r);
    return text + " }" + (s.partial ? ", and cells of other rows" : "");
}

// Real input, and the program's event loop run until it has taken it.
class Driver : public QObject {
public:
    explicit Driver(const std::string& display)
    {
        m_x.Connect(display);
        qApp->installEventFilter(this);
    }
    ~Driver() override { qApp->removeEventFilter(this); }

    // A click on the cell with the chord `held` down; waits until the program has taken it.
    bool Click(QTreeView* list, int row, int column, const std::string& held = {})
    {
        const QPoint at = CellOnScreen(list, row, column);
        const int before = m_releases;
        return m_x.ClickWith(at.x(), at.y(), 1, held) && rt::PumpUntil([&] { return m_releases > before; }, kWaitMs);
    }

    // A band dragged from the list's empty part below its rows up to the middle of `row`'s third
    // cell, the button held there until the program has taken the moves: `held` runs then with
    // the band's corners (in the rows' area), before the release. Waits until the program has
    // taken that.
    bool Band(QTreeView* list, int row, const std::function<void(QPoint, QPoint)>& held)
    {
        const int rows = list->model()->rowCount();
        const QRect last = list->visualRect(list->model()->index(rows - 1, 1));
        const QPoint from(last.center().x(), last.bottom() + 20);
        if (from.y() >= list->viewport()->height())
            return false;
        const QPoint a = list->viewport()->mapToGlobal(from), b = CellOnScreen(list, row, 2);
        m_movedTo = QPoint(-1, -1);
        if (!m_x.Drag(a.x(), a.y(), b.x(), b.y(), true) || !rt::PumpUntil([&] { return m_movedTo == b; }, kWaitMs))
            return false;
        held(from, list->viewport()->mapFromGlobal(b));
        const int before = m_releases;
        return m_x.ReleaseButton() && rt::PumpUntil([&] { return m_releases > before; }, kWaitMs);
    }

    // Right-clicks the cell and clicks the menu's entry `entry` where it shows (Escape when it
    // is grey or missing); `answer` is called while the command runs, for a window it opens.
    // Runs until the menu has gone and the command has returned. The entries seen, with
    // whether each was enabled.
    std::map<std::string, bool> Menu(QTreeView* list, int row, int column, const char* entry,
                                     const std::function<void()>& answer = {})
    {
        std::map<std::string, bool> seen;
        bool chosen = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (chosen) {
                if (answer)
                    answer();
                return;
            }
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible() || !menu->windowHandle() || !menu->windowHandle()->isExposed())
                return;
            QAction* pick = nullptr;
            for (QAction* a : menu->actions()) {
                seen[a->text().toStdString()] = a->isEnabled();
                if (a->text() == QLatin1String(entry))
                    pick = a;
            }
            chosen = true;
            if (pick && pick->isEnabled()) {
                const QPoint at = menu->mapToGlobal(menu->actionGeometry(pick).center());
                m_x.ClickWith(at.x(), at.y(), 1);
            } else {
                m_x.Keys("Escape");
            }
        });
        poll.start();
        const QPoint at = CellOnScreen(list, row, column);
        if (m_x.ClickWith(at.x(), at.y(), 3))
            rt::PumpUntil([&] { return chosen && !QApplication::activePopupWidget() && !QApplication::activeModalWidget(); },
                          kWaitMs);
        poll.stop();
        return seen;
    }

    // A click on the middle of a widget, returning at once (for a button that runs a command).
    bool ClickWidget(QWidget* widget)
    {
        const QPoint at = widget->mapToGlobal(widget->rect().center());
        return m_x.ClickWith(at.x(), at.y(), 1);
    }

    // A click on a tree item; waits until it is the current one.
    bool ClickItem(QTreeView* tree, const QModelIndex& item)
    {
        tree->scrollTo(item);
        const QPoint at = tree->viewport()->mapToGlobal(tree->visualRect(item).center());
        return m_x.ClickWith(at.x(), at.y(), 1) && rt::PumpUntil([&] { return tree->currentIndex() == item; }, kWaitMs);
    }

protected:
    // Counts the button releases that reach the program's windows (each comes once).
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && object->isWindowType())
            ++m_releases;
        if (event->type() == QEvent::MouseMove && object->isWindowType())
            m_movedTo = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        return false;
    }

private:
    rt::XvfbServer m_x;
    int m_releases = 0;
    QPoint m_movedTo{-1, -1};  // where the last move that reached the program's windows went
};

// The folder browser a conversion opens: `folder` chosen.
void ChooseFolder(const fs::path& folder)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<orbi::db::ui::CFolderBrowser*>(w); b && b->isVisible()) {
            b->setDirectory(QString::fromStdString(folder.string()));
            QApplication::processEvents();
            b->accept();
        }
}

std::vector<std::string> OrbFiles(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const std::string& n : rt::FolderNames(folder))
        if (fs::path(n).extension() == ".orb")
            names.push_back(n);
    return names;
}

// The title bar the window manager draws over a top-level window, as the screen shows it; null
// while the window's frame is not known.
QImage TitleBar(QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    if (!handle)
        return {};
    const QRect frame = handle->frameGeometry(), inside = handle->geometry();
    if (inside.top() <= frame.top() || frame.width() <= 0)
        return {};
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, frame.left(), frame.top(), frame.width(), inside.top() - frame.top())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

bool SameColumn(const QImage& a, int x, const QImage& b, int y)
{
    for (int row = 0; row < a.height(); ++row)
        if (a.pixel(x, row) != b.pixel(y, row))
            return false;
    return true;
}

// The title drawn in a title bar: its columns from the first to the last that differs from
// the bar's plain ground, with one plain column on either side. The bar is a wide window's: its
// title is centred between a quarter and three quarters of it, clear of the window's icon and
// buttons, and its ground changes from top to bottom only. Null when no title shows there.
QImage TitleText(const QImage& bar)
{
    if (bar.width() < 1000)
        return {};
    const int plain = bar.width() * 3 / 4, from = bar.width() / 4;
    int first = -1, last = -1;
    for (int x = from; x < plain; ++x)
        if (!SameColumn(bar, x, bar, plain)) {
            first = first < 0 ? x : first;
            last = x;
        }
    if (first < 0 || !SameColumn(bar, from - 1, bar, plain))
        return {};
    return bar.copy(first - 1, 0, last - first + 3, bar.height());
}

// `title` as the window manager draws it where nothing cuts it, over a window without the
// focus: a wide window shown without taking it, its title the same in two looks in a row.
// Null when it could not be seen.
QImage WholeTitle(const QString& title)
{
    QWidget wide;
    wide.setWindowTitle(title);
    wide.setAttribute(Qt::WA_ShowWithoutActivating);
    wide.resize(1000, 80);
    wide.show();
    QImage text, before;
    rt::PumpUntil([&] {
        before = text;
        text = TitleText(TitleBar(&wide));
        return !text.isNull() && text == before;
    }, kWaitMs);
    return text;
}

// Whether `bar` shows the whole title `text` (as WholeTitle gives it) somewhere.
bool ShowsWhole(const QImage& bar, const QImage& text)
{
    if (bar.isNull() || text.isNull() || bar.height() != text.height())
        return false;
    for (int x = 0; x + text.width() <= bar.width(); ++x) {
        int c = 0;
        while (c < text.width() && SameColumn(text, c, bar, x + c))
            ++c;
        if (c == text.width())
            return true;
    }
    return false;
}

// Shows the program's window maximised and waits until the window manager's larger size has
// reached it and it has the focus: the rows are where they show from then on.
bool ShowMaximised(QWidget* frame)
{
    const QSize started = frame->size();
    frame->showMaximized();
    const bool shown = rt::PumpUntil([&] {
        return frame->isMaximized() && frame->width() > started.width() && frame->height() > started.height() &&
               frame->windowHandle()->isExposed() && frame->isActiveWindow();
    }, kWaitMs);
    QApplication::processEvents();
    return shown;
}

// args: the display, the Akai image, the folder of drive E, an output folder, a folder for
// the pictures.
ORBI_TEST_CHILD(converter_lists_under_x)
{
    const std::string& display = args.at(0);
    const std::string& image = args.at(1);
    const fs::path native = args.at(2), out = args.at(3), shots = args.at(4);
    const auto qt = rt::XcbApplication(display);
    rt::DesktopOpenerDouble opener;
    rt::PromptRecorder prompts;

    for (const auto& [library, registered] : {std::pair{SMPCONV_LIBRARY, "Corvane S1000/S3000 Converter"},
                                              std::pair{ORBCONV_LIBRARY, "Corvane Native File Importer"}}) {
        const rt::ConverterLibrary converter(library);
        CHECK_OR(converter.Loaded() && converter.Register(registered), 2, "%s not registered", library);
    }
    const auto disc = smpconv_test::InstallDriveD(image);
    orbi::SetDriveEntry('E', {native.string(), DRIVE_CDROM, "T DISC", "sr1"});

    rt::LoaderProgram program;
    CLoaderPane* pane = program.Start();
    CHECK_OR(pane, 3, "the program did not start");
    QWidget* frame = pane->window();
    CHECK_OR(ShowMaximised(frame), 3, "the main window did not show maximised and active");
    Driver user(display);

    // Drive D's first volume selected in the tree: its programs listed.
    CLoaderTreeCtrl* tree = pane->Tree();
    QAbstractItemModel* model = tree->model();
    const QModelIndex root = model->index(0, 0);
    const QModelIndex d = ChildNamed(model, root, QStringLiteral("D:\\ (S1000 CDRom)"));
    CHECK_OR(d.isValid(), 4, "no drive D:\\ (S1000 CDRom)");
    tree->expand(d);
    const QModelIndex a = ChildNamed(model, d, QStringLiteral("PARTITION  A"));
    tree->expand(a);
    CHECK_OR(user.ClickItem(tree, model->index(0, 0, a)), 4, "the volume's item took no click");
    QWidget* akai = pane->Morph()->findChild<QWidget*>(QStringLiteral("ProgramWindow"));
    auto* top = akai ? akai->findChild<QTreeView*>(QStringLiteral("Top")) : nullptr;
    auto* batch = akai ? akai->findChild<QTreeView*>(QStringLiteral("Bot")) : nullptr;
    CHECK_OR(top && batch && (Rows(top) == std::vector<std::string>{"PROG A", "PROG B", "PROG C"}), 4,
             "the volume's programs are not listed");

    // Contents list: a click, two Ctrl+clicks in other columns; "Convert to Orb" from the
    // last row's menu writes all three, "Combine to Orb" offered.
    CHECK_OR(user.Click(top, 0, 0) && user.Click(top, 2, 3, "ctrl") && user.Click(top, 1, 2, "ctrl"), 5,
             "a click did not reach the contents list");
    CHECK_OR(Selected(top).rows == (std::set<int>{0, 1, 2}) && !Selected(top).partial, 5,
             "contents list after a click and two Ctrl+clicks: %s", Describe(top).c_str());
    frame->grab().save(QString::fromStdString((shots / "akai_contents_selected.png").string()));
    auto seen = user.Menu(top, 1, 3, "Con&vert to Orb", [&] { ChooseFolder(out); });
    CHECK_OR(seen["Com&bine to Orb"] && seen["Comb2Orb -> 1stAvailChan"] && seen["Comb2Orb -> Orbiedit"] &&
                 !seen["Conv2Orb -> Orbiedit"],
             6, "the program menu does not offer the commands for several rows");
    const std::vector<std::string> converted = OrbFiles(out);
    CHECK_OR((converted == std::vector<std::string>{"PROG A.orb", "PROG B.orb", "PROG C.orb"}), 6,
             "\"Convert to Orb\" wrote %zu file(s); %zu message(s)%s%s", converted.size(), prompts.texts.size(),
             prompts.texts.empty() ? "" : ": ", prompts.texts.empty() ? "" : prompts.texts.back().c_str());
    CHECK_OR(disc->LockCount() == 0, 6, "the drive stayed locked");

    // A click on one row, then a band dragged up from below the rows: all three; "Add to
    // Batch" adds them all.
    CHECK_OR(user.Click(top, 1, 1) && Selected(top).rows == std::set<int>{1}, 7, "a click: %s", Describe(top).c_str());
    // While the button is held the band shows from where it began to the pointer, over the
    // rows it selects; it goes with the release.
    QRect bandShown, bandWanted;
    Selection whileHeld;
    const auto band = [&] { return top->viewport()->findChild<QRubberBand*>(); };
    CHECK_OR(user.Band(top, 0,
                       [&](QPoint from, QPoint to) {
                           bandWanted = QRect(from, to).normalized();
                           bandShown = band() && band()->isVisible() ? band()->geometry() : QRect();
                           whileHeld = Selected(top);
                       }),
             7, "the band did not reach the contents list");
    CHECK_OR(bandShown == bandWanted, 7, "while it was dragged the band showed as %dx%d at (%d, %d), not %dx%d at (%d, %d)",
             bandShown.width(), bandShown.height(), bandShown.x(), bandShown.y(), bandWanted.width(), bandWanted.height(),
             bandWanted.x(), bandWanted.y());
    CHECK_OR(whileHeld.rows == (std::set<int>{0, 1, 2}), 7, "while it was dragged the band selected %s",
             Describe(top).c_str());
    CHECK_OR(!band() || !band()->isVisible(), 7, "the band stayed after the release");
    CHECK_OR(Selected(top).rows == (std::set<int>{0, 1, 2}) && !Selected(top).partial, 7,
             "contents list after a band over every row: %s", Describe(top).c_str());
    user.Menu(top, 2, 0, "&Add to Batch");
    CHECK_OR((Rows(batch) == std::vector<std::string>{"PROG A", "PROG B", "PROG C"}), 7,
             "\"Add to Batch\" made %zu batch row(s)", Rows(batch).size());

    // Batch list: a click and a Shift+click; "Remove from Batch" from the middle row's menu
    // removes all three.
    CHECK_OR(user.Click(batch, 0, 0) && user.Click(batch, 2, 2, "shift"), 8, "a click did not reach the batch list");
    CHECK_OR(Selected(batch).rows == (std::set<int>{0, 1, 2}) && !Selected(batch).partial, 8,
             "batch list after a click and a Shift+click: %s", Describe(batch).c_str());
    frame->grab().save(QString::fromStdString((shots / "akai_batch_selected.png").string()));
    user.Menu(batch, 1, 3, "&Remove from Batch");
    CHECK_OR(Rows(batch).empty(), 8, "\"Remove from Batch\" left %zu row(s)", Rows(batch).size());

    // T-Import: drive E listed; a click, a Shift+click, a Ctrl+click adding a row and one taking
    // a row out; "Open Help File" from a selected row's menu opens the three selected.
    const QModelIndex e = ChildNamed(model, root, QStringLiteral("E:\\ (T-Import CDRom)"));
    CHECK_OR(e.isValid(), 9, "no drive E:\\ (T-Import CDRom)");
    CHECK_OR(user.ClickItem(tree, e), 9, "drive E's item took no click");
    QWidget* orbconv = pane->Morph()->findChild<QWidget*>(QStringLiteral("Orbconv-RightSideWindow"));
    auto* files = orbconv ? orbconv->findChild<QTreeView*>(QStringLiteral("Top")) : nullptr;
    CHECK_OR(files && orbconv->isVisible() &&
                 (Rows(files) == std::vector<std::string>{"e.orb", "d.hlp", "c.hlp", "b.hlp", "a.hlp"}),
             9, "drive E's files are not listed");
    CHECK_OR(user.Click(files, 1, 0) && user.Click(files, 3, 2, "shift") && user.Click(files, 4, 1, "ctrl") &&
                 user.Click(files, 2, 0, "ctrl"),
             10, "a click did not reach the T-Import list");
    CHECK_OR(Selected(files).rows == (std::set<int>{1, 3, 4}) && !Selected(files).partial, 10,
             "T-Import list after a click, a Shift+click and two Ctrl+clicks: %s", Describe(files).c_str());
    frame->grab().save(QString::fromStdString((shots / "timport_selected.png").string()));
    user.Menu(files, 3, 1, "Open Help File");
    // Each opener runs on its own: they may log in any order.
    const std::vector<std::string> expected{(native / "a.hlp").string(), (native / "b.hlp").string(),
                                            (native / "d.hlp").string()};
    rt::PumpUntil([&] { return opener.Opened().size() >= expected.size(); }, kWaitMs);
    std::vector<std::string> opened = opener.Opened();
    std::sort(opened.begin(), opened.end());
    CHECK_OR(opened == expected, 11, "\"Open Help File\" opened %zu file(s)%s%s", opened.size(),
             opened.empty() ? "" : ", first ", opened.empty() ? "" : opened.front().c_str());

    CHECK_OR(program.Exit() == 0, 12, "exit");
    SetAspiDrives(nullptr);
    return 0;
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// args: the display, the folder of drive E (files named as on an ISO 9660 disc), a folder that
// does not exist yet below another that does not either, a folder for the pictures.
ORBI_TEST_CHILD(timport_import_under_x)
{
    const std::string& display = args.at(0);
    const fs::path native = args.at(1), out = args.at(2), shots = args.at(3);
    const auto qt = rt::XcbApplication(display);
    orbi::host::ui::InstallPromptDialogs();  // the boxes as the program shows them
    // This machine has no CD-ROM drive behind the hardware layer: not to be told at the start.
    orbi::reg::WriteString(HKEY_CURRENT_USER, "Software\\Corvane\\OrbiStudio\\Settings", "WarnOnNoCD", "NO");
    const rt::ConverterLibrary converter(ORBCONV_LIBRARY);
    CHECK_OR(converter.Loaded() && converter.Register("Corvane Native File Importer"), 2, "Orbconv.so not registered");
    orbi::ReplaceDriveTable({{'C', orbi::DriveEntry{"/", DRIVE_FIXED, "", ""}},
                             {'E', orbi::DriveEntry{native.string(), DRIVE_CDROM, "T DISC", "sr1"}}});

    // Before the program's window shows: nothing but the screen's ground lies under the wide
    // window that shows the title whole.
    const QString caption = QStringLiteral("Create Import-To Directory");
    const QImage whole = WholeTitle(caption);
    CHECK_OR(!whole.isNull(), 3, "the window manager drew no title on a wide window");
    whole.save(QString::fromStdString((shots / "title_whole.png").string()));

    rt::LoaderProgram program;
    CLoaderPane* pane = program.Start();
    CHECK_OR(pane, 4, "the program did not start");
    CHECK_OR(ShowMaximised(pane->window()), 4, "the main window did not show maximised and active");
    Driver user(display);

    // Drive E lists the disc's files by their kinds, whatever their version ending.
    CLoaderTreeCtrl* tree = pane->Tree();
    QAbstractItemModel* model = tree->model();
    const QModelIndex e = ChildNamed(model, model->index(0, 0), QStringLiteral("E:\\ (T-Import CDRom)"));
    CHECK_OR(e.isValid(), 5, "no drive E:\\ (T-Import CDRom)");
    CHECK_OR(user.ClickItem(tree, e), 5, "drive E's item took no click");
    QWidget* orbconv = pane->Morph()->findChild<QWidget*>(QStringLiteral("Orbconv-RightSideWindow"));
    auto* files = orbconv ? orbconv->findChild<QTreeView*>(QStringLiteral("Top")) : nullptr;
    std::vector<std::string> rows = files ? Rows(files) : std::vector<std::string>{};
    std::sort(rows.begin(), rows.end());
    CHECK_OR((rows == std::vector<std::string>{"PIANO.ORB;1", "README.HLP;1"}), 5, "drive E lists %zu file(s)",
             rows.size());

    // Both chosen and imported into a folder two levels of which are made on the way: each box
    // that asks shows its title whole, and Yes makes the level.
    CHECK_OR(user.Click(files, 0, 0) && user.Click(files, 1, 0, "ctrl"), 6, "a click did not reach the list");
    bool folderGiven = false;
    std::vector<std::string> boxes;  // "whole" or "cut" for each box asked
    QPointer<QMessageBox> answered;
    QPointer<QWidget> focusTaker;  // takes the focus from a box: its title is drawn as the wide window's
    QElapsedTimer shown;
    user.Menu(files, 1, 0, "Import to HardDrive Folder", [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || !modal->windowHandle() || !modal->windowHandle()->isExposed())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (box == answered || box->windowTitle() != caption)
                return;
            if (!focusTaker) {
                // A window of the box's own, so the box lets it have the focus; clear of the box.
                focusTaker = new QWidget(box, Qt::Window);
                focusTaker->setAttribute(Qt::WA_DeleteOnClose);
                focusTaker->setGeometry(QRect(box->screen()->geometry().bottomRight() - QPoint(120, 90), QSize(80, 50)));
                focusTaker->show();
                focusTaker->activateWindow();
                shown.start();
                return;
            }
            if (!focusTaker->isActiveWindow())
                return;
            const QImage bar = TitleBar(box);
            const bool isWhole = ShowsWhole(bar, whole);
            // A frame not drawn again yet is looked at again; a title still cut after a long while is.
            if (!isWhole && shown.elapsed() < kWaitMs / 4)
                return;
            if (!isWhole)
                bar.save(QString::fromStdString((shots / "title_cut.png").string()));
            boxes.push_back(isWhole ? "whole" : "cut");
            answered = box;
            focusTaker->close();
            user.ClickWidget(box->button(QMessageBox::Yes));
        } else if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && !folderGiven &&
                                                                 dialog->windowTitle() == QLatin1String("Native File Importer")) {
            auto* folder = dialog->findChild<QLineEdit*>();
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            if (!folder || !buttons)
                return;
            folder->setText(QString::fromStdString(out.string()));
            folderGiven = true;
            user.ClickWidget(buttons->button(QDialogButtonBox::Ok));
        }
    });
    CHECK_OR(folderGiven, 7, "the import dialog did not open");
    CHECK_OR((boxes == std::vector<std::string>{"whole", "whole"}), 7, "%zu box(es) asked; titles: %s%s", boxes.size(),
             boxes.empty() ? "" : boxes.front().c_str(), boxes.size() < 2 ? "" : (", " + boxes[1]).c_str());
    CHECK_OR((rt::FolderNames(out) == std::vector<std::string>{"PIANO.ORB", "README.HLP"}), 8,
             "the import folder holds %zu file(s)", rt::FolderNames(out).size());
    CHECK_OR(rt::FileBytes(out / "PIANO.ORB") == "file PIANO.ORB;1", 8, "PIANO.ORB is not the disc's file");

    CHECK_OR(program.Exit() == 0, 9, "exit");
    return 0;
}

TEST(ConverterListsUnderX, EveryCommandActsOnEverySelectedRowAtEachScreenSize)
{
    const std::string image = rt::scsi::PrivatePath("lists.img");
    ASSERT_TRUE(smpconv_test::LoaderDisc().WriteFile(image));
    const fs::path home = orbi::HomeDirectory();
    const fs::path native = home / "native";
    for (const char* file : {"a.hlp", "b.hlp", "c.hlp", "d.hlp", "e.orb"})
        WriteFile(native / file, std::string("file ") + file);
    rt::RunAtEachScreenSize("converter_lists_under_x", CONVERTER_SHOTS_DIR, [&](const std::string& size) {
        const fs::path out = home / ("out-" + size);
        fs::create_directories(out);
        return std::vector<std::string>{image, native.string(), out.string()};
    }, kWaitMs);
}

// T-Import on a disc whose names carry the version ";1": listed, imported without it, through
// the boxes that make the import folder, whose titles the window manager shows whole.
TEST(ConverterListsUnderX, ADiscsFilesImportIntoANewFolderThroughBoxesWithWholeTitles)
{
    const fs::path home = orbi::HomeDirectory();
    const fs::path native = home / "iso";
    for (const char* file : {"PIANO.ORB;1", "README.HLP;1"})
        WriteFile(native / file, std::string("file ") + file);
    // A short folder, as a user's is: the boxes that name it are no wider than their words.
    char shortFolder[] = "/tmp/oiXXXXXX";
    ASSERT_NE(::mkdtemp(shortFolder), nullptr);
    const std::unique_ptr<char, void (*)(char*)> removed(shortFolder, [](char* f) { fs::remove_all(f); });
    rt::RunAtEachScreenSize("timport_import_under_x", CONVERTER_SHOTS_DIR, [&](const std::string& size) {
        return std::vector<std::string>{native.string(), (fs::path(shortFolder) / size / "new").string()};
    }, kWaitMs);
}

}  // namespace
