/*
 * Builds a Qt dialog that lists the Alpaca devices of one type held in a ChooserModel, with manual
 * host:port and device-number fields beside the list. A network search or a server lookup runs on
 * a worker thread into a fresh ChooserModel. The worker hands that model back through a queued
 * call, and Finished merges it into model_ on the UI thread. Refill redraws the list and keeps the
 * current choice. ChosenUrl prefers the manual entry over the list selection. Choose runs the
 * dialog modally, and the destructor joins any worker before the object goes away.
 */
#include "chooser_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace telvane::windows {

using alpaca::ChooserModel;
using alpaca::DeviceType;

AlpacaChooserDialog::AlpacaChooserDialog(DeviceType type, const QString& previous,
                                         QWidget* parent)
    : QDialog(parent), type_(type), previous_(previous), model_(type) {
  setWindowTitle(QStringLiteral("ASCOM %1 Chooser").arg(alpaca::DisplayName(type)));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Alpaca devices:"), this));
  list_ = new QListWidget(this);
  list_->setMinimumSize(440, 160);
  layout->addWidget(list_);

  auto* row = new QHBoxLayout;
  search_ = new QPushButton(QStringLiteral("Search network"), this);
  setup_ = new QPushButton(QStringLiteral("Setup..."), this);
  row->addWidget(search_);
  row->addStretch();
  row->addWidget(setup_);
  layout->addLayout(row);

  auto* manual = new QFormLayout;
  host_ = new QLineEdit(this);
  host_->setPlaceholderText(QStringLiteral("host:port"));
  number_ = new QSpinBox(this);
  number_->setRange(0, 99);
  auto* hostRow = new QHBoxLayout;
  hostRow->addWidget(host_, 1);
  addServer_ = new QPushButton(QStringLiteral("List its devices"), this);
  hostRow->addWidget(addServer_);
  manual->addRow(QStringLiteral("Server:"), hostRow);
  manual->addRow(QStringLiteral("Device number:"), number_);
  layout->addLayout(manual);

  status_ = new QLabel(this);
  status_->setWordWrap(true);
  layout->addWidget(status_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  layout->addWidget(buttons);

  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(search_, &QPushButton::clicked, this, [this] { StartSearch({}); });
  connect(addServer_, &QPushButton::clicked, this, &AlpacaChooserDialog::AddServer);
  connect(setup_, &QPushButton::clicked, this, &AlpacaChooserDialog::OpenSetup);
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  // Picking a row clears the manual host, so ChosenUrl then returns that row. A row of -1, which
  // means no selection, leaves the host alone.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) host_->clear();
  });

  // The stored driver id: pre-selected when it is listed, else shown as the manual entry.
  if (const auto a = alpaca::DeviceAddress::Parse(previous.toStdString())) {
    host_->setText(QString::fromStdString(
        (a->host.find(':') != std::string::npos ? "[" + a->host + "]" : a->host) + ":" +
        std::to_string(a->port)));
    number_->setValue(a->number);
  }
  status_->setText(QStringLiteral("Search the network, or give a server as host:port."));
}

// Waits for a running search, whose thread captures this.
AlpacaChooserDialog::~AlpacaChooserDialog() {
  if (worker_.joinable()) worker_.join();
}

void AlpacaChooserDialog::AddKnown(const std::vector<alpaca::FoundDevice>& devices) {
  model_.Add(devices);
  Refill();
}

// The choice is read before clear(), which drops the selection. Setting a row emits
// currentRowChanged, which clears the manual field. If no entry matches and there is no previous
// id, the first row is chosen. A previous id that is not listed leaves no row selected.
void AlpacaChooserDialog::Refill() {
  const QString selected = ChosenUrl();
  list_->clear();
  for (const alpaca::ChooserEntry& e : model_.Entries()) {
    auto* item = new QListWidgetItem(QString::fromStdString(e.caption), list_);
    item->setData(Qt::UserRole, QString::fromStdString(e.url));
    item->setToolTip(QString::fromStdString(e.url));
  }
  int row = model_.IndexOf((selected.isEmpty() ? previous_ : selected).toStdString());
  if (row < 0 && !model_.Entries().empty() && previous_.isEmpty()) row = 0;
  if (row >= 0) list_->setCurrentRow(row);
}

