/*
 * A Qt window that sits over MainController. The constructor builds the menus, the control column,
 * the preview scroll area and the status bar, and wires each widget signal to a controller call.
 * It then calls FormCreate and starts a periodic timer that drives OnTimer. The controller sends
 * state back through Refresh and RefreshReadout, which copy a MainState into the widgets with
 * their signals blocked. Frames arrive from hosts_ in DrawFrame. Exit stops the timer, saves
 * settings and waits a bounded time for the capture to stop while still pumping events; closeEvent
 * turns the result into the process exit code.
 */
#include "main_window.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <thread>

#ifdef TELVANE_HAVE_MULTIMEDIA
#include <QSoundEffect>
#include <QUrl>
#endif

#include "about_box.h"
#include "histogram_view.h"
#include "preview_widget.h"
#include "qt_settings.h"

namespace telvane::app {
namespace {

constexpr int kControlColumnWidth = 180;
// This bounds the event-pumping loop in Exit, so that loop ends after 8000 ms even when
// StopCapture has not returned.
constexpr int kStopWaitMs = 8000;  // the controller gives the camera 3 s, then gives up

QString Q(const std::string& s) { return QString::fromStdString(s); }

QPushButton* CheckButton(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setCheckable(true);
  return b;
}

// Blocking the signal stops a state copied in by Refresh from firing toggled, which would send it
// back to the controller as if the user had clicked.
void SetChecked(QAction* a, bool on) {
  const QSignalBlocker block(a);
  a->setChecked(on);
}

void SetChecked(QPushButton* b, bool on) {
  const QSignalBlocker block(b);
  b->setChecked(on);
}

// A negative max leaves the range alone. The maximum is set before the value so the value is not
// clamped to the old range: for example, raising the maximum from 5000 to 10000 and then setting
// 8000 keeps 8000.
void SetSlider(QSlider* s, int max, int value) {
  const QSignalBlocker block(s);
  if (max >= 0) s->setMaximum(max);
  s->setValue(value);
}

std::string FilterForDialog(const std::string& filter) {
  // "FIT File|*.FIT" -> "FIT File (*.FIT)"
  const size_t bar = filter.find('|');
  // A filter with no '|' is passed to the dialog unchanged; only the first '|' splits caption from
  // pattern.
  if (bar == std::string::npos) return filter;
  return filter.substr(0, bar) + " (" + filter.substr(bar + 1) + ")";
}

}  // namespace

MainWindow::MainWindow(ControllerOptions options, SettingsStore* settings)
    : hosts_(this) {
  // With no store passed in, the window creates and owns a QtSettingsStore; the controller keeps a
  // reference to whichever store is used.
  if (settings == nullptr) {
    ownSettings_ = std::make_unique<QtSettingsStore>();
    settings = ownSettings_.get();
  }
  // hosts_ fills three of the controller's interfaces at once, and the controller is created
  // before any widget exists.
  controller_ = std::make_unique<MainController>(*this, *settings, hosts_, hosts_, hosts_,
                                                 std::move(options));
  // The callbacks are set only once controller_ exists, since the first one calls into it: thread
  // messages go to the controller, frames to DrawFrame and texts to ShowMessage.
  hosts_.SetCallbacks([this](int m) { controller_->OnThreadMessage(m); },
                      [this](const DisplayInputs& in, const DisplayFrame& f) { DrawFrame(in, f); },
                      [this](const std::string& text) { ShowMessage(text); });
  setWindowTitle(kProductName);
  setMinimumSize(kMinWindowWidth, kMinWindowHeight);
  BuildMenus();
  BuildControls();
  BuildStatusBar();
  about_ = new AboutBox(this);
  about_->hide();
  timer_ = new QTimer(this);
  timer_->setInterval(kProgressTimerMs);
  connect(timer_, &QTimer::timeout, this, [this] { controller_->OnTimer(); });
  // FormCreate runs after all widgets are built, so any Refresh it causes finds them. The timer
  // starts only afterwards, so OnTimer never runs before FormCreate.
  controller_->FormCreate();
  timer_->start();
}

MainWindow::~MainWindow() {
  // closeEvent normally has already run Exit; exited_ keeps the stop sequence from running twice.
  if (!exited_) Exit();
}

void MainWindow::BuildMenus() {
  MainController& c = *controller_;
  QMenuBar* bar = menuBar();
  ui_.camera = bar->addMenu("Camera");
  ui_.ascom = ui_.camera->addAction("ASCOM", this, [this] { controller_->ChooseAscomCamera(); });
  ui_.indi = ui_.camera->addAction("INDI", this, [this] { controller_->ChooseIndiCamera(); });
  ui_.camera->addSeparator();
  // Menu entries are numbered from 0 but cameras from 1: entry k = 0 connects camera 1. Refresh
  // later replaces the captions and hides the unused entries.
  for (int k = 0; k < CameraRegistry::kMaxEntries; ++k) {
    ui_.cameraEntries[size_t(k)] = ui_.camera->addAction(
        QString("Camera%1").arg(k + 1), this, [this, k] { controller_->ConnectCamera(k + 1); });
  }
  ui_.rescan = ui_.camera->addAction("Rescan for camera", this, [&c] { c.RescanCameras(); });

  ui_.file = bar->addMenu("File");
  ui_.saveBmp = ui_.file->addAction("Save as BMP", this, [&c] { c.SaveAsBmp(); });
  ui_.file->addSeparator();
  ui_.exit = ui_.file->addAction("Exit", this, [this] { close(); });

  ui_.capture = bar->addMenu("Capture Files");
  ui_.snapshot = ui_.capture->addAction("Snapshot (FITS)", this, [&c] { c.Snapshot(); });

  ui_.resolution = bar->addMenu("Resolution");
  // The five resolution actions form an exclusive group. ChooseMode receives 1 to 5, and Refresh
  // checks the action matching CheckedMode.
  modeGroup_ = new QActionGroup(this);
  const char* modeNames[5] = {"mode1", "mode2", "mode3", "mode 4", "mode5"};
  for (int k = 0; k < 5; ++k) {
    QAction* a = ui_.resolution->addAction(modeNames[k], this, [&c, k] { c.ChooseMode(k + 1); });
    a->setCheckable(true);
    modeGroup_->addAction(a);
    ui_.modes[size_t(k)] = a;
  }

  using Option = MainController::Option;
  ui_.options = bar->addMenu("Options");
  // The helper listens to toggled, so every change of the check mark, user or programmatic,
  // reaches SetOption. The object names given below are what ApplyTexts and Refresh look up with
  // findChild, so they must match those strings.
  auto option = [&](QMenu* menu, const char* text, Option o) {
    QAction* a = menu->addAction(text);
    a->setCheckable(true);
    connect(a, &QAction::toggled, this, [this, o](bool on) { controller_->SetOption(o, on); });
    return a;
  };
  option(ui_.options, "High Speed Download", Option::kHighSpeed)->setObjectName("highSpeed");
  option(ui_.options, "Auto Resume Preview", Option::kAutoResume)->setObjectName("autoResume");
  option(ui_.options, "CMYG camera", Option::kCmyg)->setObjectName("cmyg");
  option(ui_.options, "Hot/Cold pixel remover", Option::kHotCold)->setObjectName("hotCold");
  option(ui_.options, "Horizontal Flip", Option::kHFlip)->setObjectName("hflip");
  option(ui_.options, "Invert Image", Option::kInvert)->setObjectName("invert");
  ui_.histogramMenu = ui_.options->addMenu("Histogram");
  option(ui_.histogramMenu, "Auto Black/White Level", Option::kAutoLevels)
      ->setObjectName("autoLevels");
  option(ui_.histogramMenu, "Histogram Stretch", Option::kStretch)->setObjectName("stretch");
  option(ui_.options, "Make Darks (shutter)", Option::kMakeDarks)->setObjectName("makeDarks");
  ui_.options->addSeparator();
  ui_.standardKeywords = option(ui_.options, "Standard FITS keywords", Option::kStandardKeywords);
  ui_.standardKeywords->setObjectName("standardKeywords");
  ui_.standardKeywords->setToolTip(
      "Also write EXPTIME, DATE-OBS, binning, pixel size, CCD-TEMP and the other keywords that "
      "astronomy software reads");
  ui_.options->setToolTipsVisible(true);

  ui_.zoom = bar->addMenu("Zoom");
  auto* zoomGroup = new QActionGroup(this);
  // ChooseZoom receives the zoom value itself, not its index; the kZoomAuto entry is captioned
  // AUTO instead of a percentage.
  for (size_t k = 0; k < kZoomChoices.size(); ++k) {
    const int z = kZoomChoices[k];
    QAction* a = ui_.zoom->addAction(z == kZoomAuto ? QString("AUTO") : QString("%1%").arg(z),
                                     this, [&c, z] { c.ChooseZoom(z); });
    a->setCheckable(true);
    zoomGroup->addAction(a);
    ui_.zooms[k] = a;
  }

  ui_.controls = bar->addMenu("Controls");
  QAction* wheels = ui_.controls->addAction("Filter Wheel...", this,
                                            [this] { controller_->Aux().ShowFilterWheelControls(); });
  wheels->setObjectName("filterWheels");

  ui_.language = bar->addMenu("Language");
  auto* languageGroup = new QActionGroup(this);
  for (size_t k = 0; k < kLanguages.size(); ++k) {
    const char code = kLanguages[k].code;
    QAction* a = ui_.language->addAction(QString::fromUtf8(kLanguages[k].caption), this,
                                         [&c, code] { c.ChooseLanguage(code); });
    a->setCheckable(true);
    languageGroup->addAction(a);
    ui_.languages[k] = a;
  }
  // ABOUT is an action directly on the menu bar. It moves the dialog so its centre lies on the
  // main window's centre, then shows and raises it.
  ui_.about = bar->addAction("ABOUT", this, [this] {
    about_->move(geometry().center() - about_->rect().center());
    about_->show();
    about_->raise();
  });
}

void MainWindow::BuildControls() {
  MainController& c = *controller_;
  auto* central = new QWidget(this);
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(4, 4, 4, 0);
  row->setSpacing(4);

  auto* column = new QWidget(central);
  // The controls live in a fixed-width column on the left; the preview scroll area gets all the
  // remaining width through its stretch factor of 1.
  column->setFixedWidth(kControlColumnWidth);
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);

