// The progress page: the worker's progress, banners and questions, its Exit with the
// hold and the stop.
#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <ctime>
#include <dirent.h>

#include "setup/ui/pages.h"

namespace orbi::setup::ui {
namespace {

// Shown in place of banners when none were found; once it stands in information_, ProgressStep no
// longer asks for banners.
constexpr char kFiller[] =
    "Thank you for choosing this product... Please take this time to complete your registration information and "
    "review your packaged documentation.  The \"time remaining\" field indicates an estimation of time left for "
    "the file copy process.";
constexpr char kCancelQuestion[] =
    "Are you sure you wish to cancel installation?  If you cancel now not all options will be installed properly.";

bool IsBannerName(const std::string& name) {
  // "BANNER" and ".BMP" take 6 + 4 = 10 characters, so a shorter name could match only with the
  // two overlapping. This check also keeps size() - 4 below from wrapping around. "banner.bmp" is
  // the shortest name that passes.
  if (name.size() < 10) return false;
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return upper.compare(0, 6, "BANNER") == 0 && upper.compare(upper.size() - 4, 4, ".BMP") == 0;
}

}  // namespace

// The worker's side: each call waits until the page has handled it; a call made once the
// page has ended is answered at once. `calls_` lets the page's end wait for a call that
// was already on its way.
class CProgressPage::Sink final : public IInstallSink {
 public:
  explicit Sink(CProgressPage& page) : page_(page) {}
  void Progress(std::int64_t bytes) override {
    // A progress call carries no caption, and ProgressStep keeps the present one when the text is
    // empty.
    Call([this, bytes] { page_.ProgressStep(static_cast<std::uint64_t>(bytes), {}); });
  }
  void Done() override {
    Call([this] { page_.OnDone(); });
  }
  void Failed(const std::string& report) override {
    Call([this, &report] { page_.OnFailed(report); });
  }
  void Media(int disc, std::string& path) override {
    // The answer the worker gets when the page has ended and the handler never runs; Overwrite
    // does the same with PR_NONE.
    std::string answer = "&Skip";
    Call([&] {
      answer = path;
      page_.OnMedia(disc, answer);
    });
    path = answer;
  }
  int Overwrite(const std::string& destination) override {
    int answer = PR_NONE;
    Call([&] { answer = page_.OnOverwrite(destination); });
    return answer;
  }
  std::atomic<int> calls_{0};

 private:
  template <typename F>
  void Call(F handle) {
    // Counted before open_ is read. The page's end clears open_ first and then waits for the
    // count, so a call either sees the page closed or is seen by the wait. With the two steps
    // swapped, a call could slip between them and reach a page whose Show has returned.
    calls_.fetch_add(1);
    // The state is tested again inside the queued handler, because the page may close while the
    // call waits in the event queue. Handlers may capture the caller's locals by reference, since
    // the blocking connection holds the worker until they have run. For the same reason this must
    // not be called on the page's own thread, where it would deadlock.
    if (page_.open_.load())
      QMetaObject::invokeMethod(
          &page_, [this, &handle] { if (page_.open_.load()) handle(); }, Qt::BlockingQueuedConnection);
    calls_.fetch_sub(1);
  }
  CProgressPage& page_;
};

// The clock is a replaceable function that counts whole seconds, and all the time arithmetic of
// the page goes through it.
CProgressPage::CProgressPage(QWidget* parent)
    : CSetupPage(108, parent), now_([] { return static_cast<std::int64_t>(std::time(nullptr)); }),
      sink_(std::make_unique<Sink>(*this)) {
  setWindowTitle(QStringLiteral("Installation Progress"));
  setFixedSize(520, 330);
  info_ = new QLabel(this);
  info_->setProperty("controlId", 1029);
  info_->setWordWrap(true);
  info_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  info_->setGeometry(12, 12, 496, 170);
  // Lies on the same rectangle as info_; Show and ShowNextBanner hide one as they show the other.
  banner_ = new QLabel(this);
  banner_->setGeometry(info_->geometry());
  banner_->hide();
  itemBox_ = new QGroupBox(QStringLiteral("Current Section"), this);
  itemBox_->setProperty("controlId", 1023);
  itemBox_->setGeometry(12, 190, 496, 90);
  bar_ = new QProgressBar(itemBox_);
  bar_->setProperty("controlId", 1021);
  bar_->setGeometry(12, 24, 472, 22);
  time_ = new QLabel(QStringLiteral("Time Left: "), itemBox_);
  time_->setProperty("controlId", 1022);
  time_->setGeometry(12, 54, 472, 24);
  AddButton(ID_EXIT, "Exit", this)->setGeometry(408, 292, 100, 26);
}

// Defined here because sink_ owns a Sink, and the unique_ptr needs the complete type to delete it.
CProgressPage::~CProgressPage() = default;

void CProgressPage::SetTotals(std::uint64_t total) {
  total_ = total;
  done_ = 0;
  // Bytes between two banners: a total of 1000 with 4 banners gives 250. Without banners it is the
  // whole total, which may be 0.
  perBanner_ = bannerNames_.empty() ? total : std::max<std::uint64_t>(1, total / bannerNames_.size());
}

void CProgressPage::LoadBanners(const std::string& folder) {
  bannerNames_.clear();
  bannerData_.clear();
  // A folder that cannot be opened leaves both lists empty, and the page falls back to the filler
  // text.
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir))
      if (IsBannerName(e->d_name)) bannerNames_.emplace_back(e->d_name);
    ::closedir(dir);
  }
  // readdir gives no fixed order, so the names are sorted by their bytes: BANNER10.BMP comes
  // before BANNER2.BMP, and capitals before small letters. Sorting has to precede the reading
  // below, which keeps bannerData_ at the same indexes as bannerNames_.
  std::sort(bannerNames_.begin(), bannerNames_.end());
  for (const std::string& name : bannerNames_) {
    QFile file(QString::fromStdString(folder + "/" + name));
    // A banner that cannot be read shows as an empty area; the slideshow goes on.
    bannerData_.push_back(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
  }
  nextBanner_ = 0;
  bannerIndex_ = 0;
  // At least one byte a banner, so that the first shows even with nothing to copy.
  perBanner_ = bannerNames_.empty() ? total_ : std::max<std::uint64_t>(1, total_ / bannerNames_.size());
}