// A non-empty manual field wins even when it is invalid: then the result is empty rather than the
// list selection.
QString AlpacaChooserDialog::ChosenUrl() const {
  if (!host_->text().trimmed().isEmpty()) {
    std::string error;
    const auto url = ChooserModel::ManualUrl(type_, host_->text().trimmed().toStdString(),
                                             number_->value(), error);
    return url ? QString::fromStdString(*url) : QString();
  }
  const QListWidgetItem* item = list_->currentItem();
  return item ? item->data(Qt::UserRole).toString() : QString();
}

// A second request is ignored while one runs. The finished thread is joined before a new one is
// assigned, because assigning over a joinable std::thread terminates the program.
void AlpacaChooserDialog::RunInBackground(std::function<void(ChooserModel&)> job) {
  if (busy_) return;
  if (worker_.joinable()) worker_.join();
  busy_ = true;
  search_->setEnabled(false);
  addServer_->setEnabled(false);
  status_->setText(QStringLiteral("Asking..."));
  // The job fills its own model, so model_ is only touched on the UI thread. The queued call runs
  // Finished there.
  worker_ = std::thread([this, job = std::move(job)] {
    auto result = std::make_shared<ChooserModel>(type_);
    job(*result);
    QMetaObject::invokeMethod(
        this, [this, result] { Finished(result, QString()); }, Qt::QueuedConnection);
  });
}

// The new-device count is the growth of model_, so it counts only what Add kept: going from 2
// entries to 3 reports "1 new device found.".
void AlpacaChooserDialog::Finished(std::shared_ptr<ChooserModel> result, QString) {
  const size_t before = model_.Entries().size();
  std::vector<alpaca::FoundDevice> found;
  for (const alpaca::ChooserEntry& e : result->Entries()) {
    if (const auto a = alpaca::DeviceAddress::Parse(e.url)) {
      // The caption holds the name before " (host:port, #n)".
      const std::string name = e.caption.substr(0, e.caption.rfind(" ("));
      found.push_back({*a, name, ""});
    }
  }
  model_.Add(found);
  busy_ = false;
  search_->setEnabled(true);
  addServer_->setEnabled(true);
  status_->setText(QStringLiteral("%1 new %2 found.")
                       .arg(model_.Entries().size() - before)
                       .arg(model_.Entries().size() - before == 1 ? "device" : "devices"));
  Refill();
  emit searchFinished();
}

void AlpacaChooserDialog::StartSearch(const alpaca::DiscoveryOptions& options) {
  RunInBackground([options](ChooserModel& m) { m.Search(options); });
}

// The host:port is checked on the UI thread, so bad text only sets the status and never starts a
// worker.
void AlpacaChooserDialog::AddServer() {
  const auto hp = alpaca::ParseHostPort(host_->text().trimmed().toStdString());
  if (!hp) {
    status_->setText(QStringLiteral("'%1' is not host:port.").arg(host_->text()));
    return;
  }
  RunInBackground([hp](ChooserModel& m) { m.AddServer(hp->first, hp->second); });
}

void AlpacaChooserDialog::OpenSetup() {
  const auto a = alpaca::DeviceAddress::Parse(ChosenUrl().toStdString());
  if (!a || !alpaca::OpenInBrowser(a->SetupUrl()))
    status_->setText(QStringLiteral("No setup page could be opened."));
}

QString AlpacaChooserDialog::Choose(QWidget* parent, DeviceType type, const QString& previous,
                                    const std::vector<alpaca::FoundDevice>& known) {
  AlpacaChooserDialog dialog(type, previous, parent);
  dialog.AddKnown(known);
  // A cancelled dialog returns empty. The URL is read after exec while the widgets still exist.
  if (dialog.exec() != QDialog::Accepted) return QString();
  return dialog.ChosenUrl();
}

}  // namespace telvane::windows
