// What the pages share, the text page, the question box, the restart page, the step panel
// and the splash; the images of bitmaps 142 and 136.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include "setup/ui/pages.h"

namespace orbi::setup::ui {
namespace {

// Holds the dialogs of the setup, its step panel and its splash. A mode page is driven by a row of
// data: SetMode fetches the row through RowFor, sets up the buttons from it and calls AfterMode,
// and a click runs through OnButton to Check, Ended and done with the button's result. CSetupPage
// takes Enter and Escape away from focused buttons, so that the page decides what they do. The
// step panel follows its owner through an event filter. The splash is tracked by a file-level
// pointer and closed by a timer or by an application-wide filter.
QString Q(const std::string& text) { return QString::fromStdString(text); }

constexpr int kButtonWidth = 100;
constexpr int kButtonGap = 8;

// Works in global coordinates, so it suits top-level windows; with no owner, OwnerArea supplies a
// screen area instead.
void CentreOn(QWidget* window, QWidget* on) {
  const QRect area = OwnerArea(on);
  window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

void DrawMark(QPainter& p, const QString& glyph, const QColor& colour, const QRect& r) {
  QFont f = p.font();
  f.setBold(true);
  // The glyph takes three quarters of the box height: 12 pixels in a 16 pixel box, 19 in one of
  // 26.
  f.setPixelSize(r.height() * 3 / 4);
  p.setFont(f);
  p.setPen(colour);
  p.drawText(r, Qt::AlignCenter, glyph);
}

CSetupSplash* gSplash = nullptr;
bool gSplashEnabled = false;
// Tells whether the last attempt to load a picture succeeded; it stays true after the splash has
// closed, unlike gSplash.
bool gSplashShown = false;

// Has no state of its own, so one instance can stay installed on the application after the splash
// is gone; FilterInput then lets everything pass.
class SplashFilter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override { return CSetupSplash::FilterInput(event); }
};

}  // namespace

QPixmap StageBitmap(int image) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  switch (image) {
    case IMG_CHECK: {
      QPen pen(QColor(0, 160, 0), 2.5);
      p.setPen(pen);
      p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
      break;
    }
    case IMG_HOURGLASS: {
      p.setPen(QPen(Qt::black, 1));
      p.setBrush(QColor(230, 190, 90));
      // The outline passes through the centre (8, 8) twice, which makes two triangles meeting at a
      // point.
      p.drawPolygon(QPolygonF({QPointF(4, 2), QPointF(12, 2), QPointF(8, 8), QPointF(12, 14), QPointF(4, 14),
                               QPointF(8, 8)}));
      break;
    }
    case IMG_BLANK: break;
    default: {  // 2 and 4: the yellow question mark
      p.setPen(QPen(Qt::black, 1));
      p.setBrush(QColor(255, 220, 0));
      p.drawEllipse(QRectF(1, 1, 14, 14));
      DrawMark(p, QStringLiteral("?"), Qt::black, QRect(0, 0, 16, 16));
      break;
    }
  }
  return pm;
}

QPixmap QueryBitmap(QueryIcon icon) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1));
  if (icon == QueryIcon::Disc) {
    p.setBrush(Qt::white);
    p.drawRect(QRectF(17, 3, 12, 16));
    p.setBrush(QColor(190, 190, 200));
    p.drawEllipse(QRectF(2, 8, 22, 22));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(10, 16, 6, 6));
    return pm;
  }
  // A balloon with its tail.
  QPainterPath balloon;
  balloon.addEllipse(QRectF(2, 2, 28, 22));
  QPainterPath tail;
  tail.addPolygon(QPolygonF({QPointF(9, 20), QPointF(6, 30), QPointF(16, 22)}));
  p.setBrush(icon == QueryIcon::Question ? QColor(255, 255, 200) : QColor(220, 235, 255));
  // Uniting the shapes first gives one outline; drawn separately, the ellipse's line would cut
  // across the root of the tail.
  p.drawPath(balloon.united(tail));
  // The box is centred on (16, 13), the same centre as the ellipse, so the glyph sits in the
  // balloon and ignores the tail.
  DrawMark(p, icon == QueryIcon::Question ? QStringLiteral("?") : QStringLiteral("i"),
           icon == QueryIcon::Question ? QColor(0, 0, 160) : QColor(0, 90, 200), QRect(2, 0, 28, 26));
  return pm;
}

