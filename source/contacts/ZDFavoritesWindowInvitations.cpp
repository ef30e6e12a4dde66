// The favorites window's invitations (the mail program with the portal's invitation text, or the
// calendar program with a meeting file) and its software-update prompt.
#include <QCoreApplication>
#include <QUrl>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/contacts/ZDFavoritesWindow.h"
#include "source/contacts/ZDRoomDetailsWindow.h"
#include "source/contacts/ZDScheduleMeeting.h"
#include "source/contacts/ZDVersions.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDApplicationVersion.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDTranslation.h"

namespace {

// One flag for the whole process, shared by UpdateCheckDue and SetUpdateCheckDue through the
// returned reference. It starts as true, so a check counts as due until someone sets it to false.
bool& UpdateCheckFlag()
{
    static bool due = true;
    return due;
}

}  // namespace

// ---- Invitations -----------------------------------------------------------------------------

void ZDFavoritesWindow::OnScheduleMeetingButton()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Schedule a meeting buton clicked"));
    OnCreateMeetingInvite(ControllerText("loggedEntityId"), new ZDRequestResponseInviteContent(4));
}

void ZDFavoritesWindow::OnEmailInviteButton()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Email Invite button from favorites window clicked"));
    OnCreateMeetingInvite(ControllerText("loggedEntityId"), new ZDRequestResponseInviteContent(1));
}

// Fills in the request and hands it on by one of two routes: straight to Send with mode 1 and the
// given room, or through ShowCheckedMessage with mode 3, where a question comes first. The caller
// gives the request away here and must not use it afterwards. A null request is ignored.
void ZDFavoritesWindow::OnCreateMeetingInvite(QString entityID, ZDRequestResponseInviteContent* request)
{
    if (!request)
        return;
    if (ZDCustomizationManager::IsScheduledRoomEnabledForPortal()) {
        // A missing or non-numeric setting reads as 0, because toUInt returns 0 when it can't
        // convert. That lands in the question branch below with scheduledMeeting false.
        const uint type = ZDSettingsReadValue(QString(), QStringLiteral("MeetingRoomType")).toUInt();
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Roomtype:%1").arg(type));
        // Type 2 invites to the user's own entity, exactly as when scheduled rooms are off for the
        // portal.
        if (type == 2) {
            request->roomId = entityID;
            request->mode = 1;
            Send(request);
            return;
        }
        // roomId is left alone in this branch, so entityID has no effect here. Type 1 gives
        // scheduledMeeting true; 0, 3 or any other number gives false.
        request->mode = 3;
        request->scheduledMeeting = type == 1;
        ZD_LOG(ZD_LOG_DEBUG, type == 1 ? QStringLiteral("create scheduled room with pin")
                                       : QStringLiteral("create scheduled room without pin"));
        // The controller asks (unless the user ticked "do not show" before) and sends it.
        emit ShowCheckedMessage(ZDCheckBoxMessageDefs::ScheduledRoomWarning, Tr("APP_STRINGS_ZUR_SCHEDULE_A_MEETING_PROMPT"),
                                Tr("APP_STRINGS_ZUR_DO_NOT_SHOW_NEXT_TIME"), request);
        return;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("ScheduleRoom disabled for this portal"));
    request->roomId = entityID;
    request->mode = 1;
    Send(request);
}

void ZDFavoritesWindow::OnInviteByEmail(QString entityID)
{
    auto* request = new ZDRequestResponseInviteContent(1);
    request->roomId = entityID;
    request->mode = 1;
    Send(request);
}

// Same request as OnInviteByEmail except for mode 2. ProcessInviteContent comes here after the
// user agrees to have a link made, so the two modes must stay distinct.
void ZDFavoritesWindow::OnInviteByEmailAfterCreateingLink(QString entityID)
{
    auto* request = new ZDRequestResponseInviteContent(1);
    request->roomId = entityID;
    request->mode = 2;
    Send(request);
}

