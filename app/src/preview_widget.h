// The preview image: draws the capture thread's 24-bit buffer, zoomed, with the frame's first
// row at the bottom, and the red overlay lines. Mouse moves, leaves and left clicks are
// forwarded as preview-control coordinates.
//
// Threading: UI thread. Draw() runs inside the capture thread's display call, so the buffer
// it reads is stable; it paints straight from that buffer (a QImage over it, no copy) into
// the widget's backing image, which later paint events show.
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

#include "telvane/app/preview_rules.h"
#include "telvane/display.h"
#include "telvane/display_frame.h"

namespace telvane::app {

class PreviewWidget : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewWidget(QWidget* parent = nullptr);

  // Paints one frame at DisplayWidth x DisplayHeight (resizing the widget when they change).
  void Draw(const DisplayInputs& in, const DisplayFrame& frame);
  void SetOverlay(const OverlayLayout& overlay, QPoint imageOrigin);
  const QImage& Shown() const { return shown_; }

  std::function<void(int, int)> onMouseMove;
  std::function<void()> onMouseLeave;
  std::function<void(int, int)> onMouseDown;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent*) override;

 private:
  QImage shown_;
  OverlayLayout overlay_;
  QPoint origin_;
};

// Paints a w x h 3-byte-per-pixel buffer (blue, green, red) into `target` scaled to the
// target's size, first buffer row at the bottom. Shared by the widget and its benchmark.
void PaintPreview(const uint8_t* bgr, int width, int height, QImage& target);

}  // namespace telvane::app
