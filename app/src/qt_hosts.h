// The capture thread's hosts on Qt: posted messages become queued calls on the UI thread,
// the display call a blocking queued call that returns once the frame is drawn, message
// boxes are shown from the UI thread.
//
// Threading: post, UpdateDisplay and showMessage are called on the capture thread (or any
// thread); the callbacks run on the thread of `target` (the UI thread). While Closing() is
// set, UpdateDisplay returns at once without drawing, so a window that stops the thread
// never waits on itself.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>

#include "telvane/display.h"
#include "telvane/host.h"

namespace telvane::app {

class QtHosts : public MessageSink, public DisplayHost, public MessageBoxHost {
 public:
  using MessageFn = std::function<void(int)>;
  using DrawFn = std::function<void(const DisplayInputs&, const DisplayFrame&)>;
  using BoxFn = std::function<void(const std::string&)>;

  explicit QtHosts(QObject* target) : target_(target) {}
  void SetCallbacks(MessageFn onMessage, DrawFn onDraw, BoxFn onBox);
  void SetClosing(bool closing) { closing_ = closing; }
  bool Closing() const { return closing_.load(); }

  void post(int message) override;
  void UpdateDisplay(const DisplayInputs& in, const DisplayFrame& frame) override;
  void showMessage(const std::string& text) override;

 private:
  QObject* target_;
  MessageFn onMessage_;
  DrawFn onDraw_;
  BoxFn onBox_;
  std::atomic<bool> closing_{false};
};

}  // namespace telvane::app
