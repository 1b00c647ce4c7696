// The Audconv component library: lists an audio CD's tracks in the loader pane and rips
// chosen tracks, or the whole disc, into wave files. Exports only the component entry
// points; no exception leaves them. User-interface thread only.
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "host/core/comp/component.h"
#include "host/core/ui/data_controls.h"
#include "host/core/ui/kit.h"
#include "plugins/converters/audconv/audconv_core.h"
#include "plugins/converters/kit/component_files.h"
#include "plugins/converters/kit/kit_ui.h"
#include "plugins/converters/kit/tree_binding.h"

// C linkage keeps the names unmangled, so a host can look them up by name, and default visibility
// exports them even when the rest of the library is built hidden.
#define AUDCONV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace orbi::audconv;
using orbi::host::ui::SetControlId;

constexpr int kTreeBitmap = 2000;
constexpr int kImageSize = 16;
// TreeBitmap fills with this colour and ImageOf cuts it out again, so both have to use the same
// value. fromRgb ignores the missing alpha and makes it opaque.
constexpr QRgb kMaskGreen = 0x00FF00;
constexpr int kTrackListId = 1;
constexpr int kContainerId = 2;
constexpr int kCommandCopy = 9;
constexpr int kCommandSelection = 15;

// Dialog 2002.
constexpr int kPrefixField = 2000;
constexpr int kFolderField = 2001;
constexpr int kBrowseButton = 2002;
constexpr int kExampleText = 2003;
// Dialog 2003.
constexpr int kOverallBar = 2004;
constexpr int kTrackText = 2005;
constexpr int kTrackBar = 2006;

constexpr const char* kCaption = "Corvane Audio Converter";

// Bitmap 2000: the disc (image 0) and the track (image 1), 16 pixels each, on green.
QPixmap TreeBitmap()
{
    QPixmap strip(2 * kImageSize, kImageSize);
    strip.fill(QColor::fromRgb(kMaskGreen));
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(64, 64, 64));
    p.setBrush(QColor(200, 200, 210));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setBrush(QColor(255, 255, 255));
    p.drawEllipse(QRectF(6, 6, 4, 4));
    // A note.
    p.setPen(QPen(QColor(0, 0, 80), 1.5));
    p.drawLine(QPointF(16 + 10.5, 2), QPointF(16 + 10.5, 11));
    p.drawLine(QPointF(16 + 10.5, 2), QPointF(16 + 14, 4));
    p.setBrush(QColor(0, 0, 80));
    p.drawEllipse(QRectF(16 + 5, 9.5, 5.5, 4.5));
    return strip;
}