// Searches all levels below parent and returns the first match or null. A widget without the
// property reads as 0, so an id of 0 would match the first unmarked widget.
QWidget* FindControl(QWidget* parent, int id) {
  for (QWidget* w : parent->findChildren<QWidget*>())
    if (w->property("controlId").toInt() == id) return w;
  return nullptr;
}

// ---------------------------------------------------------------------------
CSetupPage::CSetupPage(int dialog, QWidget* parent) : QDialog(parent), dialog_(dialog) {
  setProperty("dialogId", dialog);
  setModal(true);
}

// The page keeps a pointer under id for Button, while the parent widget owns the button. Using an
// id twice makes Button return the newer one.
QPushButton* CSetupPage::AddButton(int id, const std::string& label, QWidget* parent) {
  auto* b = new QPushButton(Q(label), parent);
  b->setProperty("controlId", id);
  // Inside a QDialog push buttons are auto-default unless told otherwise, and a focused one would
  // then take over as the default button.
  b->setAutoDefault(false);
  b->installEventFilter(this);
  connect(b, &QPushButton::clicked, this, [this, id] { OnButton(id); });
  buttons_[id] = b;
  return b;
}

// Gives null for an id that was never added; the callers here use the result unchecked, so they
// must ask for buttons their page has built.
QPushButton* CSetupPage::Button(int id) const {
  const auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

void CSetupPage::AddNavigation(QWidget* parent, int top) {
  const int width = parent->width();
  const std::pair<int, TextId> row[] = {
      {ID_BACK, T_NAV_BACK}, {ID_NEXT, T_NAV_NEXT}, {ID_FINISH, T_NAV_FINISH}, {ID_EXIT, T_NAV_EXIT}};
  // Four slots of 108 pixels are counted back from the right edge, so the parent needs its final
  // width by now. At a width of 640 the buttons start at 208, 316, 424 and 532, and 8 pixels
  // remain on the right.
  int x = width - 4 * (kButtonWidth + kButtonGap);
  for (const auto& [id, label] : row) {
    AddButton(id, Text(label), parent)->setGeometry(x, top, kButtonWidth, 26);
    x += kButtonWidth + kButtonGap;
  }
  Button(ID_NEXT)->setDefault(true);
}

// Enter and Escape never reach QDialog, which would click the default button or reject the dialog.
// They are accepted even when keepsDialogKeys_ is false, and then do nothing.
void CSetupPage::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (keepsDialogKeys_) OnEnter();
    event->accept();
    return;
  }
  if (key == Qt::Key_Escape) {
    if (keepsDialogKeys_) OnEscape();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool CSetupPage::eventFilter(QObject* watched, QEvent* event) {
  // A focused button would take Enter itself: the page decides.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape) {
      // Calling the handler directly and returning true keeps the key from the button, so it is
      // handled once. Other keys, such as Space, still reach the button.
      keyPressEvent(key);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
void CModePage::BuildNeutralButtons(QWidget* parent, int top) {
  int x = parent->width() - 4 * (kButtonWidth + kButtonGap);
  for (int id : kNeutralButtons) {
    AddButton(id, std::to_string(id), parent)->setGeometry(x, top, kButtonWidth, 26);
    x += kButtonWidth + kButtonGap;
  }
}

// Prepares the page for a mode but does not run it; -1 keeps the mode already stored. The page is
// hidden here, and the AfterMode versions in these pages show it again once their content is in
// place.
void CModePage::SetMode(int mode) {
  if (mode != -1) mode_ = mode;
  hide();
  for (int id : kNeutralButtons) {
    QPushButton* b = Button(id);
    b->hide();
    b->setEnabled(false);
    // Every button is reset first, because a reused page would otherwise keep buttons and a
    // default from its previous mode.
    b->setDefault(false);
  }
  row_ = RowFor(mode_);
  for (const ModeButton& mb : row_.buttons) {
    QPushButton* b = Button(mb.id);
    b->setText(Q(Text(mb.label)));
    b->show();
    b->setEnabled(true);
  }
  setWindowTitle(row_.caption ? Q(Text(row_.caption)) : QString());
  // heading_ is null on pages that do not create one, such as the question box, which shows its
  // text in message_.
  if (heading_) heading_->setText(row_.heading ? Q(Text(row_.heading)) : QString());
  if (row_.defaultButton) Button(row_.defaultButton)->setDefault(true);
  AfterMode(row_);
}

// Ids outside the current row are ignored. A failed Check leaves the page open; otherwise Ended
// runs before done, so a page can still adjust its result.
void CModePage::OnButton(int id) {
  for (const ModeButton& mb : row_.buttons)
    if (mb.id == id) {
      if (mb.validates && !Check(mb)) return;
      Ended(mb);
      done(mb.result);
      return;
    }
}

// ---------------------------------------------------------------------------
CTextPage::CTextPage(int mode, QWidget* parent) : CModePage(110, parent) {
  mode_ = mode;
  setFixedSize(520, 400);
  heading_ = new QLabel(this);
  heading_->setProperty("controlId", ID_HEADING);
  heading_->setWordWrap(true);
  heading_->setGeometry(12, 10, 496, 64);
  body_ = new QPlainTextEdit(this);
  body_->setProperty("controlId", 1000);
  body_->setReadOnly(true);
  body_->setTabStopDistance(24);
  body_->setGeometry(12, 80, 496, 268);
  BuildNeutralButtons(this, 360);
}

QString CTextPage::Body() const { return body_->toPlainText(); }

void CTextPage::AfterMode(const ModeRow&) {
  std::string shown = text_;
  // Drops the carriage return of each pair and searches on from the same place: in "a\r\nb" the
  // match at 1 leaves "a\nb". This works on a copy, so text_ keeps its line ends.
  for (std::size_t at = 0; (at = shown.find("\r\n", at)) != std::string::npos;) shown.erase(at, 1);
  if (mode_ == WP_SUMMARY && shown.empty()) {
    shown = Text(T_NO_OPTIONS);
    // SetMode enabled this button just before, so it has to be disabled here, after the row was
    // applied.
    Button(ID_BUTTON3)->setEnabled(false);
  }
  body_->setPlainText(Q(shown));
  CentreOn(this, parentWidget());
  show();
  if (mode_ == 0 || mode_ == 1) body_->setFocus();
  else if (mode_ == WP_SUMMARY) (Button(ID_BUTTON3)->isEnabled() ? Button(ID_BUTTON3) : Button(ID_BUTTON2))->setFocus();
}

// ---------------------------------------------------------------------------
CQueryBox::CQueryBox(QWidget* parent) : CModePage(109, parent) {
  setFixedSize(470, 170);
  iconMark_ = new QWidget(this);
  iconMark_->setProperty("controlId", 1024);
  iconMark_->setGeometry(16, 18, 32, 32);
  // The widget only marks the place and carries the id; paintEvent draws the picture on the dialog
  // itself at this position.
  iconMark_->hide();
  message_ = new QLabel(this);
  message_->setProperty("controlId", ID_HEADING);
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  message_->setGeometry(64, 14, 394, 100);
  BuildNeutralButtons(this, 130);
}

// The text must be set beforehand, since SetMode copies text_ into the label through AfterMode.
// Returns the result of the button that was pressed.
int CQueryBox::Ask(int mode) {
  SetMode(mode);
  QApplication::beep();
  return exec();
}

void CQueryBox::AfterMode(const ModeRow&) {
  message_->setText(Q(text_));
  CentreOn(this, parentWidget());
  show();
  update();
}

void CQueryBox::paintEvent(QPaintEvent* event) {
  CModePage::paintEvent(event);
  QPainter p(this);
  p.drawPixmap(iconMark_->geometry().topLeft(), QueryBitmap(row_.icon));
}

// ---------------------------------------------------------------------------
CRestartPage::CRestartPage(QWidget* parent) : CSetupPage(131, parent) {
  setFixedSize(420, 190);
  message_ = new QLabel(this);
  message_->setProperty("controlId", 1003);
  message_->setWordWrap(true);
  message_->setGeometry(14, 12, 392, 64);
  yes_ = new QRadioButton(this);
  yes_->setProperty("controlId", 1002);
  yes_->setGeometry(24, 84, 380, 22);
  no_ = new QRadioButton(this);
  no_->setProperty("controlId", 1001);
  no_->setGeometry(24, 110, 380, 22);
  yes_->setChecked(true);
  QPushButton* finish = AddButton(ID_FINISH, Text(T_RESTART_FINISH), this);
  finish->setGeometry(420 - kButtonWidth - 14, 150, kButtonWidth, 26);
  finish->setDefault(true);
  SetStopOnly(false);
}

void CRestartPage::SetText(const std::string& text) { message_->setText(Q(text)); }

void CRestartPage::SetStopOnly(bool stopOnly) {
  setWindowTitle(Q(Text(stopOnly ? T_STOP_CAPTION : T_RESTART_CAPTION)));
  yes_->setText(Q(Text(stopOnly ? T_STOP_YES : T_RESTART_YES)));
  no_->setText(Q(Text(stopOnly ? T_STOP_NO : T_RESTART_NO)));
}

int CRestartPage::Run() {
  yes_->setChecked(choice == 0);
  // This call does the switching for choice 1: Qt will not uncheck the checked button of an
  // exclusive group, but checking the other one releases it. A choice of -1 leaves both as they
  // were.
  no_->setChecked(choice == 1);
  CentreOn(this, parentWidget());
  QApplication::beep();
  return exec();
}

void CRestartPage::OnButton(int id) {
  if (id != ID_FINISH) return;
  // choice carries the answer out and is read again by the next Run, so the page reopens with the
  // last selection.
  choice = yes_->isChecked() ? 0 : no_->isChecked() ? 1 : -1;
  done(RestartResult(choice));
}

// ---------------------------------------------------------------------------
QRect OwnerArea(const QWidget* owner) {
  const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  if (owner && owner->isWindow() && screen) {
    if (owner->windowState() & Qt::WindowFullScreen) return screen->geometry();
    // A frameless maximised window covers the screen's available area.
    if ((owner->windowState() & Qt::WindowMaximized) && owner->size() != screen->availableGeometry().size())
      return screen->availableGeometry();
  }
  if (owner && owner->isVisible())
    return QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size());
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

CStepPanel::CStepPanel(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint) {
  setProperty("dialogId", 137);
  setFixedSize(250, 132);
  for (std::size_t i = 0; i < kStages.size(); ++i) {
    labels_[i] = new QLabel(Q(Text(kStages[i].text)), this);
    labels_[i]->setProperty("controlId", kStages[i].label);
    labels_[i]->setGeometry(34, 0, 210, 16);
    // Labels and marks stay hidden: they hold geometry, text and ids, and paintEvent does the
    // drawing from them.
    labels_[i]->hide();
    marks_[i] = new QWidget(this);
    marks_[i]->setProperty("controlId", kStages[i].mark);
    marks_[i]->setGeometry(10, 0, 16, 16);
    marks_[i]->hide();
  }
  states_ = StageStates(STAGE_LICENCE);
  // The panel is a top-level window of its own and would not move with its owner, so it watches
  // the owner's events and places itself again.
  if (owner) owner->installEventFilter(this);
  Place();
  Layout();
}

void CStepPanel::Place() {
  if (!parentWidget()) return;
  const QRect area = OwnerArea(parentWidget());
  // QRect's bottom() is the last row inside, hence the + 1. For an owner area of 800 by 600 at the
  // origin, the top is 599 + 1 - 15 - 132 = 453, which leaves 15 pixels below the panel.
  move(area.left() + 15, area.bottom() + 1 - 15 - height());
}

bool CStepPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() &&
      (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show ||
       event->type() == QEvent::WindowStateChange))
    Place();
  return QWidget::eventFilter(watched, event);
}

