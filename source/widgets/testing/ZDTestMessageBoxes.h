// Test helper: answers a modal message box once it is up. A box's own event loop may run its
// first pass before the box is the active modal widget (a loaded machine), so a one-shot answer
// at that pass could miss it and leave the box, and the test, waiting for ever.
#pragma once
#include <QApplication>
#include <QTimer>

#include <functional>

#include "source/widgets/ZDMessageBox.h"

namespace zd_test
{
// Calls act with the first ZDMessageBox that is the active modal widget and that accept takes
// (every box when accept is empty), polling every 5 ms from the event loop; then stops. The
// watcher goes with context.
inline void WhenMessageBoxUp(QObject* context, std::function<void(ZDMessageBox*)> act,
                             std::function<bool(ZDMessageBox*)> accept = {})
{
    auto* timer = new QTimer(context);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, context, [timer, act, accept] {
        auto* box = qobject_cast<ZDMessageBox*>(QApplication::activeModalWidget());
        if (!box || (accept && !accept(box)))
            return;
        timer->stop();
        timer->deleteLater();
        act(box);
    });
    timer->start();
}
} // namespace zd_test
