// ZDCallWindow, least form: the call window with the video widget the client library draws into.
// The controller keeps one at all times. The toolbars, panels and layouts come with the call area.
#pragma once

#include "source/widgets/ZDWindowWidget.h"

class ZDRequestResponse;

class ZDCallWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDCallWindow(QWidget* parent, QObject* controller);
    QWidget* GetVideoWidget() const { return videoWidget; }
    // The title while a conference is active: the product name, " - ", the conference's text.
    void SetConferenceTitle(const QString& title);
    // Lecture mode comes with the call area; so far it is never on.
    bool IsLectureMode() const { return false; }

public slots:
    // The answers and notifications the controller routes here; this window is their last
    // consumer and frees each one (the least form only logs what it does not use yet).
    void OnResponse(ZDRequestResponse* response);

private:
    QWidget* videoWidget;
};
