// The Diskimport component library: recognises disc 1 (or a later disc) of a library shipped
// on several CD-ROMs, shows it in the loader pane and joins its parts into one file on a fixed
// disk. The join runs on a worker thread at the lowest priority; it reaches the import dialog
// only through queued calls, asks the insert-disc question through a bounded wait repeated
// until answered, and ends the dialog by a queued "done". Exports only the component entry
// points; no exception leaves them.
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QBitmap>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/core/comp/component.h"
#include "host/core/ui/kit.h"
#include "platform/drives/drives.h"
#include "plugins/converters/diskimport/diskimport_core.h"
#include "plugins/converters/kit/component_files.h"
#include "plugins/converters/kit/kit_ui.h"
#include "plugins/converters/kit/tree_binding.h"

// C linkage keeps the entry point names unmangled, and default visibility exports them even when
// the library is built with hidden symbols.
#define DISKIMPORT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace orbi::diskimport;
using orbi::host::ui::SetControlId;

constexpr int kHolderId = 2;
constexpr int kPaneForm = 2005;
constexpr int kNameText = 2006;
constexpr int kDiscsText = 2007;
constexpr int kSizeText = 2008;
constexpr int kImportButton = 2009;
constexpr int kDialogIcon = 2004;
constexpr int kHeadlineText = 2010;
constexpr int kStatusText = 2011;
constexpr int kProgressBar = 2012;
constexpr int kImageSize = 16;
// Background of the tree picture and the colour the import dialog masks out, so both uses must
// agree. QColor::fromRgb ignores the alpha byte, which is 0 here, and gives an opaque colour.
constexpr QRgb kMaskGreen = 0x00FF00;
constexpr int kBarLimit = 0xFFFF;  // the bar's limits are 16-bit values
// Upper bound of one wait for the answer. The notification normally ends the wait sooner; after
// each timeout the state is tested again.
constexpr int kAnswerWaitMs = 200;

constexpr const char* kUnusableText = "The description of this library cannot be used.";

// ---------------------------------------------------------------------------
// The skin: bitmap 2006 (a tile) and the five fonts of the pane kit.
struct DiskimportSkin {
    QPixmap tile;
    // Index 1 is for the values in the pane, 2 for the group title, 3 for the pane's headline and
    // 4 for the import dialog.
    QFont fonts[5];

    // Built at the first call and then shared by the pane and the dialog. A QPixmap needs a
    // running GUI application, so the skin must not be created while the library is being loaded.
    static const DiskimportSkin& Get()
    {
        static const DiskimportSkin skin;
        return skin;
    }

private:
    DiskimportSkin()
    {
        tile = QPixmap(64, 64);
        tile.fill(QColor(58, 74, 96));
        QPainter p(&tile);
        // The lines start 64 pixels left of the tile so that the slanted pattern also fills its
        // lower left corner. The step of 8 divides 64, so the pattern continues across tile edges:
        // the line from x = 56 leaves on the right at y = 8, where the line from x = -8 enters the
        // next tile.
        for (int i = -64; i < 64; i += 8) {
            p.setPen(QColor(66, 84, 108));
            p.drawLine(i, 0, i + 64, 64);
            p.setPen(QColor(52, 66, 86));
            p.drawLine(i + 4, 0, i + 68, 64);
        }
        p.end();
        const auto font = [](const char* family, int pixels, int weight, bool italic, bool antialias) {
            QFont f(QString::fromLatin1(family));
            f.setPixelSize(pixels);
            f.setWeight(static_cast<QFont::Weight>(weight));
            f.setItalic(italic);
            f.setStyleStrategy(antialias ? QFont::PreferAntialias : QFont::NoAntialias);
            return f;
        };
        fonts[0] = font("Liberation Sans", 15, QFont::Light, false, true);  // the symbol font's place
        fonts[1] = font("Liberation Sans", 14, QFont::Normal, false, true);
        fonts[2] = font("Liberation Sans", 15, QFont::Bold, true, true);
        fonts[3] = font("Liberation Sans", 16, QFont::Bold, false, true);
        fonts[4] = font("Comic Neue", 18, QFont::Bold, false, false);
    }
};

