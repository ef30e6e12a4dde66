// The call window's video area: the library is told VideoContent's size after every burst of
// resizes, and the small toolbars follow the window's moves.
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "source/messages/ZDRequestResponseMedia.h"
#include "source/call/ZDCallWindow.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/callwindow/ZDMuteStatusToolbar.h"
#include "source/shell/ZDLog.h"

namespace {

// A window's corner can lie outside all screens, for instance when dragged past an edge; the
// primary screen then stands in, and the result is a null rectangle if there is no screen.
QRect AvailableGeometryAt(const QPoint& point)
{
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

void ZDCallWindow::OnDelayedResize()
{
    if (!resizedOnce)
        return;
    delayedResizeTimer->stop();
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("--------Performing re-layout of rendered video-----------------"));
    // The size is read when the request is sent, not when the wait began, so the library gets the
    // size left by the last resize.
    emit SendRequest(new ZDRequestResponseResizeVideo(videoContent->width(), videoContent->height()));
}

void ZDCallWindow::AdjustVideoFeedToCurrentVideoRect()
{
    if (!delayedResizeTimer)
        return;
    // Each call starts the wait over: calls closer together than the timer's interval end in a
    // single timeout after the last one.
    delayedResizeTimer->stop();
    delayedResizeTimer->start();
}

void ZDCallWindow::OnFrameworkResize(uint width, uint height)
{
    if (fullScreen)
        return;
    const int w = videoContent->width();
    const int h = videoContent->height();
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Current Size w=%1 h=%2").arg(w).arg(h));
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Framework size w=%1 h=%2").arg(width).arg(height));
    // Widened to qint64 because uint minus int would wrap: 640 against 800 gives -160 here, not
    // 4294967136.
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Video widgetswize delta  w=%1 h=%2")
                             .arg(qint64(width) - w)
                             .arg(qint64(height) - h));
    if (lectureMode && waitingRoom)
        QTimer::singleShot(500, this, &ZDCallWindow::ShowVideoContentInWaitingRoom);
}

void ZDCallWindow::OnMoveWindowTimerTimeout()
{
    if (lectureMode && lectureStatusToolbar) {
        lectureStatusToolbar->setGeometry(GetLectureStatusToolbarRect());
        if (!IsMinimized())
            lectureStatusToolbar->ShowToolbar(true, 0);
    }
    // Only a hidden toolbar is placed and shown; one already visible keeps its position.
    if (muteStatusToolbar && !muteStatusToolbar->isVisible()) {
        muteStatusToolbar->setGeometry(muteStatusToolbar->GetMuteStatusToolbarRect(mapToGlobal(QPoint(0, 0)), size()));
        muteStatusToolbar->ShowToolbar(true, 0);
    }
    moveWindowTimer->stop();
    // Settled: from here on the window's place is the user's.
    restoredRect = QRect();
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("-----IN MOVE WINDOW-------"));
    QTimer::singleShot(500, this, &ZDCallWindow::ShowVideoContentInWaitingRoom);
}

// Takes rect in the coordinates of videoContent's parent, the same ones GetVideoRect returns;
// label goes to the log only.
void ZDCallWindow::ResizeVideoWindow(const QString& label, const QRect& rect)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("******(%1)**** Resizing call window to loc(%2, %3) width=%4, height=%5")
                             .arg(label)
                             .arg(rect.left())
                             .arg(rect.top())
                             .arg(rect.width())
                             .arg(rect.height()));
    videoContent->setGeometry(rect);
}

QRect ZDCallWindow::GetVideoRect() const { return videoContent->geometry(); }

QRect ZDCallWindow::GetBackgroundImageRect() const
{
    const int w = width();
    const int h = height();
    // QRect built from two points includes both corners, hence 199: a 1000 by 700 window gives
    // (300, 150) to (699, 549), exactly 400 by 400. In a window narrower or lower than 400 the
    // square starts at a negative coordinate.
    return QRect(QPoint(w / 2 - 200, h / 2 - 200), QPoint(w / 2 + 199, h / 2 + 199));
}

// Starts 301 pixels left of the window's centre, in global coordinates, and corrects x if that
// falls off the screen. With an available area from 0 to 1919, an x of 1950 becomes 1910 and an x
// of -50 becomes 10. The result carries a position only; its width and height are zero.
QRect ZDCallWindow::GetLectureStatusToolbarRect()
{
    const QPoint global = mapToGlobal(QPoint(0, 0));
    int x = width() / 2 + global.x() - 301;
    const int y = global.y();
    const QRect available = AvailableGeometryAt(global);
    // Only the left edge matters to the toolbar; it is kept inside the available area.
    if (available.right() < x - 1)
        x += available.right() - (x - 1) - 10;
    else if (x < available.left())
        x += available.left() - x + 10;
    return QRect(x, y, 0, 0);
}
