// ZDCallWindow, least form: the call window with the video widget the client library draws into.
// The controller keeps one at all times. The toolbars, panels and layouts come with the call area.
#pragma once

#include "source/widgets/ZDWindowWidget.h"

class ZDCallWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDCallWindow(QWidget* parent, QObject* controller);
    QWidget* GetVideoWidget() const { return videoWidget; }

private:
    QWidget* videoWidget;
};