// Opens a painter on the widget itself, which Qt allows only during that widget's paint event.
void TileBackground(QWidget* widget)
{
    QPainter p(widget);
    p.drawTiledPixmap(widget->rect(), DiskimportSkin::Get().tile);
}

// Static texts drawn transparent on the tile, white.
QLabel* SkinLabel(const QString& text, QWidget* parent, const QFont& font, int id = 0)
{
    // The parent owns the label and deletes it; callers keep plain pointers.
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setAutoFillBackground(false);
    label->setAttribute(Qt::WA_TranslucentBackground);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(pal);
    label->setWordWrap(true);
    // An id of 0 means that the label gets none.
    if (id)
        SetControlId(label, id);
    return label;
}

// Bitmap 2000: a stack of discs.
QPixmap TreeBitmap()
{
    QPixmap strip(kImageSize, kImageSize);
    strip.fill(QColor::fromRgb(kMaskGreen));
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(40, 40, 40));
    // Drawn from the back to the front: the disc at (5, 5) comes first and the one at (1, 1) ends
    // on top. The rearmost disc reaches 5 + 11 = 16, the edge of the picture.
    for (int i = 2; i >= 0; --i) {
        p.setBrush(QColor(180 + i * 20, 190 + i * 15, 210));
        p.drawEllipse(QRectF(1 + i * 2, 1 + i * 2, 11, 11));
    }
    return strip;
}

// ---------------------------------------------------------------------------
// The import dialog, template 2007. The worker is started when the dialog first shows.
class CMultiDiskImportDlg : public QDialog {
public:
    // The job is moved into m_job, so the body reads m_job and not the emptied parameter. The
    // dialog thereby owns everything the worker reads from the job.
    CMultiDiskImportDlg(QWidget* parent, ImportJob job) : QDialog(parent), m_job(std::move(job))
    {
        setObjectName(QStringLiteral("MultiDiskImport"));
        setWindowTitle(QString::fromLatin1(kDisplayName));
        const QFont& font = DiskimportSkin::Get().fonts[4];
        auto* layout = new QVBoxLayout(this);
        auto* top = new QHBoxLayout;
        auto* icon = new QLabel(this);
        SetControlId(icon, kDialogIcon);
        // The default scaling copies pixels without blending them, so the background stays exactly
        // the mask colour and the mask made afterwards still matches it.
        QPixmap picture = TreeBitmap().scaled(32, 32);
        picture.setMask(picture.createMaskFromColor(QColor::fromRgb(kMaskGreen), Qt::MaskInColor));
        icon->setPixmap(picture);
        top->addWidget(icon, 0, Qt::AlignTop);
        top->addWidget(SkinLabel(QStringLiteral("Importing %1 into %2")
                                     .arg(QString::fromStdString(m_job.descriptor.outputName),
                                          QString::fromStdString(m_job.folder)),
                                 this, font, kHeadlineText),
                       1);
        layout->addLayout(top);
        m_status = SkinLabel(QString(), this, font, kStatusText);
        layout->addWidget(m_status);
        m_bar = new QProgressBar(this);
        SetControlId(m_bar, kProgressBar);
        m_bar->setFont(font);
        // The range is the library size in megabytes, cut to 0..65535. A size of 0 gives a range
        // of 0 to 0, which Qt shows as a busy indicator.
        m_bar->setRange(0, std::clamp(m_job.descriptor.sizeMb, 0, kBarLimit));
        m_bar->setValue(0);
        layout->addWidget(m_bar);
        m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
        SetControlId(m_cancel, IDCANCEL);
        m_cancel->setFont(font);
        layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
        connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
        resize(520, sizeHint().height());
    }
    // Ends a worker that may still run. Setting closed releases it from AskInsert, m_stop ends the
    // copying after the current block, and the join has to come before the members the worker uses
    // are destroyed. Destroying a std::thread that is still joinable would end the program.
    ~CMultiDiskImportDlg() override
    {
        {
            // Set under the lock so that the worker cannot test closed, miss the change and then
            // start to wait.
            std::lock_guard lock(m_question->lock);
            m_question->closed = true;
        }
        m_question->changed.notify_all();
        m_stop = true;
        if (m_worker.joinable())
            m_worker.join();
    }

