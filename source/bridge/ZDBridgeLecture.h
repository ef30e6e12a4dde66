// ZDBridgeLecture: lecture mode as the bridge serves it on its thread: the library's lecture OUT
// events (stages, presenter, hand cleared) become lecture notifications for the call window, the
// user's raise- and clear-hand requests go to the library, and the lecture-mode machine
// (ZDLectureModeState, made at the first notification, gone with the conference) is driven by
// them. The bridge owns one and forwards the request and the OUT events to it; it reaches the
// bridge only through the callbacks it is given and the layout access the bridge implements.
#pragma once

#include <QSharedPointer>
#include <QString>
#include <cstdint>
#include <functional>

#include "source/bridge/ZDPendingResponseQueue.h"
#include "source/messages/ZDRequestResponseInCall.h"

class ZDLayoutAccess;
class ZDLectureModeState;

class ZDBridgeLecture
{
public:
    // What it needs of the bridge: an answer to the GUI (taken), a deferred action queued, the
    // participant list read again, camera control ended, the user's own signalling identity (""
    // when unknown), the lecture-mode-active flag of the conference set, and the machine handed to
    // the layout hand-over as it is made.
    struct Bridge
    {
        std::function<void(ZDRequestResponse* answer)> sendResponse;
        std::function<void(ZDPendingRequestsDefs::RequestType_ action)> switchToUi;
        std::function<void()> refreshAttendees;
        std::function<void()> clearCameraControl;
        std::function<QString()> ownScipId;
        std::function<void(bool active)> setLectureModeActive;
        std::function<void(const QSharedPointer<ZDLectureModeState>& machine)> machineMade;
    };
    ZDBridgeLecture(Bridge bridge, ZDLayoutAccess* layout);
    ~ZDBridgeLecture();
    ZDBridgeLecture(const ZDBridgeLecture&) = delete;
    ZDBridgeLecture& operator=(const ZDBridgeLecture&) = delete;

    // Raise (0) or clear (1) hand; the request is taken unless its sender keeps it.
    void HandleLectureMode(ZDRequestResponseLecture* request);
    // The library's OUT events.
    void HandleLectureStage(const void* param, uint32_t size);
    void LectureModePresenterChanged(const void* param, uint32_t size);
    void HandCleared();

    // While the last lecture notification of kinds 0 to 3 is 0 (listen), switching shares changes
    // no layout.
    bool Listening() const { return lastLectureNotification == 0; }
    // The presenter the library named last.
    const QString& Presenter() const { return lecturePresenter; }
    // The lecture-mode machine (null before the first notification).
    QSharedPointer<ZDLectureModeState> State() const { return lectureState; }
    // A pin failed while the machine's hand-shake runs: it rolls back.
    void PinFailed();
    // The conference ended: the presenter and the machine are forgotten.
    void EndConference();
    // The machine goes with the bridge thread.
    void Release();

private:
    void LectureModeResponse(int notification);

    Bridge bridge;
    ZDLayoutAccess* layout;
    // The last lecture notification of kinds 0 to 3 (7: none yet).
    int lastLectureNotification = 7;
    QString lecturePresenter;
    QSharedPointer<ZDLectureModeState> lectureState;
};
