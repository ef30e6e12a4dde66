// ZDMuteStatusToolbar: a floating toolbar without background showing one indicator per muted
// device (microphone 15, camera 16, speaker 14) near the top right of a rectangle the call window
// gives; any press on it brings the call window back (through the controls' host). GUI thread.
#pragma once

#include "source/callwindow/ZDFloatingToolbar.h"

enum
{
    ZD_TB_CALL_WINDOW_BTN_SPEAKER_MUTED = 14,
    ZD_TB_CALL_WINDOW_BTN_MIC_MUTED = 15,
    ZD_TB_CALL_WINDOW_BTN_CAMERA_MUTED = 16,
    ZD_TB_CALL_WINDOW_BTN_STATE_MIC_MUTED = 36,
    ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_MUTED = 37,
    ZD_TB_CALL_WINDOW_BTN_STATE_SPEAKER_MUTED = 38
};

class ZDMuteStatusToolbar : public ZDFloatingToolbar
{
    Q_OBJECT

public:
    // The call window passes dialogMode false and plain true: no background, never hides itself.
    ZDMuteStatusToolbar(QWidget* callWindow, bool dialogMode, bool plain);

    // Adds the microphone, camera and speaker indicators, in this order, for each flag set.
    void SetupMuteStatusToolbar(bool micMuted, bool cameraMuted, bool speakerMuted);
    // An empty rectangle at the toolbar's place: 100 pixels left of the given rectangle's right
    // edge and 20 below its top, kept inside the available area of the screen that holds position.
    QRect GetMuteStatusToolbarRect(const QPoint& position, const QSize& size) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};
