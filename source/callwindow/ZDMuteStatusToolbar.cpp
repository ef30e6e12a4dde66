/*
 * Builds the strip of muted-device icons and works out where it belongs on screen. The icons
 * ignore the mouse, so a press on one lands on the toolbar's own mousePressEvent, which asks the
 * controls' host to raise the call window. GetMuteStatusToolbarRect only computes a place and
 * moves nothing.
 */
#include "source/callwindow/ZDMuteStatusToolbar.h"

#include <QGuiApplication>
#include <QScreen>

#include "source/callwindow/ZDCallWindowControlsHost.h"
#include "source/shell/ZDLog.h"

ZDMuteStatusToolbar::ZDMuteStatusToolbar(QWidget* callWindow, bool dialogMode, bool plain)
    : ZDFloatingToolbar(callWindow, 32, 32, dialogMode, plain)
{
}

void ZDMuteStatusToolbar::SetupMuteStatusToolbar(bool micMuted, bool cameraMuted, bool speakerMuted)
{
    struct Indicator
    {
        bool on;
        unsigned int button, state;
        const char* image;
    };
    const Indicator indicators[] = {
        {micMuted, ZD_TB_CALL_WINDOW_BTN_MIC_MUTED, ZD_TB_CALL_WINDOW_BTN_STATE_MIC_MUTED, ":images/CallWindow/microphoneMute.png"},
        {cameraMuted, ZD_TB_CALL_WINDOW_BTN_CAMERA_MUTED, ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_MUTED, ":images/CallWindow/cameraMute.png"},
        {speakerMuted, ZD_TB_CALL_WINDOW_BTN_SPEAKER_MUTED, ZD_TB_CALL_WINDOW_BTN_STATE_SPEAKER_MUTED, ":images/CallWindow/speakerMute.png"},
    };
    for (const Indicator& i : indicators) {
        if (!i.on)
            continue;
        // Both images are the same, so an indicator looks alike in either button state.
        ZDToolBarButton* button = AddButton(i.button, i.state, QString(), QLatin1String(i.image), QLatin1String(i.image));
        if (!button)
            continue;
        button->setAttribute(Qt::WA_NoSystemBackground);
        button->setAttribute(Qt::WA_ShowWithoutActivating);
        button->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Creating mute status toolbar with Microphone muted= %1, Camera muted= %2, Speaker muted=%3")
                            .arg(micMuted).arg(cameraMuted).arg(speakerMuted));
}

QRect ZDMuteStatusToolbar::GetMuteStatusToolbarRect(const QPoint& position, const QSize& size) const
{
    QPoint corner(position.x() + size.width() - 100, position.y() + 20);
    QScreen* screen = QGuiApplication::screenAt(position);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        // QRect::right() is the last column inside, hence the + 1 and - 9: on a screen covering x
        // 0 to 1919, a corner at 1930 becomes 1910, and one at -40 becomes 10.
        const QRect s = screen->availableGeometry();
        if (corner.x() < s.left())
            corner.setX(s.left() + 10);
        else if (corner.x() > s.right() + 1)
            corner.setX(s.right() - 9);
    }
    return QRect(corner, QSize(0, 0));
}

void ZDMuteStatusToolbar::paintEvent(QPaintEvent* event)
{
    // Goes straight to QWidget, skipping ZDFloatingToolbar's painting.
    QWidget::paintEvent(event);
}

void ZDMuteStatusToolbar::mousePressEvent(QMouseEvent*)
{
    // Without a current host the press has no effect.
    if (ZDCallWindowControlsHost* host = ZDCallWindowControlsHost::Current())
        host->RaiseCallWindow();
}
