/*
 * Builds a frameless About dialog: a centred product name, version line and blurb above an OK
 * button, at a fixed 320 x 190 size. Every resize masks the window to a rounded rectangle, which
 * cuts away the square corners.
 */
#include "about_box.h"

#include <QLabel>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QVBoxLayout>

#include "telvane/app/main_controller.h"

namespace telvane::app {

AboutBox::AboutBox(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setWindowTitle(kProductName);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(30, 24, 30, 20);
  auto* name = new QLabel(QString("<span style='font-size:20pt; font-weight:bold'>%1</span>")
                              .arg(kProductName));
  auto* version = new QLabel(QString("Version%1").arg(kVersionText));
  auto* blurb = new QLabel("Capture for astronomical USB CCD cameras");
  auto* ok = new QPushButton("OK");
  for (QLabel* l : {name, version, blurb}) l->setAlignment(Qt::AlignCenter);
  version->setObjectName("aboutVersion");
  layout->addWidget(name);
  layout->addWidget(version);
  layout->addWidget(blurb);
  layout->addSpacing(8);
  layout->addWidget(ok, 0, Qt::AlignCenter);
  // Hiding rather than closing keeps this one instance alive, so the ABOUT menu action can show it
  // again.
  connect(ok, &QPushButton::clicked, this, &QDialog::hide);
  setFixedSize(320, 190);
}

void AboutBox::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  QPainterPath path;
  // The path is rebuilt from the current rect() on every resize, so the mask always follows the
  // dialog's actual size.
  path.addRoundedRect(QRectF(rect()), 30, 30);  // a 60 x 60 corner ellipse
  // QRegion takes an integer polygon, so the curved path is first flattened to a fill polygon and
  // then rounded to integer points.
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace telvane::app
