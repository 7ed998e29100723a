/*
 * Draws a frame's histogram as two line series, silver and red, over fixed hidden axes, with three
 * statistics text items placed over the chart. Draw fills both series and the texts from a
 * DisplayFrame and keeps each text's y value in heights_. PlaceTexts then maps those values to
 * pixel positions. resizeEvent calls PlaceTexts again because that mapping changes with the
 * chart's size. A frame whose histogram is not valid leaves the previous drawing unchanged.
 */
#include "histogram_view.h"

#include <QChart>
#include <QGraphicsLayout>
#include <QGraphicsSimpleTextItem>
#include <QLineSeries>
#include <QValueAxis>

namespace telvane::app {
namespace {

// Forces the alpha byte to full, because a plain 0xRRGGBB value read as a QRgb would have alpha 0
// and draw fully transparent.
QColor FromRgb(uint32_t rgb) { return QColor(QRgb(0xFF000000u | rgb)); }

}  // namespace

// The chart is handed to the base constructor: setChart() would release, not delete, the
// default chart a QChartView makes for itself.
HistogramView::HistogramView(QWidget* parent) : QChartView(new QChart, parent) {
  QChart* chart = this->chart();
  chart->legend()->hide();
  chart->setBackgroundBrush(QColor(0xF0, 0xF0, 0xF0));
  chart->setMargins(QMargins(5, 5, 5, 5));
  chart->setBackgroundRoundness(0);
  chart->layout()->setContentsMargins(0, 0, 0, 0);
  silver_ = new QLineSeries;
  red_ = new QLineSeries;
  silver_->setPen(QPen(FromRgb(kColourSilver), 1));
  red_->setPen(QPen(FromRgb(kColourRed), 1));
  chart->addSeries(silver_);
  chart->addSeries(red_);
  auto* x = new QValueAxis;
  auto* y = new QValueAxis;
  x->setRange(kHistogramXMin, kHistogramXMax);
  y->setRange(kHistogramYMin, kHistogramYMax);
  for (QValueAxis* a : {x, y}) {
    a->setVisible(false);
    a->setGridLineVisible(false);
  }
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);
  for (QLineSeries* s : {silver_, red_}) {
    s->attachAxis(x);
    s->attachAxis(y);
    s->setUseOpenGL(false);
  }
  setRenderHint(QPainter::Antialiasing, false);
  setInteractive(false);
  setFrameShape(QFrame::StyledPanel);
  QFont f = font();
  f.setFamily("Monospace");
  f.setPointSizeF(7.5);
  // Each text item is parented to the chart so the scene owns it. It starts hidden until a frame
  // turns statistics on, and a z value of 10 keeps it above both series.
  for (auto*& t : texts_) {
    t = new QGraphicsSimpleTextItem(chart);
    t->setFont(f);
    t->setZValue(10);
    t->hide();
  }
}

void HistogramView::Draw(const DisplayFrame& frame) {
  if (!frame.HistogramValid) return;
  // Each bin as a spike from 0 up to its top and back: one polyline per colour.
  QList<QPointF> silver, red;
  // Three points per bin. Only silver is reserved, sized as if every bin went to it; red bins
  // simply end up in the other list.
  silver.reserve(kHistogramBinCount * 3);
  for (int b = 0; b < kHistogramBinCount; ++b) {
    // Only an exact match with kColourRed goes to the red series; every other colour value is
    // drawn in silver.
    QList<QPointF>& to = frame.HistogramLineColours[size_t(b)] == kColourRed ? red : silver;
    // Tops are clipped to the y range. For example, with kHistogramYMax at 1, a top of 1.3 is
    // drawn as a full-height spike at 1.
    const double top = std::min(frame.HistogramLineTops[size_t(b)], kHistogramYMax);
    // Dropping back to 0 after each top stops the single polyline from joining neighbouring tops
    // with slanted segments.
    to << QPointF(b, 0) << QPointF(b, top) << QPointF(b, 0);
  }
  silver_->replace(silver);
  red_->replace(red);
  for (size_t k = 0; k < texts_.size(); ++k) {
    const ChartText& t = frame.StatisticsTexts[k];
    // Visibility is set before the early continue, so turning statistics off hides the texts while
    // heights_ keeps the last values.
    texts_[k]->setVisible(frame.StatisticsShown);
    if (!frame.StatisticsShown) continue;
    texts_[k]->setText(QString::fromStdString(t.Text));
    texts_[k]->setBrush(FromRgb(t.Colour));
    heights_[k] = t.Height;
  }
  PlaceTexts();
}

void HistogramView::PlaceTexts() {
  for (size_t k = 0; k < texts_.size(); ++k) {
    if (!texts_[k]->isVisible()) continue;
    // Both series share the same axes, so mapping through silver_ gives the pixel y for
    // heights_[k] at the left edge of the x range; the text then sits 2 px to the right, centred
    // on that y.
    const QPointF at = chart()->mapToPosition(QPointF(kHistogramXMin, heights_[k]), silver_);
    texts_[k]->setPos(at.x() + 2, at.y() - texts_[k]->boundingRect().height() / 2);
  }
}

void HistogramView::resizeEvent(QResizeEvent* e) {
  QChartView::resizeEvent(e);
  PlaceTexts();
}

// After a valid frame this is 3 × kHistogramBinCount, whatever the split between the two colours.
int HistogramView::PointCount() const { return int(silver_->count() + red_->count()); }

}  // namespace telvane::app