  // Preview Settings.
  ui_.previewGroup = new QGroupBox("Preview Settings", column);
  auto* pg = new QVBoxLayout(ui_.previewGroup);
  pg->setSpacing(4);
  ui_.expoText = new QLabel("100 ms", ui_.previewGroup);
  QFont bold = ui_.expoText->font();
  bold.setBold(true);
  ui_.expoText->setFont(bold);
  ui_.expoText->setAlignment(Qt::AlignCenter);
  pg->addWidget(ui_.expoText);
  auto* expoRow = new QHBoxLayout;
  ui_.expo = new QSlider(Qt::Horizontal, ui_.previewGroup);
  // 0..5000 is only the starting range; Refresh resets the maximum to ExposureMax on every call.
  ui_.expo->setRange(0, 5000);
  ui_.expo->setTickPosition(QSlider::TicksBelow);
  ui_.expo->setToolTip("Preview exposure (right-click or the arrow: range)");
  connect(ui_.expo, &QSlider::valueChanged, this, [&c](int v) { c.ExposureChanged(v); });
  ui_.rangeButton = new QToolButton(ui_.previewGroup);
  ui_.rangeButton->setPopupMode(QToolButton::InstantPopup);
  ui_.rangeButton->setToolTip("Preview exposure range");
  ui_.rangeButton->setText("5 s");
  auto* rangeMenu = new QMenu(ui_.rangeButton);
  for (int seconds : kPreviewRanges) {
    // The button caption is updated at once here, and Refresh rewrites it from ExposureMax as
    // well.
    rangeMenu->addAction(QString("...%1 sec").arg(seconds), this, [this, &c, seconds] {
      c.ChoosePreviewRange(seconds);
      ui_.rangeButton->setText(QString("%1 s").arg(seconds));
    });
  }
  ui_.rangeButton->setMenu(rangeMenu);
  // Right-clicking the slider opens the same range menu as the arrow button, at the clicked point.
  ui_.expo->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ui_.expo, &QWidget::customContextMenuRequested, this,
          [this, rangeMenu](QPoint at) { rangeMenu->popup(ui_.expo->mapToGlobal(at)); });
  expoRow->addWidget(ui_.expo, 1);
  expoRow->addWidget(ui_.rangeButton);
  pg->addLayout(expoRow);
  ui_.contPreview = CheckButton("Cont. Preview", ui_.previewGroup);
  connect(ui_.contPreview, &QPushButton::toggled, this, [&c](bool on) { c.ContPreview(on); });
  pg->addWidget(ui_.contPreview);
  auto* aspectRow = new QHBoxLayout;
  ui_.aspect = CheckButton("Square Pixel", ui_.previewGroup);
  connect(ui_.aspect, &QPushButton::toggled, this, [&c](bool on) { c.AspectClicked(on); });
  ui_.statistics = CheckButton(QString::fromUtf8("\u03a3"), ui_.previewGroup);
  ui_.statistics->setToolTip("Statistics on the histogram");
  ui_.statistics->setFixedWidth(34);
  connect(ui_.statistics, &QPushButton::clicked, this, [&c] { c.StatisticsClicked(); });
  aspectRow->addWidget(ui_.aspect, 1);
  aspectRow->addWidget(ui_.statistics);
  pg->addLayout(aspectRow);
  col->addWidget(ui_.previewGroup);

  // Sequence Capture: the long exposure.
  ui_.captureGroup = new QGroupBox("Sequence Capture", column);
  auto* cg = new QVBoxLayout(ui_.captureGroup);
  cg->setSpacing(4);
  auto* lengthRow = new QHBoxLayout;
  lengthRow->setSpacing(2);
  ui_.longExposure = new QLineEdit("120", ui_.captureGroup);
  ui_.longExposure->setMaxLength(5);
  // The validator accepts 0 to 5 digits, so an empty field is also passed on to the controller.
  ui_.longExposure->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[0-9]{0,5}"), ui_.longExposure));
  ui_.longExposure->setAlignment(Qt::AlignRight);
  ui_.unit = new QComboBox(ui_.captureGroup);
  ui_.unit->addItems({" ms", " s"});
  ui_.unit->setCurrentIndex(1);
  // textEdited fires only for user edits, not for the setText in Refresh, and the unit box is
  // signal-blocked in Refresh. Both paths send the digits together with whether the unit is
  // seconds (index 1).
  auto lengthChanged = [this, &c] {
    c.SetLongExposure(ui_.longExposure->text().toStdString(), ui_.unit->currentIndex() == 1);
  };
  connect(ui_.longExposure, &QLineEdit::textEdited, this, lengthChanged);
  connect(ui_.unit, &QComboBox::currentIndexChanged, this, lengthChanged);
  ui_.lengthButton = new QToolButton(ui_.captureGroup);
  ui_.lengthButton->setPopupMode(QToolButton::InstantPopup);
  ui_.lengthButton->setArrowType(Qt::DownArrow);
  ui_.lengthButton->setToolTip("Common exposure lengths");
  auto* lengthMenu = new QMenu(ui_.lengthButton);
  for (const char* v : kLongExposureChoices)
    lengthMenu->addAction(QString("&") + v, this, [&c, v] { c.ChooseLongExposure(v); });
  ui_.lengthButton->setMenu(lengthMenu);
  ui_.longExposure->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ui_.longExposure, &QWidget::customContextMenuRequested, this,
          [this, lengthMenu](QPoint at) { lengthMenu->popup(ui_.longExposure->mapToGlobal(at)); });
  lengthRow->addWidget(ui_.longExposure, 1);
  lengthRow->addWidget(ui_.unit);
  lengthRow->addWidget(ui_.lengthButton);
  cg->addLayout(lengthRow);
  ui_.fit = new QPushButton("FIT", ui_.captureGroup);
  QFont fitFont = ui_.fit->font();
  fitFont.setBold(true);
  ui_.fit->setFont(fitFont);
  ui_.fit->setMinimumHeight(30);
  connect(ui_.fit, &QPushButton::clicked, this, [&c] { c.Fit(); });
  cg->addWidget(ui_.fit);
  ui_.cancel = new QPushButton("Cancel Exposure(s)", ui_.captureGroup);
  ui_.cancel->setStyleSheet("QPushButton { color: #b00000; font-weight: bold; }");
  connect(ui_.cancel, &QPushButton::clicked, this, [&c] { c.CancelExposures(); });
  cg->addWidget(ui_.cancel);
  auto* seqRow = new QHBoxLayout;
  ui_.sequence = CheckButton("Sequence", ui_.captureGroup);
  connect(ui_.sequence, &QPushButton::toggled, this, [&c](bool on) { c.SequenceClicked(on); });
  ui_.script = new QPushButton(" Script", ui_.captureGroup);
  connect(ui_.script, &QPushButton::clicked, this, [&c] { c.ScriptClicked(); });
  seqRow->addWidget(ui_.sequence);
  seqRow->addWidget(ui_.script);
  cg->addLayout(seqRow);
  col->addWidget(ui_.captureGroup);

  // Camera settings: gain/offset, focus, temperature, overlays.
  ui_.gainOffset = CheckButton("Offset/Gain", column);
  connect(ui_.gainOffset, &QPushButton::toggled, this, [&c](bool on) { c.GainOffsetClicked(on); });
  col->addWidget(ui_.gainOffset);
  // The panel's visibility is not tied to the toggle here; Refresh sets it from
  // GainOffsetPanelVisible.
  ui_.gainPanel = new QWidget(column);
  auto* gp = new QVBoxLayout(ui_.gainPanel);
  gp->setContentsMargins(4, 0, 4, 0);
  gp->setSpacing(2);
  ui_.gainLabel = new QLabel("Gain (50%)", ui_.gainPanel);
  ui_.gain = new QSlider(Qt::Horizontal, ui_.gainPanel);
  ui_.gain->setRange(0, 100);
  connect(ui_.gain, &QSlider::valueChanged, this, [&c](int v) { c.GainChanged(v); });
  ui_.offsetLabel = new QLabel("Offset (110)", ui_.gainPanel);
  ui_.offset = new QSlider(Qt::Horizontal, ui_.gainPanel);
  ui_.offset->setRange(0, 100);
  connect(ui_.offset, &QSlider::valueChanged, this, [&c](int v) { c.OffsetChanged(v); });
  for (QWidget* w : std::initializer_list<QWidget*>{ui_.gainLabel, ui_.gain, ui_.offsetLabel,
                                                    ui_.offset})
    gp->addWidget(w);
  col->addWidget(ui_.gainPanel);

  auto* toolRow = new QHBoxLayout;
  ui_.focus = CheckButton("Focus", column);
  connect(ui_.focus, &QPushButton::toggled, this, [&c](bool on) { c.FocusClicked(on); });
  ui_.temperature = CheckButton("Temperature", column);
  connect(ui_.temperature, &QPushButton::toggled, this,
          [&c](bool on) { c.TemperatureClicked(on); });
  toolRow->addWidget(ui_.focus);
  toolRow->addWidget(ui_.temperature);
  col->addLayout(toolRow);
  auto* overlayRow = new QHBoxLayout;
  ui_.crosshair = CheckButton(QString::fromUtf8("\u271b  Cross"), column);
  ui_.crosshair->setToolTip("Crosshair over the preview");
  ui_.framingBox = CheckButton(QString::fromUtf8("\u2b1a  Frame"), column);
  ui_.framingBox->setToolTip("Framing box: the middle two thirds and the centre third");
  // OverlayClicked's first argument tells the two buttons apart: true for the crosshair, false for
  // the framing box.
  connect(ui_.crosshair, &QPushButton::toggled, this, [&c](bool on) { c.OverlayClicked(true, on); });
  connect(ui_.framingBox, &QPushButton::toggled, this,
          [&c](bool on) { c.OverlayClicked(false, on); });
  overlayRow->addWidget(ui_.crosshair);
  overlayRow->addWidget(ui_.framingBox);
  col->addLayout(overlayRow);

  // Histogram / Statistics.
  ui_.histogramGroup = new QGroupBox("Histogram / Statistics", column);
  auto* hg = new QVBoxLayout(ui_.histogramGroup);
  hg->setSpacing(2);
  ui_.histogram = new HistogramView(ui_.histogramGroup);
  ui_.histogram->setFixedHeight(110);
  hg->addWidget(ui_.histogram);
  ui_.black = new QSlider(Qt::Horizontal, ui_.histogramGroup);
  ui_.black->setRange(0, 99);
  ui_.black->setToolTip("Black level");
  ui_.white = new QSlider(Qt::Horizontal, ui_.histogramGroup);
  ui_.white->setRange(1, 100);
  ui_.white->setValue(100);
  ui_.white->setToolTip("White level");
  connect(ui_.black, &QSlider::valueChanged, this, [&c](int v) { c.BlackLevelChanged(v); });
  connect(ui_.white, &QSlider::valueChanged, this, [&c](int v) { c.WhiteLevelChanged(v); });
  hg->addWidget(ui_.black);
  hg->addWidget(ui_.white);
  col->addWidget(ui_.histogramGroup);
  col->addStretch(1);

  ui_.scroll = new QScrollArea(central);
  ui_.scroll->setAlignment(Qt::AlignCenter);
  ui_.scroll->setBackgroundRole(QPalette::Dark);
  ui_.scroll->setStyleSheet("QScrollArea { background: #202020; }");
  // Because the widget is not resizable, the scroll area shows the preview at its own size and
  // scrolls it. The mouse callbacks forward coordinates to the controller.
  ui_.preview = new PreviewWidget;
  ui_.scroll->setWidget(ui_.preview);
  ui_.scroll->setWidgetResizable(false);
  ui_.preview->onMouseMove = [&c](int x, int y) { c.PreviewMouseMove(x, y); };
  ui_.preview->onMouseLeave = [&c] { c.PreviewMouseLeave(); };
  ui_.preview->onMouseDown = [&c](int x, int y) { c.PreviewMouseDown(x, y); };

  row->addWidget(column);
  row->addWidget(ui_.scroll, 1);
  setCentralWidget(central);
}

