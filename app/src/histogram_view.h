// The histogram chart: one vertical line per bin (red for bins 0 and 255, silver for the
// rest) on x -5..260 and y 0..1, and the Avg/Min/Max texts at the chart's left edge.
//
// Threading: UI thread.
#pragma once

#include <QChartView>
#include <array>

#include "telvane/display_frame.h"

class QLineSeries;
class QGraphicsSimpleTextItem;

namespace telvane::app {

class HistogramView : public QChartView {
  Q_OBJECT
 public:
  explicit HistogramView(QWidget* parent = nullptr);
  void Draw(const DisplayFrame& frame);
  int PointCount() const;  // for tests

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void PlaceTexts();
  QLineSeries* silver_;
  QLineSeries* red_;
  std::array<QGraphicsSimpleTextItem*, 3> texts_{};
  std::array<double, 3> heights_{};
};

}  // namespace telvane::app
