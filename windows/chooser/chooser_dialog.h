// "ASCOM <type> Chooser": the Linux stand-in for the platform chooser. Shows the Alpaca
// devices of one type with their names, searches the network on request (never by itself),
// adds the devices of a server given as host:port, takes a manual host:port and device number,
// opens the chosen device's setup page, and returns its URL (the driver id).
//
// Threading: UI thread. Search and "Add server" run on a worker thread and hand their result
// back through a queued call; the dialog waits for a running worker before it closes.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <thread>
#include <vector>

#include "telvane/alpaca/chooser.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace telvane::windows {

class AlpacaChooserDialog : public QDialog {
  Q_OBJECT

 public:
  AlpacaChooserDialog(alpaca::DeviceType type, const QString& previous,
                      QWidget* parent = nullptr);
  ~AlpacaChooserDialog() override;

  // Devices known without searching (the simulator's with --simulate).
  void AddKnown(const std::vector<alpaca::FoundDevice>& devices);
  // The driver id chosen (the list's selection, or the manual entry), empty if none.
  QString ChosenUrl() const;

  // The design's Choose(previous): runs the dialog; the chosen URL, or empty when cancelled.
  static QString Choose(QWidget* parent, alpaca::DeviceType type, const QString& previous,
                        const std::vector<alpaca::FoundDevice>& known = {});

  // For tests: start a search with these options (the Search button uses the defaults).
  void StartSearch(const alpaca::DiscoveryOptions& options);
  bool Busy() const { return worker_.joinable() && busy_; }

 signals:
  void searchFinished();

 private:
  void Refill();
  void UseManualEntry();
  void AddServer();
  void OpenSetup();
  void RunInBackground(std::function<void(alpaca::ChooserModel&)> job);
  void Finished(std::shared_ptr<alpaca::ChooserModel> result, QString status);

  alpaca::DeviceType type_;
  QString previous_;
  alpaca::ChooserModel model_;
  std::thread worker_;
  bool busy_ = false;
  QListWidget* list_;
  QLineEdit* host_;
  QSpinBox* number_;
  QPushButton* search_;
  QPushButton* addServer_;
  QPushButton* setup_;
  QLabel* status_;
  QPushButton* ok_;
};

}  // namespace telvane::windows