void CProgressPage::KeepBanners(int count) {
  // A negative count, or one not below the number loaded, keeps them all. Both lists are cut
  // together so that their indexes still match.
  if (count >= 0 && static_cast<std::size_t>(count) < bannerNames_.size()) {
    bannerNames_.resize(count);
    bannerData_.resize(count);
  }
  bannerIndex_ = 0;
}

void CProgressPage::MarkStart() { start_ = now_(); }

QString CProgressPage::TimeText() const { return time_->text(); }
QString CProgressPage::Caption() const { return itemBox_->title(); }
int CProgressPage::Position() const { return bar_->value(); }
// isHidden() reads the label's own flag, so the answer holds even while the page itself is not on
// the screen.
bool CProgressPage::InformationShown() const { return !info_->isHidden(); }

void CProgressPage::ProgressStep(std::uint64_t bytes, const std::string& text) {
  if (!text.empty()) caption_ = text;
  done_ += bytes;
  if (done_ != 0) {
    // Dividing the total first avoids the overflow that done_ * 100 could cause, at the price of
    // rounding: with a total of 250 a percent is 2 bytes, and 210 bytes done give 105, hence the
    // cap at 100. A total under 100 makes percent 0, and the bar goes straight to 100.
    const std::uint64_t percent = total_ / 100;
    bar_->setValue(percent ? static_cast<int>(std::min<std::uint64_t>(done_ / percent, 100)) : 100);
  }
  // With 250 bytes a banner, the first shows at 0 bytes (0 >= 0) and the second at 250 (1 >= 1).
  // Each call shows at most one, so after a large file the slideshow catches up over the next
  // calls. The zero test guards the division when there is nothing to copy and no banner.
  if (information_.empty() && perBanner_ != 0 && done_ / perBanner_ >= static_cast<std::uint64_t>(bannerIndex_))
    ShowNextBanner();
  UpdateTime();
  Push();
}

void CProgressPage::ShowNextBanner() {
  if (bannerNames_.empty()) {
    information_ = kFiller;
    info_->show();
    return;
  }
  // Past the last banner, the last picture stays.
  if (nextBanner_ >= bannerNames_.size()) return;
  QImage picture;
  picture.loadFromData(bannerData_[nextBanner_]);
  banner_->setPixmap(picture.isNull() ? QPixmap() : QPixmap::fromImage(picture.scaled(info_->size())));
  info_->hide();
  banner_->show();
  ++nextBanner_;
  ++bannerIndex_;
  // Paints at once instead of waiting for the event loop to come round.
  banner_->repaint();
}

void CProgressPage::UpdateTime() {
  const std::int64_t now = now_();
  // Changes the text at most once a second, however often the worker reports.
  if (now - lastUpdate_ < 1) return;
  lastUpdate_ = now;
  // start_ is moved forward by the length of each question, so that waiting for the user does not
  // count as copying time.
  timeText_ = TimeRemainingText(total_, done_, now - start_);
}

void CProgressPage::Push() {
  // An empty caption or time leaves the label as it is, while the information text is written even
  // when empty.
  if (!caption_.empty()) itemBox_->setTitle(QString::fromStdString(caption_));
  info_->setText(QString::fromStdString(information_));
  if (!timeText_.empty()) time_->setText(QString::fromStdString(timeText_));
}

