#pragma once
// Hands work from any thread to the GUI thread. Worker threads never touch a widget: they post a
// function that runs in the GUI thread's event loop. Work posted after the dispatcher is gone, or
// for a context object that is gone, is dropped.
#include <QObject>

#include <functional>

namespace rp::platform {

class TGuiDispatcher {
 public:
  // context: the object whose lifetime bounds the posted work (usually the window).
  explicit TGuiDispatcher(QObject* context) : context_(context) {}

  // Queues fn for the GUI thread; returns at once.
  void Post(std::function<void()> fn) const;
  // Runs fn on the GUI thread and waits for it (runs it directly when called on the GUI thread).
  void Call(const std::function<void()>& fn) const;

  // The post function the Qt-free controllers take.
  // It outlives the dispatcher but not the context: workers end before their window does.
  std::function<void(std::function<void()>)> PostFunction() const {
    QObject* context = context_;
    return [context](std::function<void()> fn) {
      QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
    };
  }

 private:
  QObject* context_;
};

}  // namespace rp::platform
