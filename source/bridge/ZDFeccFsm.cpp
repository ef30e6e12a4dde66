#include "source/bridge/ZDFeccFsm.h"

#include "source/bridge/ZDRequestResponseInCall.h"
#include "source/bridge/ZDRequestResponseMedia.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDLog.h"

ZDFeccFsm::ZDFeccFsm(ZDZivraClientPlugIn* bridge, ZDRequestResponse* request) : QObject(nullptr)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" constructor ZDFeccFsm"));
    auto* control = dynamic_cast<ZDRequestResponseAttendeeData*>(request);
    if (!control || control->attendeeUri.isEmpty())
        return;
    controlledUri = control->attendeeUri;
    inProgress = true;
    if (bridge)
        connect(bridge, &ZDZivraClientPlugIn::FrontendRequestedClearFecc, this, &ZDFeccFsm::OnClear, Qt::DirectConnection);
}

ZDFeccFsm::~ZDFeccFsm()
{
    delete latest;
    delete currentLayout;
}

void ZDFeccFsm::TakeLayout(ZDRequestResponseConferenceLayout* layout, bool changed)
{
    if (layout != currentLayout)
        delete currentLayout;
    currentLayout = layout;
    currentLayoutChanged = changed;
}

void ZDFeccFsm::SetLatestResponse(ZDRequestResponse* response)
{
    if (response == latest)
        return;
    delete latest;
    latest = response;
}

void ZDFeccFsm::OnClear()
{
    inProgress = false;
    controlledUri.clear();
}