QIcon ImageOf(const QPixmap& strip, int index)
{
    // Index 1 takes columns 16 to 31; pixels of exactly the mask green then become transparent.
    QPixmap cell = strip.copy(index * kImageSize, 0, kImageSize, kImageSize);
    cell.setMask(cell.createMaskFromColor(QColor::fromRgb(kMaskGreen), Qt::MaskInColor));
    return QIcon(cell);
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a link to a folder counts; a path that cannot be examined reads as no
    // folder.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---------------------------------------------------------------------------
// A row: the track's record; Name and Type sort by the track name, Size by the seconds.
class TrackItem : public QTreeWidgetItem {
public:
    TrackItem(const CdTrackRow& row, int track) : m_row(row), m_track(track)
    {
        setText(0, QString::fromLatin1(row.name));
        setText(1, QString::fromLatin1(row.duration));
        setText(2, QString::fromLatin1(row.type));
    }
    int Track() const { return m_track; }
    const CdTrackRow& Row() const { return m_row; }
    bool operator<(const QTreeWidgetItem& other) const override
    {
        // The cast is unchecked: the list may hold nothing but TrackItems. Fill is what adds them.
        const auto& o = static_cast<const TrackItem&>(other);
        // Size compares seconds, since as text "10:05" would come before "9:59". Equal lengths
        // fall through to the name.
        if (treeWidget() && treeWidget()->sortColumn() == 1 && m_row.seconds != o.m_row.seconds)
            return m_row.seconds < o.m_row.seconds;
        // Plain text order is track order because MakeRow pads to two digits: "Track 02" comes
        // before "Track 10".
        return std::strcmp(m_row.name, o.m_row.name) < 0;
    }

private:
    CdTrackRow m_row;
    int m_track;
};

class CCdAudioConverterComponent;

// CTrackListCtrl: the report list of the disc's tracks.
class CTrackListCtrl : public QTreeWidget {
public:
    CTrackListCtrl(CCdAudioConverterComponent* owner, const QPixmap& bitmap, QWidget* parent);
    void Fill(const std::vector<CdTrackRow>& rows, const std::vector<int>& tracks);
    // The rows in list order; only the selected ones when asked.
    std::vector<TrackItem*> Rows(bool selectedOnly) const;
    bool HasSelection() const { return !selectedItems().isEmpty(); }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void SortBy(int column);

    // Not owned; contextMenuEvent calls ConvertTracks through it, so the component must outlive
    // any use of the menu.
    CCdAudioConverterComponent* m_owner;
    QIcon m_image;
    // -1 is no column, so the first click on any header sorts ascending.
    int m_sortColumn = -1;
    Qt::SortOrder m_order = Qt::AscendingOrder;
};

// Dialog 2002 "Wave File Conversion...".
class CTrackConversionSettingsDlg : public QDialog {
public:
    explicit CTrackConversionSettingsDlg(QWidget* parent) : QDialog(parent)
    {
        setWindowTitle(QStringLiteral("Wave File Conversion..."));
        setObjectName(QStringLiteral("WaveFileConversion"));
        // The fields open on the stored values; accept writes them back and ConvertTracks reads
        // them from there, so the dialog itself returns only OK or Cancel.
        const ConversionSettings s = ReadSettings();
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("File prefix:"), this));
        m_prefix = new QLineEdit(QString::fromStdString(s.prefix), this);
        SetControlId(m_prefix, kPrefixField);
        layout->addWidget(m_prefix);
        m_example = new QLabel(this);
        SetControlId(m_example, kExampleText);
        layout->addWidget(m_example);
        layout->addWidget(new QLabel(QStringLiteral("Directory for the wave files:"), this));
        auto* row = new QHBoxLayout;
        m_folder = new QLineEdit(QString::fromStdString(s.folder), this);
        SetControlId(m_folder, kFolderField);
        row->addWidget(m_folder, 1);
        auto* browse = new QPushButton(QStringLiteral("&Browse..."), this);
        SetControlId(browse, kBrowseButton);
        row->addWidget(browse);
        layout->addLayout(row);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* ok = new QPushButton(QStringLiteral("OK"), this);
        SetControlId(ok, IDOK);
        ok->setDefault(true);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        SetControlId(cancel, IDCANCEL);
        buttons->addWidget(ok);
        buttons->addWidget(cancel);
        layout->addLayout(buttons);
        connect(m_prefix, &QLineEdit::textChanged, this, [this] { ShowExample(); });
        connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
        connect(ok, &QPushButton::clicked, this, [this] { accept(); });
        connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
        // textChanged has not fired for the text given to the constructor, so the first example is
        // set by hand.
        ShowExample();
        resize(420, sizeHint().height());
    }

    void accept() override
    {
        // Returning without QDialog::accept keeps the dialog open with the text as typed. Nothing
        // is stored until prefix and folder have both passed.
        ConversionSettings s{m_prefix->text().toStdString(), m_folder->text().toStdString()};
        if (!IsPrefixAllowed(s.prefix)) {
            orbi::UserPrompt("The file prefix may not contain \"/\" or \"\\\".", kCaption, MB_OK | MB_ICONWARNING);
            return;
        }
        if (!IsFolder(s.folder)) {
            orbi::UserPrompt(s.folder + " does not exist, you must select an existing directory", kCaption,
                             MB_OK | MB_ICONWARNING);
            return;
        }
        WriteSettings(s);
        QDialog::accept();
    }

