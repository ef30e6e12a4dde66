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
    bool IsSingleScreenShareMode() const { return false; }
    // The video area in the window's own coordinates, as the library is told it.
    QRect GetVideoRect() const;
    // The second-stage set-up at every show (the toolbars come with the call area).
    void Initialize() {}
    // Stops what runs before the window is deleted.
    void CleanUp() { hide(); }

public slots:
    // The answers and notifications the controller routes here; this window is their last
    // consumer and frees each one (the least form only logs what it does not use yet).
    void OnResponse(ZDRequestResponse* response);
    void OnFrameworkResize(uint width, uint height);
    // The configuration window is wanted during a call: the toolbars go, then the answer.
    void OnHideToolbarsWhenConfigurationShown() { emit ConfigurationWindowRequestedInCall(); }
    void OnHideMuteToolbarsWhenWindowDeactivate() {}
    void OnKeyPressedOnVideoRenderWindow() {}
    void OnUpdateLockRoomButton(int) {}
    void ShowFloatingToolbar() {}

signals:
    void SendRequest(ZDRequestResponse* request);
    void ConfigurationWindowRequested();
    void ConfigurationWindowRequestedInCall();
    void ShowMessageBox(QString text);
    void ConferenceFullScreenMode(bool on);
    void DestroyedCallWindow();

private:
    QWidget* videoWidget;
};