// The icon and message sit on the left, and the message takes the stretch; the progress bar, gain
// and offset are permanent widgets on the right.
void MainWindow::BuildStatusBar() {
  QStatusBar* bar = statusBar();
  ui_.statusIcon = new QLabel(bar);
  ui_.statusIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
  ui_.statusIcon->setFixedWidth(20);
  ui_.status = new QLabel(bar);
  ui_.status->setTextFormat(Qt::RichText);
  ui_.status->setMinimumWidth(200);
  ui_.progress = new QProgressBar(bar);
  ui_.progress->setRange(0, 100);
  ui_.progress->setFixedWidth(190);
  ui_.progress->setAlignment(Qt::AlignCenter);
  ui_.gainStatus = new QLabel(bar);
  ui_.offsetStatus = new QLabel(bar);
  ui_.gainStatus->setMinimumWidth(90);
  ui_.offsetStatus->setMinimumWidth(100);
  bar->addWidget(ui_.statusIcon);
  bar->addWidget(ui_.status, 1);
  bar->addPermanentWidget(ui_.progress);
  bar->addPermanentWidget(ui_.gainStatus);
  bar->addPermanentWidget(ui_.offsetStatus);
}

void MainWindow::ApplyTexts(const MainState& s) {
  const InterfaceTexts& t = s.Texts;
  // Every caption is looked up by its Lk key. Option actions are found by object name and skipped
  // if absent; cmyg, makeDarks and standardKeywords keep their built-in captions.
  auto T = [&](Lk k) { return Q(t[k]); };
  ui_.language->setTitle(T(Lk::MenuLangue));
  ui_.file->setTitle(T(Lk::MenuFile));
  ui_.exit->setText(T(Lk::MenuExit));
  ui_.snapshot->setText(T(Lk::MenuCapFit));
  ui_.capture->setTitle(T(Lk::MenuCapture));
  ui_.camera->setTitle(T(Lk::MenuCamera));
  ui_.resolution->setTitle(T(Lk::FrameResolution));
  ui_.about->setText(T(Lk::MsgAbout));
  ui_.previewGroup->setTitle(T(Lk::FrameExposure));
  ui_.captureGroup->setTitle(T(Lk::FrameFit));
  ui_.cancel->setText(T(Lk::ButStopCapture));
  ui_.contPreview->setText(T(Lk::ButPreview));
  ui_.focus->setText(T(Lk::ButFocus));
  ui_.histogramGroup->setTitle(T(Lk::FrameHisto));
  auto option = [&](const char* name, Lk k) {
    if (auto* a = findChild<QAction*>(name)) a->setText(T(k));
  };
  option("hotCold", Lk::MenuHotCold);
  option("hflip", Lk::MenuHFlip);
  option("invert", Lk::MenuInvert);
  option("autoResume", Lk::MenuAutoResume);
  option("highSpeed", Lk::MenuHighSpeed);
  option("autoLevels", Lk::HistoBw);
  option("stretch", Lk::HistoStretch);
  ui_.histogramMenu->setTitle(T(Lk::LabelHist));
  ui_.saveBmp->setText(T(Lk::MenuSaveAsBmp));
}