void CStepPanel::Layout() {
  const QRect client = rect();
  // All rows take the height of the first label, so the labels must exist before this runs. The
  // constructor sets the size earlier, but Qt holds back the resize event of a hidden widget until
  // it is shown.
  const int h = labels_[0]->height();
  for (std::size_t i = 0; i < kStages.size(); ++i) {
    const int top = StageTop(client.top(), h, client.height(), static_cast<int>(i));
    labels_[i]->setGeometry(labels_[i]->x(), top, labels_[i]->width(), h);
    marks_[i]->setGeometry(marks_[i]->x(), top, marks_[i]->width(), h);
  }
}

// Gives two entries per stage, the label's top and then the mark's, in the order of kStages.
std::vector<int> CStepPanel::StageTops() const {
  std::vector<int> out;
  for (std::size_t i = 0; i < kStages.size(); ++i) {
    out.push_back(labels_[i]->y());
    out.push_back(marks_[i]->y());
  }
  return out;
}

void CStepPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void CStepPanel::ShowStep(int stage) {
  if (stage == STAGE_HIDDEN) {
    hide();
    shown_ = false;
    return;
  }
  states_ = StageStates(stage);
  shown_ = true;
  Place();
  show();
  // Paints at once instead of waiting for the event loop, so the new step is visible even if the
  // caller goes straight on to long work.
  repaint();
}

void CStepPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  p.setPen(palette().dark().color());
  // A one-pixel outline covers one pixel more than the rectangle's size, so the last column and
  // row are taken off to keep it inside the panel.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  for (std::size_t i = 0; i < kStages.size(); ++i) {
    // Starting from the panel's own font each time keeps the heavy weight of the current stage
    // from carrying over to the next.
    QFont f = font();
    if (states_[i] == StageState::Current) f.setWeight(QFont::ExtraBold);
    p.setFont(f);
    p.drawPixmap(marks_[i]->geometry().topLeft(), StageBitmap(StageImage(states_[i])));
    p.setPen(Qt::black);
    QString text = labels_[i]->text();
    // The texts double the ampersand as Qt labels with mnemonics need, but drawText without a
    // mnemonic flag would print both.
    text.replace(QStringLiteral("&&"), QStringLiteral("&"));
    p.drawText(labels_[i]->geometry(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, text);
  }
}

// ---------------------------------------------------------------------------
void CSetupSplash::EnableSplash(bool on) { gSplashEnabled = on; }
bool CSetupSplash::SplashShown() { return gSplashShown; }
CSetupSplash* CSetupSplash::Current() { return gSplash; }

// Does nothing unless EnableSplash(true) came first, or while a splash is still up. A picture that
// cannot be loaded is not reported beyond SplashShown returning false.
void CSetupSplash::ShowSplash(const std::string& folder, QWidget* parent) {
  if (!gSplashEnabled || gSplash) return;
  QPixmap picture;
  if (!picture.load(QDir(Q(folder)).filePath(QStringLiteral("SPLASH.BMP")))) {
    gSplashShown = false;
    return;
  }
  gSplashShown = true;
  gSplash = new CSetupSplash(picture, parent);
}

