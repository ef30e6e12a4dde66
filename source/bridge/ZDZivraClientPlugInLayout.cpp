// Conference layout and video sizing on the bridge thread: the layout read and change, the
// user's remembered choice, the hand-over to the camera-control and lecture-mode machines, and
// the resize and snap of the call window. A machine in progress always gets its own copy of a
// layout object, so every object is freed exactly once by whoever holds it.
#include <cstring>
#include <memory>

#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDLog.h"

namespace {

// A machine's own copy of a layout object: the three fields and the status of the read or
// change.
ZDRequestResponseConferenceLayout* CopyFor(const ZDRequestResponseConferenceLayout& layout)
{
    auto* copy = new ZDRequestResponseConferenceLayout(layout);
    copy->SetStatus(layout.GetStatus());
    return copy;
}

}  // namespace

void ZDZivraClientPlugIn::SetLayoutMachines(QSharedPointer<ZDLayoutHandOver> fecc, QSharedPointer<ZDLayoutHandOver> lecture)
{
    feccLayoutMachine = std::move(fecc);
    lectureLayoutMachine = std::move(lecture);
}

void ZDZivraClientPlugIn::GetConferenceLayoutInternal(ZDRequestResponseConferenceLayout* layout)
{
    if (!layout)
        return;
    ZivraClientPrivateRequestLayout read;
    uint8_t buffer[20] = {};
    if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, buffer, sizeof buffer) != 0) {
        layout->SetStatus(2);
        return;
    }
    std::memcpy(&read, buffer, sizeof read);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("participants_limit_manual = %1, displaypreferred = %2").arg(read.tiles).arg(read.preferredLayout));
    layout->value = int(read.tiles);
    layout->flag = read.preferredLayout == 1;
    layout->SetStatus(1);
}

void ZDZivraClientPlugIn::GetConferenceLayout(ZDRequestResponseConferenceLayout* layout)
{
    if (!layout)
        return;
    GetConferenceLayoutInternal(layout);
    if (feccLayoutMachine && feccLayoutMachine->IsInProgress()) {
        // The machine keeps a copy as its current layout; nothing goes to the GUI.
        feccLayoutMachine->TakeLayout(CopyFor(*layout), false);
        delete layout;
        emit FeccGotLayout();
        return;
    }
    if (lectureLayoutMachine && lectureLayoutMachine->IsInProgress())
        lectureLayoutMachine->TakeLayout(CopyFor(*layout), false);
    SendResponse(layout);
}

void ZDZivraClientPlugIn::SetConferenceLayout(ZDRequestResponseConferenceLayout* layout)
{
    if (!layout)
        return;
    ZDRequestResponseConferenceLayout current(4);
    GetConferenceLayoutInternal(&current);
    if (current.GetStatus() != 1) {
        // Nothing known of the library's layout: a grid of nine, the library's own default.
        current.value = 9;
        current.flag = false;
    }
    ZivraClientPrivateInEventLayout change;
    std::memset(&change, 0, sizeof change);
    switch (layout->subfunction) {
    case 0: change.preferredLayout = 1; change.participants = uint32_t(current.value); break;
    case 1: change.preferredLayout = 0; change.participants = uint32_t(current.value); break;
    case 3: change.preferredLayout = current.flag ? 1 : 0; change.participants = 9; break;
    default: change.preferredLayout = current.flag ? 1 : 0; change.participants = uint32_t(layout->value); break;
    }
    change.third = 16;
    change.maxTiles = 16;
    change.unused = 1;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Setting layout participants_limit_manual = %1, displaypreferred = %2")
                            .arg(int32_t(change.participants))
                            .arg(change.preferredLayout));
    layout->SetStatus(ZivraClientSendEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_LAYOUT, &change, sizeof change) ? 1 : 2);
    if (feccLayoutMachine && feccLayoutMachine->IsInProgress()) {
        feccLayoutMachine->TakeLayout(CopyFor(*layout), true);
        emit FeccSetLayout();
    }
    if (lectureLayoutMachine && lectureLayoutMachine->IsInProgress())
        lectureLayoutMachine->TakeLayout(CopyFor(*layout), true);
    // A fresh read shows the GUI the layout in force, also after a refused change.
    SwitchToUi(ZDPendingRequestsDefs::DoGetLayout, nullptr, 0);
}

void ZDZivraClientPlugIn::HandleConferenceLayout(ZDRequestResponseConferenceLayout* request)
{
    if (!request)
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("layout subfunction = %1").arg(request->subfunction));
    if (request->subfunction == 4) {
        GetConferenceLayout(request);
        SwitchToUi(ZDPendingRequestsDefs::DoGetLayoutDelayed, nullptr, 0);
        return;
    }
    if (request->subfunction == 1)
        layoutChoice = 1;
    else if (request->subfunction == 0)
        layoutChoice = 2;
    SetConferenceLayout(request);
    delete request;
}

void ZDZivraClientPlugIn::OnGetLayout()
{
    GetConferenceLayout(new ZDRequestResponseConferenceLayout(4));
}

void ZDZivraClientPlugIn::OnSetPreferredLayoutIfRequired()
{
    if (layoutChoice == 1) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("User specified grid"));
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("We are going to set the layout to preferred and get the layout to generate a "
                                       "notification for front end to refresh itself"));
    ZDRequestResponseConferenceLayout layout(0);
    layout.value = -1;
    SetConferenceLayout(&layout);
}

void ZDZivraClientPlugIn::OnSetGridLayoutIfRequired()
{
    if (layoutChoice == 2)
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("We are going to set the layout to grid and get the layout to generate a "
                                       "notification for front end to refresh itself"));
    ZDRequestResponseConferenceLayout layout(1);
    layout.value = -1;
    SetConferenceLayout(&layout);
}

void ZDZivraClientPlugIn::ResizeVideo(ZDRequestResponseResizeVideo* request)
{
    if (!request) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("ResizeVideo (w=%1, h=%2)").arg(request->width).arg(request->height));
    ZivraClientRect rect{0, 0, uint32_t(request->width), uint32_t(request->height)};
    request->SetStatus(ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_RESIZE, &rect, sizeof rect) ? 1 : 2);
    SendResponse(request);
}

void ZDZivraClientPlugIn::EvaluateResizeSnap(ZDRequestResponseEvaluateResizeSnap* request)
{
    if (!request)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("EvaluateResizeSnap called"));
    ZivraClientRequestSnapResize snap;
    std::memset(&snap, 0, sizeof snap);
    // Each rectangle is left, top, right, bottom, both edges inside.
    snap.width = uint32_t(request->rect2[2] - request->rect2[0] + 1);
    snap.height = uint32_t(request->rect2[3] - request->rect2[1] + 1);
    snap.parameters[0] = uint32_t(request->rect1[2] - request->rect1[0] + 1);
    snap.parameters[1] = uint32_t(request->rect1[3] - request->rect1[1] + 1);
    snap.parameters[2] = 0;
    snap.parameters[3] = 0;
    snap.parameters[4] = 5000;
    snap.parameters[5] = 5000;
    snap.mode = 2;
    const uint32_t result = ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SNAP_RESIZE, &snap, sizeof snap);
    if (result != 0) {
        request->SetStatus(2);
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_REQUEST_SNAP_RESIZE error  %1").arg(result));
    } else {
        request->SetStatus(1);
        request->snappedHeight = int(snap.height);
        request->snappedWidth = int(snap.width);
    }
    SendResponse(request);
}