void MainWindow::Refresh(const MainState& s) {
  if (ui_.status == nullptr) return;  // FormCreate runs before the widgets exist? never
  setWindowTitle(Q(s.Caption));
  ApplyTexts(s);
  // Only the action whose code equals s.Language is checked; if no code matches, none is.
  for (size_t k = 0; k < kLanguages.size(); ++k)
    SetChecked(ui_.languages[k], kLanguages[k].code == s.Language);

  // Menus.
  ui_.camera->menuAction()->setVisible(s.CameraMenuVisible);
  // Entries beyond the controller's list are hidden. For example, with 3 camera names, the first
  // three entries show them and the rest are hidden.
  for (size_t k = 0; k < ui_.cameraEntries.size(); ++k) {
    const bool shown = k < s.CameraEntries.size();
    ui_.cameraEntries[k]->setVisible(shown);
    if (shown) ui_.cameraEntries[k]->setText(Q(s.CameraEntries[k]));
  }
  ui_.rescan->setVisible(s.RescanVisible);
  // Whether each auxiliary window or chooser exists decides whether its menu item or button is
  // enabled.
  AuxiliaryWindows& aux = controller_->Aux();
  ui_.ascom->setEnabled(aux.HasAscomChooser());
  ui_.indi->setEnabled(aux.HasIndiChooser());
  for (QMenu* m : {ui_.options, ui_.zoom, ui_.capture, ui_.resolution})
    m->menuAction()->setVisible(s.CameraControls);
  ui_.saveBmp->setVisible(s.CameraControls);
  ui_.controls->menuAction()->setVisible(s.ControlsMenuVisible);
  if (auto* wheels = findChild<QAction*>("filterWheels")) wheels->setEnabled(aux.HasFilterWheels());
  // CheckedMode is 1-based: a value of 2 checks the second mode, and 0 checks none.
  for (size_t k = 0; k < 5; ++k) {
    ui_.modes[k]->setText(Q(s.ModeCaptions[k]));
    ui_.modes[k]->setVisible(s.ModeVisible[k]);
    SetChecked(ui_.modes[k], int(k) + 1 == s.CheckedMode);
  }
  for (size_t k = 0; k < kZoomChoices.size(); ++k)
    SetChecked(ui_.zooms[k], kZoomChoices[k] == s.ZoomChoice);
  // visible and enabled default to true, so most options change only their check mark.
  auto setOption = [&](const char* name, bool checked, bool visible = true, bool enabled = true) {
    if (auto* a = findChild<QAction*>(name)) {
      SetChecked(a, checked);
      a->setVisible(visible);
      a->setEnabled(enabled);
    }
  };
  setOption("highSpeed", s.HighSpeed);
  setOption("autoResume", s.AutoResume);
  setOption("cmyg", s.Cmyg, s.CmygVisible);
  setOption("hotCold", s.HotCold, true, s.HotColdEnabled);
  setOption("hflip", s.HFlip);
  setOption("invert", s.Invert);
  setOption("autoLevels", s.AutoLevels);
  setOption("stretch", s.Stretch);
  setOption("makeDarks", s.MakeDarks, s.MakeDarksVisible);
  setOption("standardKeywords", s.StandardKeywords);

  // Exposure controls.
  SetSlider(ui_.expo, s.ExposureMax, s.ExposurePosition);
  ui_.expo->setTickInterval(s.ExposureTickStep);
  ui_.expoText->setText(Q(s.ExposureText));
  // ExposureMax is in milliseconds; integer division gives the caption, for example 10000 becomes
  // "10 s".
  ui_.rangeButton->setText(QString("%1 s").arg(s.ExposureMax / 1000));
  // setText only when the text differs: setText moves the cursor to the end and clears undo, which
  // would disturb a user who is typing.
  if (ui_.longExposure->text() != Q(s.LongExposureDigits)) ui_.longExposure->setText(Q(s.LongExposureDigits));
  {
    const QSignalBlocker block(ui_.unit);
    ui_.unit->setCurrentIndex(s.LongExposureSeconds ? 1 : 0);
  }
  // One flag enables all the listed widgets together. Sequence, script and focus below also need
  // their auxiliary window to exist.
  const bool capture = s.CaptureControls;
  for (QWidget* w : std::initializer_list<QWidget*>{ui_.expo, ui_.rangeButton, ui_.longExposure,
                                                    ui_.unit, ui_.lengthButton, ui_.contPreview,
                                                    ui_.crosshair, ui_.framingBox, ui_.black,
                                                    ui_.white})
    w->setEnabled(capture);
  ui_.fit->setEnabled(s.FitEnabled);
  ui_.cancel->setVisible(s.CancelVisible);
  ui_.sequence->setEnabled(capture && s.SequenceEnabled && aux.HasSequenceConfigurator());
  ui_.script->setEnabled(capture && s.ScriptEnabled && aux.HasScriptWindow());
  ui_.focus->setEnabled(capture && aux.HasFocusWindow());
  ui_.temperature->setVisible(s.TemperatureVisible);
  ui_.temperature->setEnabled(aux.HasTemperatureWindow() || s.TemperatureVisible);
  ui_.aspect->setEnabled(s.CameraControls);
  ui_.statistics->setEnabled(s.CameraControls);
  SetChecked(ui_.contPreview, s.ContPreviewChecked);
  SetChecked(ui_.aspect, s.Aspect);
  SetChecked(ui_.statistics, s.Statistics);
  SetChecked(ui_.crosshair, s.Crosshair);
  SetChecked(ui_.framingBox, s.FramingBox);

  // Gain and offset.
  ui_.gainOffset->setText(Q(s.GainOffsetCaption));
  ui_.gainOffset->setEnabled(capture);
  SetChecked(ui_.gainOffset, s.GainOffsetPressed);
  ui_.gainPanel->setVisible(s.GainOffsetPanelVisible);
  // -1 keeps the slider's 0..100 range and only moves the value.
  SetSlider(ui_.gain, -1, s.Gain);
  SetSlider(ui_.offset, -1, s.Offset);
  ui_.gainLabel->setText(Q(s.GainText));
  ui_.offsetLabel->setText(Q(s.OffsetText));

  // Levels and overlay.
  SetSlider(ui_.black, -1, s.Black);
  SetSlider(ui_.white, -1, s.White);
  ui_.black->setVisible(s.LevelsVisible);
  ui_.white->setVisible(s.LevelsVisible);
  // The overlay is offset by the preview's current position inside the scroll viewport.
  const PreviewGeometry g = Geometry();
  ui_.preview->SetOverlay(s.Overlay, QPoint(g.imageLeft, g.imageTop));

  RefreshReadout(s);
}