    // Cancel (and Escape): the worker stops after its block; the dialog stays until it ends.
    void reject() override
    {
        // QDialog::reject is not called: the dialog closes through the worker's Done. Closing
        // earlier would make the destructor's join hold up the UI thread until the current block
        // is finished.
        m_stop = true;
        m_cancel->setEnabled(false);
    }
    ImportEnd End() const { return m_end; }

protected:
    void showEvent(QShowEvent* event) override
    {
        QDialog::showEvent(event);
        // A thread stays joinable after its function has returned, until it is joined. A second
        // show event therefore starts no second import.
        if (!m_worker.joinable())
            m_worker = std::thread([this] { Work(); });
    }
    void paintEvent(QPaintEvent*) override { TileBackground(this); }
    void closeEvent(QCloseEvent* event) override
    {
        // Closing the window counts as Cancel, and the window stays until the worker reports its
        // end.
        event->ignore();
        reject();
    }

private:
    // State shared by the waiting worker, the prompt on the UI thread and the dialog's destructor.
    // The lock guards answer and closed. It is held through shared_ptr, so a prompt that returns
    // late still has a valid place for its answer.
    struct Question {
        std::mutex lock;
        std::condition_variable changed;
        std::optional<int> answer;
        bool closed = false;
    };

    // The worker's side: every call reaches the dialog queued.
    class Ui final : public ImportUi {
    public:
        explicit Ui(CMultiDiskImportDlg* dialog) : m_dialog(dialog) {}
        void Status(const std::string& text) override
        {
            // The text is copied into the call, because the caller's string may be gone by the
            // time the UI thread runs it.
            Post([d = m_dialog, t = QString::fromStdString(text)] { d->m_status->setText(t); });
        }
        void Progress(int megabytes) override
        {
            // QProgressBar ignores a value beyond its range, so the count is cut to the maximum.
            // With a 10 MB library in one part the reads report 4, 8 and 12, and the last is shown
            // as 10. The maximum is read inside the queued call because widgets belong to the UI
            // thread.
            Post([d = m_dialog, mb = std::min(megabytes, kBarLimit)] { d->m_bar->setValue(std::min(mb, d->m_bar->maximum())); });
        }
        bool AskInsert(int disc, const std::string& displayName) override
        {
            char text[400];
            std::snprintf(text, sizeof text, "You must now insert Disk %d.  For %s to complete.", disc,
                          displayName.c_str());
            // A copy of the shared pointer goes into the queued call, which then needs nothing
            // from the dialog.
            std::shared_ptr<Question> q = m_dialog->m_question;
            {
                std::lock_guard lock(q->lock);
                // Clears the answer to the previous question; otherwise a second request would
                // return at once with the old one. It has to happen before the post, or it could
                // wipe the new answer.
                q->answer.reset();
            }
            Post([q, t = std::string(text)] {
                // The prompt runs without the lock, which is taken only to store the answer. The
                // worker can go on testing its state, and the destructor can set closed while the
                // prompt is open.
                const int answer = orbi::UserPrompt(t, kDisplayName, MB_OKCANCEL | MB_ICONWARNING);
                {
                    std::lock_guard lock(q->lock);
                    q->answer = answer;
                }
                q->changed.notify_all();
            });
            // A bounded wait, repeated until the question is answered or the dialog goes.
            std::unique_lock lock(q->lock);
            while (!q->answer && !q->closed)
                q->changed.wait_for(lock, std::chrono::milliseconds(kAnswerWaitMs));
            // A wait ended by closed without an answer counts as a cancel, as does any button
            // other than OK.
            return q->answer && *q->answer == IDOK;
        }
        void Error(const std::string& text) override
        {
            // Does not wait for the user: the worker goes on while the message is queued or open.
            Post([t = text] { orbi::UserPrompt(t, kDisplayName, MB_OK | MB_ICONWARNING); });
        }
        // The worker's last call. The end is stored and the dialog closed in one queued call on
        // the UI thread, so m_end is set before exec() returns to StartImport.
        void Done(ImportEnd end)
        {
            Post([d = m_dialog, end] {
                d->m_end = end;
                d->done(end == ImportEnd::kDone ? QDialog::Accepted : QDialog::Rejected);
            });
        }