private:
    void ShowExample()
    {
        m_example->setText(QStringLiteral("( %1_Track00.wav )").arg(m_prefix->text()));
    }
    void Browse()
    {
        // The filter takes folders on fixed or removable drives. If no choice comes back, the
        // field keeps its text.
        const auto chosen = orbi::conv::BrowseForFolder(
            this, QStringLiteral("Select Directory for Conversion files..."), m_folder->text().toStdString(),
            [](const std::string& folder) {
                const unsigned kind = orbi::conv::FolderDriveType(folder);
                return kind == DRIVE_FIXED || kind == DRIVE_REMOVABLE;
            });
        if (chosen)
            m_folder->setText(QString::fromStdString(*chosen));
    }

    QLineEdit* m_prefix;
    QLineEdit* m_folder;
    QLabel* m_example;
};

// Dialog 2003 "Audio Disk Conversion....": modeless; Cancel ends the run after the track.
class CTrackConversionProgressDlg : public QDialog {
public:
    explicit CTrackConversionProgressDlg(QWidget* parent, int count) : QDialog(parent)
    {
        setWindowTitle(QStringLiteral("Audio Disk Conversion...."));
        setObjectName(QStringLiteral("AudioDiskConversion"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Converting audio files, please wait...."), this));
        m_text = new QLabel(this);
        SetControlId(m_text, kTrackText);
        layout->addWidget(m_text);
        m_overall = new QProgressBar(this);
        SetControlId(m_overall, kOverallBar);
        // One step per track. A range of 0 to 0 would make Qt show a busy bar; ConvertTracks
        // returns before this when there are no jobs.
        m_overall->setRange(0, count);
        m_overall->setValue(0);
        layout->addWidget(m_overall);
        m_track = new QProgressBar(this);
        SetControlId(m_track, kTrackBar);
        m_track->setRange(0, 100);
        m_track->setValue(0);
        layout->addWidget(m_track);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        SetControlId(cancel, IDCANCEL);
        layout->addWidget(cancel, 0, Qt::AlignHCenter);
        connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
        resize(380, sizeHint().height());
    }
    void reject() override
    {
        // Set before the base call, which may lead to the dialog's deletion. Escape and closing
        // the window arrive here as well. ConvertTracks tests the flag between tracks, so a rip in
        // progress is not cut short.
        m_continue = false;
        QDialog::reject();
    }
    bool Continue() const { return m_continue; }
    // `done` counts finished tracks: during the third of five the text says 3 and the overall bar
    // stands at 2.
    void SetTrack(const QString& text, int done)
    {
        m_text->setText(text);
        m_overall->setValue(done);
        m_track->setValue(0);
    }
    void SetPercent(int percent) { m_track->setValue(percent); }

private:
    QLabel* m_text;
    QProgressBar* m_overall;
    QProgressBar* m_track;
    bool m_continue = true;
};

// ---------------------------------------------------------------------------
class CCdAudioConverterComponent final : public CConverterComponent {
public:
    CCdAudioConverterComponent() = default;
    ~CCdAudioConverterComponent()
    {
        delete m_container.data();
        m_drives.reset();  // ExitAspiManager and the library go with the session
    }

    int GetCaps() override { return kComponentHasPane | kComponentHasHelp; }
    char* GetHelpFile(char* buffer) override { return orbi::conv::HelpFileBeside(buffer); }
    QWidget* CreatePane(QWidget* parent) override
    {
        // Built once: later calls return the same list and ignore `parent`, unless the container
        // has been deleted in the meantime, which clears the QPointer.
        if (!m_container) {
            m_container = new QWidget(parent);
            m_container->setWindowTitle(QString::fromLatin1(kCaption));
            m_container->setObjectName(QStringLiteral("AudconvContainer"));
            SetControlId(m_container, kContainerId);
            m_container->hide();
            m_list = new CTrackListCtrl(this, Bitmap(), m_container);
            m_list->hide();
        }
        return m_list;
    }
    QWidget* CreateView(QWidget*) override { return nullptr; }
    bool ShowPane(bool show) override
    {
        if (!m_list)
            return false;
        // Uses what the last ReadToc left in the record and asks the drive nothing, so ProbeDrive
        // has to come first; without a current drive the list is empty.
        if (show) {
            std::vector<int> tracks;
            const CdDriveRecord* record = Drives().CurrentRecord();
            const std::vector<CdTrackRow> rows =
                record ? BuildRows(*record, Drives().CurrentSpan(), &tracks) : std::vector<CdTrackRow>{};
            m_list->Fill(rows, tracks);
            m_list->show();
        } else {
            m_list->hide();
            // Emptying the hidden list leaves no selection for GetCommandState and no rows for
            // ConvertTracks.
            m_list->Fill({}, {});
        }
        return true;
    }
    bool ShowView(bool) override { return true; }
    void SetHost(CComponentHost* host) override { m_host = host; }

    bool ProbeDrive(const char* driveRoot, std::uint32_t scsiAddress) override
    {
        if (!driveRoot || GetDriveType(driveRoot) != DRIVE_CDROM) {
            Drives().ExitManager();
            return false;
        }
        CdDrives& d = Drives();
        // The order matters: the first call makes the drive current, the second reads its contents
        // and the third judges them. Failure ends with ExitManager; after success that is left to
        // DetachTree or a later failed probe.
        if (!d.FindOrAddDrive(scsiAddress) || !d.ReadToc() || !d.HasAudioDisc()) {
            d.ExitManager();
            return false;
        }
        return true;
    }
    bool GetName(char* buffer, int size) override
    {
        // "Audio CD" needs nine bytes with its null. A buffer of ten or fewer is left untouched,
        // yet the result is still true.
        if (buffer && size > 10)
            std::snprintf(buffer, static_cast<std::size_t>(size), "%s", "Audio CD");
        return true;
    }
    bool AttachTree(CDataTreeCtrl* tree, CDataTreeNode* driveItem) override
    {
        // m_owner is null until SetImage has been called, so SetImage belongs before this.
        return m_binding.Attach(tree, driveItem, m_owner);
    }
    void DetachTree() override
    {
        m_binding.Detach();
        Drives().ExitManager();
    }
    const QPixmap* GetTreeBitmap() override { return &Bitmap(); }
    void SetImage(int imageBase, void* owner) override
    {
        m_imageBase = imageBase;
        m_owner = owner;
    }
    void OnTreeSelect(LoaderItemRecord*) override
    {
        // The zero timer puts the focus change off until the tree has finished handling the
        // selection. With m_list as context, Qt drops the call if the list goes away first.
        if (m_list)
            QTimer::singleShot(0, m_list, [list = m_list] {
                if (list)
                    list->setFocus();
            });
    }
    bool OnTreeRightClick(LoaderItemRecord*, int x, int y) override
    {
        QMenu menu(QStringLiteral("CD Conversion"));
        QAction* all = menu.addAction(QStringLiteral("Convert CD to Wave..."));
        // QMenu::exec wants screen coordinates and returns null when dismissed, which matches no
        // action.
        if (menu.exec(QPoint(x + 5, y)) == all)
            ConvertTracks(false);
        return true;
    }
    int ExecuteCommand(int) override { return 0; }
    int GetCommandState(int code) override
    {
        if (!m_list)
            return 0;
        if (code == kCommandCopy)
            return m_list->hasFocus() && m_list->HasSelection() ? 1 : 0;
        if (code == kCommandSelection)
            return m_list->HasSelection() ? 1 : 0;
        return 0;
    }

    // All tracks, or the selected rows, each into its wave file.
    void ConvertTracks(bool selectedOnly)
    {
        // The run goes from settings to a job list to one ConvertTrack per job. It all happens on
        // the user-interface thread, so the PumpEvents calls are what keep the windows painting
        // and Cancel working, and also what lets other component calls arrive in mid-run.
        QWidget* owner = m_list ? m_list->window() : nullptr;
        {
            CTrackConversionSettingsDlg settings(owner);
            if (settings.exec() != QDialog::Accepted)
                return;
        }
        // Checked again because exec ran an event loop, during which the list may have been
        // deleted.
        if (!m_list)
            return;
        // Jobs copy the number and name, since ShowPane can refill the list while events are
        // pumped and that deletes the rows.
        struct Job {
            int track;
            QString name;
        };
        std::vector<Job> jobs;
        for (TrackItem* row : m_list->Rows(selectedOnly))
            jobs.push_back({row->Track(), QString::fromLatin1(row->Row().name)});
        if (jobs.empty())
            return;
        const ConversionSettings settings = ReadSettings();
        // Deletes itself when closed, possibly inside PumpEvents, so later uses have to test the
        // pointer first.
        QPointer<CTrackConversionProgressDlg> progress = new CTrackConversionProgressDlg(owner, static_cast<int>(jobs.size()));
        progress->setAttribute(Qt::WA_DeleteOnClose);
        progress->show();
        orbi::conv::PumpEvents();
        std::string unreadable;
        const int count = static_cast<int>(jobs.size());
        // Both tests are needed: the dialog may already be deleted, or cancelled but not deleted
        // yet.
        for (int i = 0; i < count && progress && progress->Continue(); ++i) {
            progress->SetTrack(QStringLiteral("%1 (%2 of %3 tracks)").arg(jobs[i].name).arg(i + 1).arg(count), i);
            orbi::conv::PumpEvents();
            const TrackOutcome outcome = ConvertTrack(Drives(), jobs[i].track, settings, [&](int percent) {
                if (progress)
                    progress->SetPercent(percent);
                orbi::conv::PumpEvents();
            });
            // Comes before the check for failure, so the silence in a track that then could not be
            // written is reported too.
            if (outcome.rip.silentSectors) {
                char line[96];
                std::snprintf(line, sizeof line, "\nTrack %02d: %u sector(s)", jobs[i].track, outcome.rip.silentSectors);
                unreadable += line;
            }
            // Ends the run, but files finished earlier stay and have already been given to the
            // host, if one is set.
            if (!outcome.written) {
                orbi::UserPrompt(outcome.path + " could not be written: " + outcome.error, kCaption,
                                 MB_OK | MB_ICONWARNING);
                break;
            }
            if (m_host)
                m_host->DatabaseAddFile(outcome.path.c_str());
            orbi::conv::PumpEvents();
        }
        if (progress)
            progress->close();
        // One message for the whole run, with a line such as "Track 04: 3 sector(s)" for each
        // track affected.
        if (!unreadable.empty())
            orbi::UserPrompt("Some sectors could not be read and were written as silence:" + unreadable, kCaption,
                             MB_OK | MB_ICONWARNING);
    }

    CdDrives& Drives()
    {
        if (!m_drives)
            m_drives = std::make_unique<CdDrives>();
        return *m_drives;
    }
    const QPixmap& Bitmap()
    {
        // Drawn on first use; a QPixmap can be painted only once the GUI application exists.
        if (m_bitmap.isNull())
            m_bitmap = TreeBitmap();
        return m_bitmap;
    }

private:
    std::unique_ptr<CdDrives> m_drives;
    // QPointers because Qt may delete these widgets along with a parent; they then read as null.
    QPointer<QWidget> m_container;
    QPointer<CTrackListCtrl> m_list;
    CComponentHost* m_host = nullptr;
    QPixmap m_bitmap;
    orbi::conv::DriveItemBinding m_binding;
    void* m_owner = nullptr;
    int m_imageBase = 0;
};

CTrackListCtrl::CTrackListCtrl(CCdAudioConverterComponent* owner, const QPixmap& bitmap, QWidget* parent)
    : QTreeWidget(parent), m_owner(owner), m_image(ImageOf(bitmap, 1))
{
    setObjectName(QStringLiteral("TrackList"));
    SetControlId(this, kTrackListId);
    setColumnCount(3);
    setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type")});
    setColumnWidth(0, 200);
    setColumnWidth(1, 70);
    setColumnWidth(2, 150);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setIconSize(QSize(kImageSize, kImageSize));
    header()->setSectionsMovable(true);
    header()->setSectionsClickable(true);
    // Sorting is left to SortBy, as Qt's own sorting stays off; rows keep disc order until a
    // header is clicked.
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { SortBy(column); });
    orbi::conv::CPaneSkin().Apply(this);
}

void CTrackListCtrl::Fill(const std::vector<CdTrackRow>& rows, const std::vector<int>& tracks)
{
    // clear deletes the old items, so pointers from an earlier Rows call are dead after this.
    // Resetting the sort state makes the next header click ascend again.
    clear();
    m_sortColumn = -1;
    m_order = Qt::AscendingOrder;
    for (std::size_t i = 0; i < rows.size() && i < tracks.size(); ++i) {
        auto* item = new TrackItem(rows[i], tracks[i]);
        item->setIcon(0, m_image);
        addTopLevelItem(item);
    }
}

std::vector<TrackItem*> CTrackListCtrl::Rows(bool selectedOnly) const
{
    // The list still owns the items; the order is the one on screen, so tracks are converted as
    // sorted.
    std::vector<TrackItem*> rows;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        auto* item = static_cast<TrackItem*>(topLevelItem(i));
        if (!selectedOnly || item->isSelected())
            rows.push_back(item);
    }
    return rows;
}