// Updates only the status-bar part of the state: icon, message, gain and offset labels, and the
// progress bar.
void MainWindow::RefreshReadout(const MainState& s) {
  ui_.statusIcon->setVisible(s.WarningIcon);
  ui_.status->setText(Q(s.Status));
  ui_.gainStatus->setText(Q(s.GainText));
  ui_.offsetStatus->setText(Q(s.OffsetText));
  ui_.progress->setValue(s.Progress);
  // A non-empty Readout replaces the percentage and is always shown; otherwise the bar shows "%p%"
  // only when ProgressTextVisible is set.
  if (!s.Readout.empty()) {
    ui_.progress->setFormat(Q(s.Readout));
    ui_.progress->setTextVisible(true);
  } else {
    ui_.progress->setFormat("%p%");
    ui_.progress->setTextVisible(s.ProgressTextVisible);
  }
  // A readout-only refresh also keeps the Cont. Preview button in step with the controller.
  SetChecked(ui_.contPreview, s.ContPreviewChecked);
}

void MainWindow::ShowMessage(const std::string& text) {
  // Every message is recorded in shownMessages, even when quietMessages suppresses the modal box.
  shownMessages.push_back(text);
  if (quietMessages) return;
  QMessageBox::information(this, kProductName, Q(text));
}