    private:
        template <typename F>
        void Post(F call)
        {
            // Runs the call later in the dialog's thread. Qt drops calls still queued for an
            // object that is destroyed, so the captured dialog pointer is not used after its end.
            QMetaObject::invokeMethod(m_dialog, std::move(call), Qt::QueuedConnection);
        }
        // A plain pointer is enough, because the destructor joins the worker before the dialog
        // goes.
        CMultiDiskImportDlg* m_dialog;
    };

    void Work()
    {
        // The lowest priority for the processor and the disk.
        sched_param none{};
        // SCHED_IDLE requires a static priority of 0, hence the zeroed parameter. The result is
        // not checked: if the request is refused, the import runs at its former priority.
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &none);
        // glibc has no wrapper for ioprio_set, so the values are spelled out here. The class sits
        // above 13 bits of priority data: 3 << 13 = 24576. The 0 in the call below means the
        // calling thread.
        constexpr int kWhoThread = 1, kClassIdle = 3, kClassShift = 13;
        ::syscall(SYS_ioprio_set, kWhoThread, 0, kClassIdle << kClassShift);
        Ui ui(this);
        ui.Done(RunImport(m_job, ui, m_stop));
    }

    ImportJob m_job;
    QLabel* m_status;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    // Set on the UI thread by reject and the destructor, read on the worker by RunImport.
    std::atomic<bool> m_stop{false};
    std::shared_ptr<Question> m_question = std::make_shared<Question>();
    ImportEnd m_end = ImportEnd::kCancelled;
    std::thread m_worker;
};

// ---------------------------------------------------------------------------
// The pane, form 2005.
class CLibraryInfoPane : public QWidget {
public:
    explicit CLibraryInfoPane(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("LibraryInfoPane"));
        setWindowTitle(QString::fromLatin1(kDisplayName));
        SetControlId(this, kPaneForm);
        const DiskimportSkin& skin = DiskimportSkin::Get();
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(SkinLabel(QStringLiteral("Following library has been inserted:-"), this, skin.fonts[3]));
        auto* group = new QGroupBox(QStringLiteral("Library Info"), this);
        group->setFont(skin.fonts[2]);
        QPalette pal = group->palette();
        pal.setColor(QPalette::WindowText, Qt::white);
        group->setPalette(pal);
        auto* inner = new QVBoxLayout(group);
        m_name = SkinLabel(QString(), group, skin.fonts[1], kNameText);
        m_discs = SkinLabel(QString(), group, skin.fonts[1], kDiscsText);
        m_size = SkinLabel(QString(), group, skin.fonts[1], kSizeText);
        inner->addWidget(m_name);
        inner->addWidget(m_discs);
        inner->addWidget(m_size);
        layout->addWidget(group);
        m_import = new QPushButton(QStringLiteral("Import..."), this);
        SetControlId(m_import, kImportButton);
        layout->addWidget(m_import, 0, Qt::AlignLeft);
        layout->addStretch(1);
        connect(m_import, &QPushButton::clicked, this, [this] { OnImport(); });
    }

    // Only stores the root; the texts change at the next ReadDescriptor.
    void SetRoot(const std::string& root) { m_root = root; }

    // The texts from the descriptor; without one, the texts of the last one stay.
    void ReadDescriptor()
    {
        // The qualified name is needed, since this method hides the function of the same name.
        const DescriptorRead r = orbi::diskimport::ReadDescriptor(DescriptorPath(m_root));
        if (r.found && r.usable) {
            m_name->setText(QString::fromStdString(r.descriptor.displayName));
            m_discs->setText(QStringLiteral("%1 CD-Roms").arg(r.descriptor.discCount));
            m_size->setText(QStringLiteral("%1 MB").arg(r.descriptor.sizeMb));
        } else if (r.found) {
            // Unlike a missing descriptor, an unusable one replaces the old texts, so the disc
            // count and size of another library do not stay beside the message.
            m_name->setText(QString::fromLatin1(kUnusableText));
            m_discs->clear();
            m_size->clear();
        } else if (m_name->text().isEmpty()) {
            // Shown only while no library has been displayed yet.
            m_name->setText(QString::fromLatin1(kInsertDiscText));
        }
    }

