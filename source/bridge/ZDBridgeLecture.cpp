// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "source/bridge/ZDBridgeLecture.h"

#include "ZivraClient.h"
#include "source/bridge/ZDLectureModeState.h"
#include "source/messages/ZDBridgeRecords.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/shell/ZDLog.h"

// Turns the client library's lecture events into GUI notifications and, from the same events,
// drives a shared layout machine. Stage events are mapped to a notification kind and pass through
// LectureModeResponse, which answers the GUI first, then updates the conference flag and the
// machine. A presenter change takes a shorter path that tells an existing machine and answers the
// GUI directly. Hand requests run the other way, from the GUI to the library.
ZDBridgeLecture::ZDBridgeLecture(Bridge bridge, ZDLayoutAccess* layout) : bridge(std::move(bridge)), layout(layout) {}

ZDBridgeLecture::~ZDBridgeLecture() = default;

void ZDBridgeLecture::PinFailed()
{
    // Outside a running hand-shake there is nothing to roll back, so a failed pin is ignored then,
    // as it is before a machine exists.
    if (lectureState && lectureState->IsInProgress())
        lectureState->NotifyReset(nullptr);
}

void ZDBridgeLecture::EndConference()
{
    lecturePresenter.clear();
    lectureState.reset();
}

void ZDBridgeLecture::Release()
{
    // Only this object's reference is dropped; a holder of a copy from State() keeps the machine
    // alive until it lets go.
    lectureState.reset();
}

void ZDBridgeLecture::HandCleared()
{
    LectureModeResponse(ZDRequestResponseLectureDefs::HAND_CLEARED);
}

void ZDBridgeLecture::LectureModeResponse(int notification)
{
    using namespace ZDRequestResponseLectureDefs;
    auto* lecture = new ZDRequestResponseLecture(Notification_(notification));
    if (notification == HAND_RAISED)
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... HandRaised notification "));
    else if (notification == HAND_CLEARED)
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... HandCleared notification "));
    // The bridge takes the answer here, so the code below works from the notification number and
    // no longer touches the object.
    bridge.sendResponse(lecture);
    if (notification < LISTEN || notification > PRESENTER_CHANGED)
        return;
    // Who may speak changed: the participant list is read again.
    bridge.refreshAttendees();
    // Listening() reads this value, so kinds outside the range checked above must not overwrite
    // it.
    lastLectureNotification = notification;
    bridge.setLectureModeActive(notification != LECTURE_STOPPED);
    // The lecture-mode machine limits the drawn participants while lecture mode lasts and puts
    // the layout back after it.
    if (!lectureState) {
        lectureState = QSharedPointer<ZDLectureModeState>::create(layout);
        // The layout hand-over gets the machine before its first transition below.
        bridge.machineMade(lectureState);
    }
    // Enter receives true for PRESENT alone; LISTEN, for example, enters with false.
    if (notification == LECTURE_STOPPED)
        lectureState->Leave();
    else if (notification == PRESENTER_CHANGED)
        lectureState->PresenterKnown();
    else
        lectureState->Enter(notification == PRESENT);
}

void ZDBridgeLecture::HandleLectureStage(const void* param, uint32_t size)
{
    using namespace ZDRequestResponseLectureDefs;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE "));
    // The stage is a four-byte word at offset 0, so a shorter record holds no stage to act on.
    if (!param || size < 4) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Lecture stage of %1 bytes: dropped").arg(size));
        return;
    }
    switch (ZDRecordWord(param, size, 0)) {
    case 0:
    case 3:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... ZIVRA_CLIENT_LECTURE_MODE_LISTEN "));
        bridge.clearCameraControl();
        LectureModeResponse(LISTEN);
        break;
    case 1:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... ZIVRA_CLIENT_LECTURE_MODE_PRESENT "));
        LectureModeResponse(PRESENT);
        // Queued after the notification, so the machine has already entered when the deferred
        // layout action is asked for.
        bridge.switchToUi(ZDPendingRequestsDefs::DoGetLayout);
        break;
    case 2:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... ZIVRA_CLIENT_LECTURE_MODE_ALLOWED_TO_SPEAK "));
        LectureModeResponse(ALLOWED_TO_SPEAK);
        break;
    case 10:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STOP "));
        LectureModeResponse(LECTURE_STOPPED);
        bridge.switchToUi(ZDPendingRequestsDefs::DoGetLayout);
        break;
    default: break;
    }
}

void ZDBridgeLecture::LectureModePresenterChanged(const void* param, uint32_t size)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED "));
    const QString presenter = ZDRecordText(param, size, 0, 257, true);
    // Kept before the comparison with the own identity, so Presenter() also names the user when
    // they present.
    lecturePresenter = presenter;
    const QString own = bridge.ownScipId();
    // An unknown own identity names nobody: it must not make every presenter "me".
    if (!presenter.isEmpty() && !own.isEmpty() && presenter.startsWith(own)) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Lecture mode :  I am the  presenter"));
        if (lectureState)
            lectureState->PresenterKnown();
        return;
    }
    // No machine is made here: only LectureModeResponse creates one.
    if (lectureState)
        lectureState->PresenterKnown();
    bridge.sendResponse(new ZDRequestResponseLecture(ZDRequestResponseLectureDefs::PRESENTER_CHANGED, presenter));
}

void ZDBridgeLecture::HandleLectureMode(ZDRequestResponseLecture* request)
{
    if (!request)
        return;
    // Copied out first because the request may be deleted on the next step.
    const int action = request->command;
    if (!request->IsKeptBySender())
        delete request;
    if (action != 0 && action != 1)
        return;
    ZD_LOG(ZD_LOG_INFO, action == 0 ? QStringLiteral("request to raise hand") : QStringLiteral("request to clear hand"));
    // The event's value is the reverse of the command: command 0 (raise) sends 1, command 1
    // (clear) sends 0.
    ZivraClientInEventLectureClearRaiseHand record{uint8_t(action == 0 ? 1 : 0)};
    if (ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND, &record, sizeof record))
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Sending raise / clear hand event"));
    else
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Failed sending raise / clear hand"));
}
