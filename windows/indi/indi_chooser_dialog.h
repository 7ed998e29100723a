// IndiChooserDialog: "INDI..." of the Camera menu, the focuser connect and the wheel menu.
// The user names a server (host:port, default localhost:7624), the dialog lists its devices
// of the wanted kind, and the chosen one comes back as an address for INDI::Connect,
// IndiFocuser::Connect or IndiFilterWheel::Connect.
//
// Threading: the UI thread owns the dialog. The listing waits on the network, so it runs
// on a worker thread that hands its result back with a queued call; the destructor joins
// the worker (the listing is bounded by its timeout).
#pragma once

#include <QDialog>

#include <optional>
#include <thread>
#include <vector>

#include "telvane/indi/address.h"
#include "telvane/indi/devices.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace telvane {

class IndiChooserDialog : public QDialog {
  Q_OBJECT

 public:
  IndiChooserDialog(indi::DeviceKind kind, const QString& server = QString(),
                    QWidget* parent = nullptr);
  ~IndiChooserDialog() override;

  // The chosen device, once the dialog was accepted.
  std::optional<indi::IndiAddress> SelectedAddress() const;

  // Starts listing the server's devices (also done when the dialog opens).
  void Refresh();

 signals:
  void listed();  // the list (or the error text) is up to date

 private:
  void ShowDevices(const indi::IndiAddress& server, const std::vector<indi::IndiDeviceInfo>& all,
                   const QString& error);
  void UpdateButtons();

  indi::DeviceKind kind_;
  QLineEdit* server_;
  QPushButton* refresh_;
  QListWidget* list_;
  QLabel* status_;
  QDialogButtonBox* buttons_;
  std::optional<indi::IndiAddress> listedServer_;
  std::thread worker_;
};

}  // namespace telvane