protected:
    void paintEvent(QPaintEvent*) override { TileBackground(this); }

private:
    void OnImport()
    {
        // Read again at the click and not taken from the pane, because the disc may have been
        // changed since the texts were filled.
        const DescriptorRead r = orbi::diskimport::ReadDescriptor(DescriptorPath(m_root));
        if (!r.found) {
            orbi::UserPrompt(kInsertDiscText, kDisplayName, MB_OK | MB_ICONWARNING);
            return;
        }
        if (!r.usable) {
            orbi::UserPrompt(std::string("This library's description (") + kDescriptorName +
                                 ") cannot be used: " + r.problem + ".",
                             kDisplayName, MB_OK | MB_ICONWARNING);
            return;
        }
        // The folder choice and the import dialog run their own event loops, during which the pane
        // still exists. The disabled button keeps a second import from starting inside the first.
        m_import->setEnabled(false);
        StartImport(r.descriptor);
        m_import->setEnabled(true);
    }

    // Repeats the folder choice until a folder is accepted or the user cancels. Too little space,
    // or an existing file that is not to be replaced, leads back to the choice.
    void StartImport(const LibraryDescriptor& descriptor)
    {
        for (;;) {
            const auto folder = orbi::conv::BrowseForFolder(
                this, QStringLiteral("Select a directory to import the library into...."), m_folder,
                orbi::conv::IsOnFixedDrive);
            if (!folder)
                return;
            // Remembered before the checks, so the next choice is given this folder even when it
            // is refused now.
            m_folder = *folder;
            const auto free = orbi::drives::FreeBytes(*folder);
            // An unknown amount of free space is treated as too little.
            if (!free || !HasRoomFor(*free, descriptor.sizeMb)) {
                orbi::UserPrompt(kNoSpaceText, kDisplayName, MB_OK | MB_ICONWARNING);
                continue;
            }
            const std::string output = orbi::PathJoin(*folder, descriptor.outputName);
            std::error_code error;
            // The error_code form does not throw; if the test itself fails, it yields false and no
            // question is asked. The prompt appears only for an existing file.
            if (std::filesystem::exists(output, error) &&
                orbi::UserPrompt(output + " already exists.\n\nDo you want to replace it?", kDisplayName,
                                 MB_YESNO | MB_ICONQUESTION) != IDYES)
                continue;
            // The job holds copies of the root, folder and descriptor, so a ProbeDrive call during
            // the import does not redirect the worker. The dialog lives on the stack, and its
            // destructor joins the worker before this method returns.
            CMultiDiskImportDlg dialog(this, ImportJob{m_root, *folder, descriptor});
            dialog.exec();
            return;
        }
    }

    std::string m_root;
    std::string m_folder;
    QLabel* m_name;
    QLabel* m_discs;
    QLabel* m_size;
    QPushButton* m_import;
};

// ---------------------------------------------------------------------------
class CMultiDiskConverterComponent final : public CConverterComponent {
public:
    // Qt deletes the holder itself when its parent goes, which sets the QPointer to null; deleting
    // null does nothing. Otherwise the holder is deleted here, together with its children.
    ~CMultiDiskConverterComponent() { delete m_holder.data(); }

    int GetCaps() override { return kComponentHasPane | kComponentHasHelp; }
    char* GetHelpFile(char* buffer) override { return orbi::conv::HelpFileBeside(buffer); }
    QWidget* CreatePane(QWidget* parent) override
    {
        // Built once: later calls return the same pane and ignore their parent argument. If Qt has
        // deleted the holder with its parent, the QPointer is null and a new one is built.
        if (!m_holder) {
            m_holder = new QWidget(parent);
            m_holder->setWindowTitle(QString::fromLatin1(kDisplayName));
            SetControlId(m_holder, kHolderId);
            m_holder->hide();
            auto* layout = new QVBoxLayout(m_holder);
            layout->setContentsMargins(0, 0, 0, 0);
            m_pane = new CLibraryInfoPane(m_holder);
            layout->addWidget(m_pane);
            // A drive may have been probed before the pane existed, so the stored root is passed
            // on before the texts are read.
            m_pane->SetRoot(m_root);
            m_pane->ReadDescriptor();
        }
        return m_pane;
    }
    // There is no view to create, so ShowView below has nothing to do and just reports success.
    QWidget* CreateView(QWidget*) override { return nullptr; }
    bool ShowPane(bool show) override
    {
        if (!m_pane)
            return false;
        // Read at each showing, since the disc may have changed while the pane was hidden.
        if (show)
            m_pane->ReadDescriptor();
        m_pane->setVisible(show);
        return true;
    }
    bool ShowView(bool) override { return true; }
    void SetHost(CComponentHost* host) override { m_host = host; }

