/*
 * Turns calls from any thread into calls on the target object's thread. Messages and boxes are
 * queued, while a draw runs directly on that thread or blocks its caller until the draw has run.
 */
#include "qt_hosts.h"

#include <QCoreApplication>
#include <QThread>

namespace telvane::app {

void QtHosts::SetCallbacks(MessageFn onMessage, DrawFn onDraw, BoxFn onBox) {
  onMessage_ = std::move(onMessage);
  onDraw_ = std::move(onDraw);
  onBox_ = std::move(onBox);
}

void QtHosts::post(int message) {
  QMetaObject::invokeMethod(
      target_, [this, message] { if (onMessage_ && !closing_) onMessage_(message); },
      Qt::QueuedConnection);
}

void QtHosts::UpdateDisplay(const DisplayInputs& in, const DisplayFrame& frame) {
  if (closing_ || !onDraw_) return;
  auto draw = [&] {
    // Checked again because closing may be set between queuing the draw and running it.
    if (!closing_) onDraw_(in, frame);
  };
  if (QThread::currentThread() == target_->thread()) {
    draw();
    return;
  }
  // The capture thread waits here; the buffers in `in` stay untouched until we return.
  QMetaObject::invokeMethod(target_, draw, Qt::BlockingQueuedConnection);
}

void QtHosts::showMessage(const std::string& text) {
  QMetaObject::invokeMethod(
      target_, [this, text] { if (onBox_) onBox_(text); }, Qt::QueuedConnection);
}

}  // namespace telvane::app