std::optional<std::string> MainWindow::AskSaveFile(const SaveDialogRequest& r) {
  // When saveDialogOverride is set, it replaces the dialog entirely and its answer is returned as
  // is.
  if (saveDialogOverride) return saveDialogOverride(r);
  QFileDialog dialog(this, Q(r.title), Q(r.startName), Q(FilterForDialog(r.filter)));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Setting DontConfirmOverwrite to false keeps Qt's confirmation when an existing file is chosen.
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  if (!r.defaultSuffix.empty()) dialog.setDefaultSuffix(Q(r.defaultSuffix));
  // Returns nullopt on cancel or when no file was selected.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

void MainWindow::PlayCaptureSound() {
#ifdef TELVANE_HAVE_MULTIMEDIA
  const QString dir = QCoreApplication::applicationDirPath();
  // The sound file is looked for beside the executable and then in the installed share directory;
  // the first one that exists is played.
  for (const QString& path : {dir + "/" + kEndOfCaptureSound,
                              dir + "/../share/telvane/" + kEndOfCaptureSound}) {
    if (!QFile::exists(path)) continue;
    auto* effect = new QSoundEffect(this);
    effect->setSource(QUrl::fromLocalFile(path));
    // Each effect deletes itself once playback stops, so repeated captures do not pile up effects.
    connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
      if (!effect->isPlaying()) effect->deleteLater();
    });
    effect->play();
    return;
  }
