// Lecture mode in the bridge: the library's lecture OUT events become lecture notifications for
// the call window, the lecture-mode-active flag holds private chat back, and the user's raise-
// and clear-hand requests go to the library. Bridge thread.
#include "source/messages/ZDBridgeRecords.h"
#include "source/bridge/ZDFeccFsm.h"
#include "source/bridge/ZDLectureModeState.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDLog.h"

void ZDZivraClientPlugIn::LectureModeResponse(int notification)
{
    using namespace ZDRequestResponseLectureDefs;
    auto* lecture = new ZDRequestResponseLecture(Notification_(notification));
    if (notification == HAND_RAISED)
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... HandRaised notification "));
    else if (notification == HAND_CLEARED)
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... HandCleared notification "));
    SendResponse(lecture);
    if (notification < LISTEN || notification > PRESENTER_CHANGED)
        return;
    // Who may speak changed: the participant list is read again.
    HandleGetAttendeesListRequest(new ZDRequestResponseGetAttendeesList);
    lastLectureNotification = notification;
    calls->SetLectureModeActive(notification != LECTURE_STOPPED);
    // The lecture-mode machine limits the drawn participants while lecture mode lasts and puts
    // the layout back after it.
    if (!lectureState) {
        lectureState = QSharedPointer<ZDLectureModeState>::create(this);
        SetLayoutMachines(feccFsm, lectureState);
    }
    if (notification == LECTURE_STOPPED)
        lectureState->Leave();
    else if (notification == PRESENTER_CHANGED)
        lectureState->PresenterKnown();
    else
        lectureState->Enter(notification == PRESENT);
}

void ZDZivraClientPlugIn::HandleLectureStage(const void* param, uint32_t size)
{
    using namespace ZDRequestResponseLectureDefs;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE "));
    if (!param || size < 4) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Lecture stage of %1 bytes: dropped").arg(size));
        return;
    }
    switch (ZDRecordWord(param, size, 0)) {
    case 0:
    case 3:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... ZIVRA_CLIENT_LECTURE_MODE_LISTEN "));
        emit FrontendRequestedClearFecc();
        LectureModeResponse(LISTEN);
        break;
    case 1:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... ZIVRA_CLIENT_LECTURE_MODE_PRESENT "));
        LectureModeResponse(PRESENT);
        SwitchToUi(ZDPendingRequestsDefs::DoGetLayout, nullptr, 0);
        break;
    case 2:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... ZIVRA_CLIENT_LECTURE_MODE_ALLOWED_TO_SPEAK "));
        LectureModeResponse(ALLOWED_TO_SPEAK);
        break;
    case 10:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STOP "));
        LectureModeResponse(LECTURE_STOPPED);
        SwitchToUi(ZDPendingRequestsDefs::DoGetLayout, nullptr, 0);
        break;
    default: break;
    }
}

void ZDZivraClientPlugIn::LectureModePresenterChanged(const void* param, uint32_t size)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("..... ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED "));
    const QString presenter = ZDRecordText(param, size, 0, 257, true);
    lecturePresenter = presenter;
    const QString own = *GetScipId();
    // An unknown own identity names nobody: it must not make every presenter "me".
    if (!presenter.isEmpty() && !own.isEmpty() && presenter.startsWith(own)) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Lecture mode :  I am the  presenter"));
        if (lectureState)
            lectureState->PresenterKnown();
        return;
    }
    if (lectureState)
        lectureState->PresenterKnown();
    SendResponse(new ZDRequestResponseLecture(ZDRequestResponseLectureDefs::PRESENTER_CHANGED, presenter));
}

void ZDZivraClientPlugIn::HandleLectureMode(ZDRequestResponseLecture* request)
{
    if (!request)
        return;
    const int action = request->command;
    if (!request->IsKeptBySender())
        delete request;
    if (action != 0 && action != 1)
        return;
    ZD_LOG(ZD_LOG_INFO, action == 0 ? QStringLiteral("request to raise hand") : QStringLiteral("request to clear hand"));
    ZivraClientInEventLectureClearRaiseHand record{uint8_t(action == 0 ? 1 : 0)};
    if (ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND, &record, sizeof record))
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Sending raise / clear hand event"));
    else
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Failed sending raise / clear hand"));
}