void CTrackListCtrl::SortBy(int column)
{
    // Has to compare before m_sortColumn changes. Clicking Size twice gives ascending, then
    // descending; Name after that starts ascending.
    m_order = column == m_sortColumn && m_order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    m_sortColumn = column;
    header()->setSortIndicator(column, m_order);
    sortItems(column, m_order);
}

void CTrackListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    QTreeWidgetItem* under = itemAt(viewport()->mapFromGlobal(event->globalPos()));
    if (!under)
        return;
    // A right-click on a selected row keeps the whole selection, so several tracks can be
    // converted; on another row it selects that one alone.
    if (!under->isSelected()) {
        clearSelection();
        under->setSelected(true);
    }
    // NoUpdate moves the current row without touching the selection just settled.
    setCurrentItem(under, 0, QItemSelectionModel::NoUpdate);
    QMenu menu(QStringLiteral("Track Conversion"));
    QAction* convert = menu.addAction(QStringLiteral("Convert Track to Wave"));
    if (menu.exec(event->globalPos()) == convert)
        m_owner->ConvertTracks(true);
}

}  // namespace

AUDCONV_EXPORT std::uint32_t TLXComponentVersion() { return kComponentVersion; }

AUDCONV_EXPORT CComponentInterface* TLXGetComponentInterface(int category)
{
    try {
        // The caller owns the component and hands it back to TLXFreeComponentInterface. Another
        // category, or an exception while creating it, gives null.
        return category == kComponentSampleConverters ? new CCdAudioConverterComponent : nullptr;
    } catch (...) {
        return nullptr;
    }
}

AUDCONV_EXPORT void TLXFreeComponentInterface(CComponentInterface* component)
{
    try {
        // Deletes as the concrete class, so the pointer must come from this library's
        // TLXGetComponentInterface; null does nothing.
        delete static_cast<CCdAudioConverterComponent*>(component);
    } catch (...) {
    }
}

AUDCONV_EXPORT int DllRegisterComponent()
{
    try {
        return orbi::conv::RegisterConverterLibrary(kDisplayName, kCaption);
    } catch (...) {
        return 0;
    }
}

AUDCONV_EXPORT int DllUnregisterComponent() { return 1; }
