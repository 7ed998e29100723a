// The About box: product name and version in a window with rounded corners; "OK" hides it.
#pragma once

#include <QDialog>

namespace telvane::app {

class AboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit AboutBox(QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* e) override;
};

}  // namespace telvane::app
