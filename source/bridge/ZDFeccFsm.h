// ZDFeccFsm: the far-end camera-control hand-shake of one participant, as far as the bridge
// needs it so far (least form): the participant whose camera is controlled, whether the
// hand-shake is still in progress, and the request objects the bridge hands over while it is.
// The bridge keeps one machine, the newest, through a shared pointer, on the bridge thread.
//
// Ownership: a machine owns every object handed to it with SetLatestResponse or TakeLayout (the
// bridge hands over its own copies), frees the one it replaces and the last one with itself; the
// triggering request stays its sender's. The full machine (pin, remember the layout, control,
// roll back) replaces this form.
//
// It is the bridge's camera-control layout machine (ZDLayoutHandOver): while in progress it
// keeps the layout the bridge read or changed last as its current layout.
#pragma once

#include <QObject>
#include <QString>

#include "source/bridge/ZDLayoutHandOver.h"

class ZDRequestResponse;
class ZDRequestResponseConferenceLayout;
class ZDZivraClientPlugIn;

class ZDFeccFsm : public QObject, public ZDLayoutHandOver
{
    Q_OBJECT

public:
    // Copies the participant of a control request (a ZDRequestResponseAttendeeFeccControl); a
    // null request makes a machine that controls nobody and is never in progress. The hand-shake
    // ends when the bridge emits FrontendRequestedClearFecc.
    ZDFeccFsm(ZDZivraClientPlugIn* bridge, ZDRequestResponse* request);
    ~ZDFeccFsm() override;

    // True from the control request until the hand-shake ends.
    bool IsInProgress() const override { return inProgress; }
    // The participant whose camera is controlled, empty once control ended.
    QString ControlledUri() const { return controlledUri; }
    // Takes the object (frees the one it held); null only frees.
    void SetLatestResponse(ZDRequestResponse* response);
    const ZDRequestResponse* LatestResponse() const { return latest; }
    // The current-layout slot: takes the object (frees the one it held).
    void TakeLayout(ZDRequestResponseConferenceLayout* layout, bool changed) override;
    const ZDRequestResponseConferenceLayout* CurrentLayout() const { return currentLayout; }
    // Whether the current layout came from a change (else from a read).
    bool CurrentLayoutChanged() const { return currentLayoutChanged; }

private:
    void OnClear();

    QString controlledUri;
    bool inProgress = false;
    ZDRequestResponse* latest = nullptr;
    ZDRequestResponseConferenceLayout* currentLayout = nullptr;
    bool currentLayoutChanged = false;
};
