/*
 * Lets the user pick one INDI device of a given kind from a server and returns it as an address.
 * The constructor builds the form and starts a listing at once. Refresh parses the typed server
 * and runs the network listing on the worker thread. The result comes back to the UI thread
 * through a queued call into ShowDevices, which fills the list and records which server it came
 * from. UpdateButtons and SelectedAddress both need that recorded server and a current row.
 */
#include "indi_chooser_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

namespace telvane {
namespace {

// Each kind's text starts with "INDI ", which ShowDevices strips to name the kind in its status
// line.
QString KindText(indi::DeviceKind kind) {
  switch (kind) {
    case indi::DeviceKind::kCamera: return "INDI Camera";
    case indi::DeviceKind::kFocuser: return "INDI Focuser";
    case indi::DeviceKind::kFilterWheel: return "INDI Filter Wheel";
  }
  return "INDI";
}

}  // namespace

IndiChooserDialog::IndiChooserDialog(indi::DeviceKind kind, const QString& server,
                                     QWidget* parent)
    : QDialog(parent), kind_(kind) {
  setWindowTitle(KindText(kind));
  // An empty server argument falls back to the default host and port joined as "host:port".
  server_ = new QLineEdit(server.isEmpty() ? QString("%1:%2").arg(indi::kDefaultHost)
                                                 .arg(indi::kDefaultPort)
                                           : server);
  server_->setObjectName("server");
  refresh_ = new QPushButton("List");
  refresh_->setObjectName("refresh");
  list_ = new QListWidget;
  list_->setObjectName("devices");
  status_ = new QLabel;
  status_->setObjectName("status");
  status_->setWordWrap(true);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

  auto* serverRow = new QHBoxLayout;
  serverRow->addWidget(new QLabel("Server"));
  serverRow->addWidget(server_, 1);
  serverRow->addWidget(refresh_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(serverRow);
  layout->addWidget(list_, 1);
  layout->addWidget(status_);
  layout->addWidget(buttons_);
  resize(420, 300);

  connect(refresh_, &QPushButton::clicked, this, &IndiChooserDialog::Refresh);
  connect(server_, &QLineEdit::returnPressed, this, &IndiChooserDialog::Refresh);
  connect(list_, &QListWidget::itemSelectionChanged, this, &IndiChooserDialog::UpdateButtons);
  // A double-click accepts directly, so SelectedAddress then returns the row that was clicked.
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The Ok button starts disabled because nothing has been listed yet.
  UpdateButtons();
  Refresh();
}

IndiChooserDialog::~IndiChooserDialog() {
  // The worker holds this pointer, so it has to finish before the members go away.
  if (worker_.joinable()) worker_.join();
}

void IndiChooserDialog::Refresh() {
  // Assigning to a still-joinable std::thread would call std::terminate, so a second request is
  // dropped until the queued handler has joined the first.
  if (worker_.joinable()) return;  // one listing at a time; its end re-enables the button
  std::string error;
  const auto server = indi::ParseIndiServer(server_->text().trimmed().toStdString(), &error);
  if (!server) {
    // A malformed address never starts a thread: the error shows at once and listed is emitted
    // synchronously.
    ShowDevices({}, {}, QString::fromStdString(error));
    return;
  }
  refresh_->setEnabled(false);
  list_->clear();
  status_->setText(QString("Asking %1:%2 ...")
                       .arg(QString::fromStdString(server->host))
                       .arg(server->port));
  UpdateButtons();
  // The address is copied into the lambda so the worker never reads the line edit off the UI
  // thread.
  worker_ = std::thread([this, address = *server] {
    std::string why;
    std::vector<indi::IndiDeviceInfo> devices = indi::ListIndiDevices(address, why);
    QMetaObject::invokeMethod(
        this,
        [this, address, devices = std::move(devices), why] {
          // The worker body may still be returning from invokeMethod, so joining here waits for it
          // and leaves worker_ free for the next Refresh.
          if (worker_.joinable()) worker_.join();
          refresh_->setEnabled(true);
          ShowDevices(address, devices, QString::fromStdString(why));
        },
        Qt::QueuedConnection);
  });
}

void IndiChooserDialog::ShowDevices(const indi::IndiAddress& server,
                                    const std::vector<indi::IndiDeviceInfo>& all,
                                    const QString& error) {
  list_->clear();
  // Clearing first means an error leaves no server recorded, so Ok stays disabled and
  // SelectedAddress returns nothing.
  listedServer_.reset();
  if (!error.isEmpty()) {
    status_->setText(error);
  } else {
    listedServer_ = server;
    const auto devices = indi::OfKind(all, kind_);
    for (const auto& d : devices) {
      auto* item = new QListWidgetItem(QString("%1    (%2)")
                                           .arg(QString::fromStdString(d.name))
                                           .arg(QString::fromStdString(d.driver)));
      // The row text also shows the driver, so the bare device name is kept in UserRole for
      // SelectedAddress.
      item->setData(Qt::UserRole, QString::fromStdString(d.name));
      list_->addItem(item);
    }
    // Selecting the first row makes Ok usable without an extra click.
    if (!devices.empty()) list_->setCurrentRow(0);
    status_->setText(devices.empty()
                         ? QString("No %1 on this server (%2 devices in all).")
                               .arg(KindText(kind_).mid(5).toLower())
                               .arg(all.size())
                         : QString("%1 of %2 devices.").arg(devices.size()).arg(all.size()));
  }
  UpdateButtons();
  emit listed();
}

void IndiChooserDialog::UpdateButtons() {
  buttons_->button(QDialogButtonBox::Ok)->setEnabled(listedServer_ && list_->currentItem());
}

std::optional<indi::IndiAddress> IndiChooserDialog::SelectedAddress() const {
  // The result is empty before an accept, after a failed listing, or with no current row.
  if (result() != QDialog::Accepted || !listedServer_ || !list_->currentItem())
    return std::nullopt;
  indi::IndiAddress out = *listedServer_;
  out.device = list_->currentItem()->data(Qt::UserRole).toString().toStdString();
  return out;
}

}  // namespace telvane