#endif
  // Reached when multimedia support is not built in or no sound file was found.
  QApplication::beep();  // no sound file: the default sound
}

void MainWindow::ResetPreviewScroll() {
  ui_.scroll->horizontalScrollBar()->setValue(0);
  ui_.scroll->verticalScrollBar()->setValue(0);
}

PreviewGeometry MainWindow::Geometry() {
  PreviewGeometry g;
  // The outer sizes include the scroll area's frame and scroll bars; the client sizes are the
  // viewport only.
  g.outerWidth = ui_.scroll->width();
  g.outerHeight = ui_.scroll->height();
  g.clientWidth = ui_.scroll->viewport()->width();
  g.clientHeight = ui_.scroll->viewport()->height();
  // The preview's position inside the viewport: positive when a small image is centred, negative
  // when a large image is scrolled.
  const QPoint at = ui_.preview->pos();
  g.imageLeft = at.x();
  g.imageTop = at.y();
  g.imageWidth = ui_.preview->width();
  g.imageHeight = ui_.preview->height();
  return g;
}

bool MainWindow::SavePreviewBitmap(const std::string& path) {
  const QImage& shown = ui_.preview->Shown();
  // Returns false when nothing has been shown yet. The image is converted to RGB888 before being
  // written as a BMP.
  return !shown.isNull() && shown.convertToFormat(QImage::Format_RGB888).save(Q(path), "BMP");
}

