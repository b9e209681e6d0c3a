#include "platform/qt/gui_dispatcher.h"

#include <QPointer>
#include <QThread>

namespace rp::platform {

void TGuiDispatcher::Post(std::function<void()> fn) const {
  QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

void TGuiDispatcher::Call(const std::function<void()>& fn) const {
  if (QThread::currentThread() == context_->thread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(context_, fn, Qt::BlockingQueuedConnection);
}

}  // namespace rp::platform
