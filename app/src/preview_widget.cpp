/*
 * Paints the capture thread's 24-bit buffer into a backing image sized to the display size, and
 * shows that image with the red overlay rectangles on paint. Draw rebuilds the image and resizes
 * the widget only when the size changes. SetOverlay keeps the lines and the image origin that
 * shifts them into widget coordinates. Mouse events go out through the optional callbacks, and
 * presses only for the left button.
 */
#include "preview_widget.h"

#include <QMouseEvent>
#include <QPainter>

namespace telvane::app {

void PaintPreview(const uint8_t* bgr, int width, int height, QImage& target) {
  if (bgr == nullptr || width <= 0 || height <= 0 || target.isNull()) return;
  // Wraps the caller's buffer without copying, taking each row to be exactly width * 3 bytes.
  const QImage view(bgr, width, height, width * 3, QImage::Format_BGR888);
  QPainter p(&target);
  // Source mode overwrites the target instead of blending with the previous frame.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // Flip vertically: buffer row 0 (the frame's first row) lands on the bottom line.
  p.setTransform(QTransform(double(target.width()) / width, 0, 0,
                            -double(target.height()) / height, 0, target.height()));
  // Example: a 2000 x 1000 buffer painted into a 500 x 250 image scales by 0.25 and -0.25 and
  // shifts by 250, so buffer row 0 lands at y 250.
  p.drawImage(0, 0, view);
}

PreviewWidget::PreviewWidget(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(460, 60);  // room for the hint until the first frame sets the size
}

void PreviewWidget::Draw(const DisplayInputs& in, const DisplayFrame& frame) {
  // Clamps to 1 so that a zero display size still yields a valid image.
  const int w = std::max(1, frame.DisplayWidth), h = std::max(1, frame.DisplayHeight);
  if (shown_.width() != w || shown_.height() != h) {
    shown_ = QImage(w, h, QImage::Format_RGB32);
    setFixedSize(w, h);
  }
  PaintPreview(in.PreviewRGB, in.Width, in.Height, shown_);
  repaint();
}

void PreviewWidget::SetOverlay(const OverlayLayout& overlay, QPoint imageOrigin) {
  overlay_ = overlay;
  origin_ = imageOrigin;
  update();
}

void PreviewWidget::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  if (shown_.isNull()) {
    p.fillRect(rect(), QColor(0x20, 0x20, 0x20));
    p.setPen(QColor(0xB0, 0xB0, 0xB0));
    p.drawText(rect(), Qt::AlignCenter, tr("Choose a camera in the Camera menu"));
  } else {
    p.drawImage(e->rect().topLeft(), shown_, e->rect());
  }
  for (const auto* lines : {&overlay_.h, &overlay_.l}) {
    for (const OverlayLine& line : *lines) {
      if (!line.visible) continue;
      p.fillRect(QRect(line.left - origin_.x(), line.top - origin_.y(), line.width, line.height),
                 Qt::red);
    }
  }
}

void PreviewWidget::mouseMoveEvent(QMouseEvent* e) {
  if (onMouseMove) onMouseMove(int(e->position().x()), int(e->position().y()));
}

void PreviewWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onMouseDown)
    onMouseDown(int(e->position().x()), int(e->position().y()));
}

void PreviewWidget::leaveEvent(QEvent*) {
  if (onMouseLeave) onMouseLeave();
}

}  // namespace telvane::app