// Sorts the answer into three outcomes: content to pass to the calendar or mail program, a room
// without a link, or a failure. The response is only read here.
void ZDFavoritesWindow::ProcessInviteContent(ZDRequestResponseInviteContent* response)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Invite response"));
    // The bridge answers with status 1 (content, or settingCleared 1 for a room without a link)
    // or marks a failure with status 2 and a reason.
    const bool failed = response->GetStatus() != 1 || response->GetReason() != 0 || response->GetErrorCode() != 0;
    // A settingCleared value other than 0 or 1 fits neither branch and ends in the same message
    // box as a failure.
    if (!failed && response->settingCleared == 0) {
        // The schedule button builds its request with 4 and the email paths use 1. Here 4 picks
        // the calendar program and every other value the mail program, so a new kind of invitation
        // needs its own branch.
        if (response->caller == 4) {
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Invite response for calendar invite"));
            if (!ZDScheduleMeeting().Do(response->subject, response->body, response->text))
                ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Error inviting to a meeting "));
        } else {
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Invite response for email invite"));
            if (!OpenMailInvite(response->subject, response->body))
                ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Error inviting"));
        }
    } else if (!failed && response->settingCleared == 1) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("No link"));
        // Only a yes sends the follow-up request; after a no, nothing is sent and the invitation
        // ends.
        if (ZDAskYesNo(Tr("APP_STRINGS_ROOMLINK_INVALID_SO_CREATE")))
            OnInviteByEmailAfterCreateingLink(ControllerText("loggedEntityId"));
    } else {
        ZDMessageBox box;
        box.SetButtonMode(0);
        box.ShowMessage(ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_OLD_PORTAL"));
        box.exec();
    }
}

// ---- Software-update prompt ------------------------------------------------------------------

bool ZDFavoritesWindow::UpdateCheckDue()
{
    return UpdateCheckFlag();
}

void ZDFavoritesWindow::SetUpdateCheckDue(bool due)
{
    UpdateCheckFlag() = due;
}

// The check that nobody is waiting for: it passes answering as false, so when no prompt is needed
// it ends without a signal.
void ZDFavoritesWindow::OnCheckSoftwareUpdateRequirement()
{
    // host() is empty for an empty address and for one without a host part, so the single test
    // below covers both.
    const QString portalName = QUrl(ControllerText("updateDownloadUrl")).host();
    const QString version = ControllerText("offeredVersion");
    if (portalName.isEmpty() || version.isEmpty()) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Portal version or portal name not available. Will retry later"));
        return;
    }
    CheckSoftwareUpdateRequirementToGivenPara(portalName, version, false);
}

// Checks an offer that came in a response. Responses of another type make the cast null and are
// ignored, as are update responses whose operation is not 1. Passing answering as true means that
// a check without a prompt is still reported, through SkipUpdate.
void ZDFavoritesWindow::CheckSoftwareUpdateAfterResponse(ZDRequestResponse* response)
{
    auto* update = dynamic_cast<ZDRequestResponseSoftwareUpdate*>(response);
    if (!update || update->operation != 1)
        return;
    CheckSoftwareUpdateRequirementToGivenPara(QUrl(update->downloadUrl).host(), ZDVersionFromTag(update->version), true);
}

// Decides whether to prompt, and returns true only when ShowSoftwareUpdate was emitted. With
// answering set, each path emits one signal, either SkipUpdate(true) or ShowSoftwareUpdate; a new
// early return has to keep that up.
bool ZDFavoritesWindow::CheckSoftwareUpdateRequirementToGivenPara(const QString& portalName, const QString& version,
                                                                  bool answering)
{
    // The offer as the update window is given it and stores it when the user opts out: the
    // controller's form of the version (its build number may be written with fewer digits than
    // the portal's tag), else the version checked.
    QString offered = ControllerText("offeredVersion");
    if (offered.isEmpty() || ZDCompareVersions(offered, version) != 0)
        offered = version;
    const QString running = ZDGetApplicationVersion();
    // For host "portal", running 3.6.9 and offered 3.6.16 the key is "portal:3.6.9->3.6.16". An
    // opt-out therefore covers just this combination: a newer offer, another portal or a changed
    // running version asks again. The stored key must be spelled the same way, or the lookup
    // misses it.
    const QString key = portalName + QLatin1Char(':') + running + QStringLiteral("->") + offered;
    if (ZDSettingsHasValue(QStringLiteral("upgrade"), key)) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("User already opted out of upgrade notification for version %1").arg(offered));
        if (answering)
            emit SkipUpdate(true);
        return false;
    }
    // Versions are numbers part by part: 3.6.9 is older than 3.6.16, and an older or equal
    // offer is never prompted for.
    bool comparable = false;
    // The comparison reports through comparable whether its result means anything. The flag is
    // tested first below, so version texts that can't be compared lead to no prompt.
    const bool newer = ZDCompareVersions(running, version, &comparable) < 0;
    if (!comparable || !newer) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Offered version %1 is not newer than %2: no prompt").arg(version, running));
        if (answering)
            emit SkipUpdate(true);
        return false;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Offering version %1 from %2 (running %3)").arg(offered, portalName, running));
    emit ShowSoftwareUpdate(offered, ControllerText("updateDownloadUrl"), newer, answering);
    return true;
}

void ZDFavoritesWindow::OnNotNowOnUpgrade()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Setting timer for next involuntary update nagging"));
}
