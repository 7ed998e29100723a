// MainWindow: the Qt face of MainController. It builds the widgets, draws the controller's
// MainState, forwards every user action to the controller and hosts the capture thread's
// display calls (preview, histogram).
//
// Threading: UI thread only; the capture thread reaches it through QtHosts.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <memory>

#include "qt_hosts.h"
#include "telvane/app/main_controller.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSlider;
class QTimer;
class QToolButton;
class QWidget;

namespace telvane::app {

class AboutBox;
class HistogramView;
class PreviewWidget;
class QtSettingsStore;

class MainWindow : public QMainWindow, public MainView {
  Q_OBJECT
 public:
  explicit MainWindow(ControllerOptions options = {}, SettingsStore* settings = nullptr);
  ~MainWindow() override;

  MainController& Controller() { return *controller_; }
  // File, Exit: settings, then the capture thread stops while this window keeps serving its
  // display calls. False when the camera did not return in time.
  bool Exit();

  // MainView.
  void Refresh(const MainState& state) override;
  void RefreshReadout(const MainState& state) override;
  void ShowMessage(const std::string& text) override;
  std::optional<std::string> AskSaveFile(const SaveDialogRequest& request) override;
  void PlayCaptureSound() override;
  void ResetPreviewScroll() override;
  PreviewGeometry Geometry() override;
  bool SavePreviewBitmap(const std::string& path) override;

  // Widgets the tests and the screenshots reach.
  struct Parts {
    QMenu *camera, *resolution, *options, *zoom, *file, *capture, *controls, *language,
        *histogramMenu;
    QAction *about, *rescan, *ascom, *indi, *saveBmp, *exit, *snapshot, *standardKeywords;
    std::array<QAction*, CameraRegistry::kMaxEntries> cameraEntries;
    std::array<QAction*, 5> modes;
    std::array<QAction*, kZoomChoices.size()> zooms;
    std::array<QAction*, kLanguages.size()> languages;
    QLabel *statusIcon, *status, *gainStatus, *offsetStatus;
    QProgressBar* progress;
    QLabel *expoText, *gainLabel, *offsetLabel;
    QSlider *expo, *gain, *offset, *black, *white;
    QLineEdit* longExposure;
    QComboBox* unit;
    QPushButton *fit, *cancel, *contPreview, *sequence, *script, *gainOffset, *temperature,
        *focus, *aspect, *statistics, *crosshair, *framingBox;
    QToolButton *rangeButton, *lengthButton;
    QGroupBox *previewGroup, *captureGroup, *histogramGroup;
    QWidget* gainPanel;
    QScrollArea* scroll;
    PreviewWidget* preview;
    HistogramView* histogram;
  };
  const Parts& Ui() const { return ui_; }
  // Seam for the tests: answers the next save dialogs instead of showing them.
  std::function<std::optional<std::string>(const SaveDialogRequest&)> saveDialogOverride;
  std::vector<std::string> shownMessages;  // every message shown (also in tests)
  bool quietMessages = false;              // tests: record, do not open a box

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void BuildMenus();
  void BuildControls();
  void BuildStatusBar();
  void DrawFrame(const DisplayInputs& in, const DisplayFrame& frame);
  void ApplyTexts(const MainState& s);

  std::unique_ptr<QtSettingsStore> ownSettings_;
  QtHosts hosts_;
  std::unique_ptr<MainController> controller_;
  Parts ui_{};
  AboutBox* about_ = nullptr;
  QTimer* timer_ = nullptr;
  QActionGroup* modeGroup_ = nullptr;
  bool exited_ = false;
  bool stopped_ = true;
};

}  // namespace telvane::app