    bool ProbeDrive(const char* driveRoot, std::uint32_t) override
    {
        // The null test comes first because a std::string cannot be made from a null pointer. A
        // refused drive leaves the last accepted root in place.
        if (!driveRoot || !ProbeDisc(driveRoot))
            return false;
        m_root = driveRoot;
        if (m_pane)
            m_pane->SetRoot(m_root);
        return true;
    }
    bool GetName(char* buffer, int size) override
    {
        // The name has 13 characters and needs 14 with its terminator. A smaller buffer is left
        // untouched, and the answer is still true.
        if (buffer && size > 13)
            std::snprintf(buffer, static_cast<std::size_t>(size), "%s", "Multi Disk CD");
        return true;
    }
    bool AttachTree(CDataTreeCtrl* tree, CDataTreeNode* driveItem) override
    {
        // Passes on the owner last given to SetImage, which is null until that call.
        return m_binding.Attach(tree, driveItem, m_owner);
    }
    void DetachTree() override { m_binding.Detach(); }
    const QPixmap* GetTreeBitmap() override
    {
        // Drawn at the first request and kept. The returned pointer refers to the member, so it is
        // valid only as long as the component.
        if (m_bitmap.isNull())
            m_bitmap = TreeBitmap();
        return &m_bitmap;
    }
    void SetImage(int imageBase, void* owner) override
    {
        m_imageBase = imageBase;
        m_owner = owner;
    }
    void OnTreeSelect(LoaderItemRecord*) override
    {
        if (m_pane)
            QTimer::singleShot(0, m_pane, [pane = m_pane] {
                if (pane)
                    pane->setFocus();
            });
    }
    // The conversion commands of menu 2001 have no handler here: no menu is shown.
    bool OnTreeRightClick(LoaderItemRecord*, int, int) override { return false; }
    int ExecuteCommand(int) override { return 0; }
    int GetCommandState(int) override { return 0; }

private:
    CComponentHost* m_host = nullptr;  // kept, not used
    void* m_owner = nullptr;
    int m_imageBase = 0;
    orbi::conv::DriveItemBinding m_binding;
    QPixmap m_bitmap;
    // Both are QPointers because Qt's parent ownership can delete the widgets from outside; each
    // use tests for null.
    QPointer<QWidget> m_holder;
    QPointer<CLibraryInfoPane> m_pane;
    // Stands until ProbeDrive accepts a drive.
    std::string m_root = "A:\\";
};

}  // namespace

DISKIMPORT_EXPORT std::uint32_t TLXComponentVersion() { return kComponentVersion; }

DISKIMPORT_EXPORT CComponentInterface* TLXGetComponentInterface(int category)
{
    try {
        // Each successful call makes a new component, which the caller hands back to
        // TLXFreeComponentInterface. Another category gives null, as does an exception.
        return category == kComponentSampleConverters ? new CMultiDiskConverterComponent : nullptr;
    } catch (...) {
        return nullptr;
    }
}

DISKIMPORT_EXPORT void TLXFreeComponentInterface(CComponentInterface* component)
{
    try {
        // The cast is valid only for pointers from TLXGetComponentInterface. Deleting through the
        // concrete type runs its destructor whatever the interface declares, and null is accepted.
        delete static_cast<CMultiDiskConverterComponent*>(component);
    } catch (...) {
    }
}

DISKIMPORT_EXPORT int DllRegisterComponent()
{
    try {
        // The display name serves for both arguments. An exception is turned into 0.
        return orbi::conv::RegisterConverterLibrary(kDisplayName, kDisplayName);
    } catch (...) {
        return 0;
    }
}

DISKIMPORT_EXPORT int DllUnregisterComponent() { return 1; }