int CProgressPage::Show(PageRequest& request, CWizardPages& runner) {
  if (!runner.Context().routine) return PR_NONE;
  SetTotals(request.totalBytes);
  SetInformation(request.text);
  bannerNames_.clear();
  bannerData_.clear();
  nextBanner_ = 0;
  bannerIndex_ = 0;
  perBanner_ = total_;
  std::string folder;
  if (!request.bannerFolder.empty() && ToHostPath(request.bannerFolder, folder)) LoadBanners(folder);
  if (request.keepBanners > 0) KeepBanners(request.keepBanners);
  MarkStart();
  lastUpdate_ = 0;
  caption_.clear();
  timeText_.clear();
  errorReport_.clear();
  itemBox_->setTitle(QStringLiteral("Current Section"));
  time_->setText(QStringLiteral("Time Left: "));
  banner_->hide();
  info_->show();

  // Shows the first banner before the worker starts; it needs the totals, the banners and the
  // start time set above.
  ProgressStep(0, {});
  // Also covers a total of 0, where perBanner_ is 0 and the step above does not reach the filler.
  if (bannerNames_.empty()) {
    information_ = kFiller;
    Push();
  }
  bar_->setRange(1, 100);
  bar_->setValue(total_ ? 1 : 100);

  // A fresh control for each run, so that a stop or hold from the last one does not carry over.
  // The worker gets a bare pointer, so the last worker must have ended by now.
  control_ = std::make_unique<CWorkerControl>();
  // Opened before the worker starts, because its first call may come at once and would otherwise
  // be dropped.
  open_.store(true);
  if (!runner.StartWorker(sink_.get(), control_.get())) {
    open_.store(false);
    return PR_NONE;
  }
  // Set in time although the worker already runs: its calls wait for the event loop, which first
  // turns in exec().
  running_ = true;
  const int result = exec();
  running_ = false;
  // A call already on its way is answered before the runner joins the worker.
  open_.store(false);
  while (sink_->calls_.load() != 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  request.errorReport = errorReport_;
  return result;
}

int CProgressPage::Ask(int mode, const std::string& text) {
  if (!query_) query_ = std::make_unique<CQueryBox>(this);
  query_->SetText(text);
  return query_->Ask(mode);
}

void CProgressPage::OnButton(int id) {
  if (id == ID_EXIT) ExitAction();
}

// Returns true when the page is closing and false when it stays or has already been ended by the
// worker.
bool CProgressPage::ExitAction() {
  if (!running_) {
    done(PR_NONE);
    return true;
  }
  const std::int64_t asked = now_();
  control_->SetHold(true);
  const int answer = Ask(WP_YES_NO, kCancelQuestion);
  // The question runs its own event loop, in which OnDone or OnFailed may end the page; running_
  // is therefore tested again, and their result stands.
  if (answer == PR_YES && running_) {
    // The stop is set before the hold is lifted, so that a worker let go finds it already there.
    control_->Stop();
    control_->SetHold(false);
    running_ = false;
    done(PR_EXIT);
    return true;
  }
  control_->SetHold(false);
  start_ += now_() - asked;
  return false;
}

void CProgressPage::OnDone() {
  // A report that arrives after Exit has ended the page must not replace its PR_EXIT.
  if (!running_) return;
  running_ = false;
  done(PR_OK);
}

void CProgressPage::OnFailed(const std::string& report) {
  if (!running_) return;
  running_ = false;
  errorReport_ = report;
  done(PR_NONE);
}

// The path comes in as the file wanted and goes out as the answer: a folder, "PROGDIR" or "&Skip".
void CProgressPage::OnMedia(int disc, std::string& path) {
  const std::int64_t asked = now_();
  const std::size_t slash = path.rfind('\\');
  // The path uses backslashes, and the question names just the last part: "D:\disk2\data.cab" is
  // shown as "data.cab". A path without one is shown whole.
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string text = "Please insert media disc #" + std::to_string(disc) +
                           " or click \"Browse\" to locate the following file in your system: " + file;
  const int answer = Ask(WP_MEDIA, text);
  if (answer == PR_RETRY) {
    path = "PROGDIR";
  } else if (answer == PR_CANCEL) {
    // Set before the exit question, so the worker has an answer even if the user then decides to
    // go on.
    path = "PROGDIR";
    ExitAction();
  } else if (answer == PR_BROWSE) {
    if (!chooser_) chooser_ = std::make_unique<CFolderChooser>(this);
    // Cleared because the chooser is reused and would otherwise start from the last answer. Its
    // path is taken whatever button closed it; in media mode its Cancel leaves "PROGDIR" there.
    chooser_->path.clear();
    chooser_->Run(CHOOSE_MEDIA);
    path = chooser_->path;
  } else {
    path = "&Skip";
  }
  start_ += now_() - asked;
}

int CProgressPage::OnOverwrite(const std::string& destination) {
  const std::int64_t asked = now_();
  int answer = Ask(WP_YES_NO, "Setup has detected that an older version of the below file was going to be installed "
                              "over your current version: \r\n\t" + ShownText(destination) +
                              "\r\nDo you wish to overwrite your newer version file?");
  // The box offers plain Yes and No, but the worker is given the to-all form of either; another
  // result passes unchanged.
  if (answer == PR_YES) answer = PR_YES_TO_ALL;
  else if (answer == PR_NO) answer = PR_NO_TO_ALL;
  // A question opened at second 100 and answered at 130 moves the start 30 seconds on, leaving the
  // elapsed time as it was.
  start_ += now_() - asked;
  return answer;
}

}  // namespace orbi::setup::ui