CSetupSplash::CSetupSplash(const QPixmap& picture, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), picture_(picture) {
  // close() therefore also deletes the object, so it must live on the heap, and a pointer to it
  // must not be kept after closing.
  setAttribute(Qt::WA_DeleteOnClose);
  setCursor(Qt::ArrowCursor);
  setFixedSize(picture_.size());
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
  static SplashFilter filter;
  qApp->installEventFilter(&filter);
  // Passing this as the context ties the timer to the splash: if it is deleted sooner, the
  // callback does not run.
  QTimer::singleShot(750, this, [this] { CloseSplash(); });
  show();
  raise();
}

CSetupSplash::~CSetupSplash() {
  // Covers a splash destroyed without CloseSplash, for example together with its parent; the
  // comparison leaves a newer splash's pointer alone.
  if (gSplash == this) gSplash = nullptr;
}

bool CSetupSplash::FilterInput(QEvent* event) {
  if (!gSplash) return false;
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
      gSplash->CloseSplash();
      // The press that closes the splash is swallowed, so it does not also act on the window
      // underneath.
      return true;
    default: return false;
  }
}

void CSetupSplash::CloseSplash() {
  // Cleared before close(), so that input arriving from here on passes the filter and a new splash
  // may be shown.
  if (gSplash == this) gSplash = nullptr;
  close();
  if (QWidget* main = QApplication::activeWindow()) main->repaint();
}

void CSetupSplash::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, picture_);
}

}  // namespace orbi::setup::ui