// The preview and the histogram are drawn first, and only then is the controller told that the
// frame is on screen.
void MainWindow::DrawFrame(const DisplayInputs& in, const DisplayFrame& frame) {
  ui_.preview->Draw(in, frame);
  ui_.histogram->Draw(frame);
  controller_->OnFrameDrawn(in, frame);
}

void MainWindow::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  // After the layout has given the preview its new size.
  QTimer::singleShot(0, this, [this] {
    if (controller_ && !exited_) controller_->WindowResized();
  });
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // The window's close button ends the program the way File, Exit does.
  SaveFormPosition(*this, "Main");
  stopped_ = Exit();
  e->accept();
  // Exit code 1 when the capture did not stop is what main uses to leave through _Exit.
  QCoreApplication::exit(stopped_ ? 0 : 1);
}

bool MainWindow::Exit() {
  // Runs only once; later calls return the stored result.
  if (exited_) return stopped_;
  exited_ = true;
  timer_->stop();
  controller_->WriteSettingsAtExit();
  // Display calls still arriving return at once; this thread keeps running the event loop
  // so a capture thread waiting in one is released, while another thread stops the loop.
  hosts_.SetClosing(true);
  std::atomic<bool> done{false};
  bool stopped = false;
  // The worker captures locals by reference, so it must be joined before this function returns.
  std::thread stopper([&] {
    stopped = controller_->StopCapture();
    done = true;
  });
  QElapsedTimer clock;
  clock.start();
  // This thread keeps pumping non-user events in slices of up to 20 ms with 5 ms sleeps until the
  // worker finishes or kStopWaitMs passes. For example, if StopCapture returns after 3.1 s, the
  // loop ends at about 3.1 s.
  while (!done.load() && clock.elapsed() < kStopWaitMs) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    QThread::msleep(5);
  }
  stopper.join();
  // stopped is read only after join, so the worker's write is complete.
  stopped_ = stopped;
  return stopped;
}

}  // namespace telvane::app
