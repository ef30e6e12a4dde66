// ZDControllerSettings, least form: the settings controller's queue of configuration requests.
// So far AddQueue sends a request straight back, marked as coming from here, so that the controller
// forwards it to the bridge. The configuration windows come with the settings area.
#pragma once

#include <QObject>

class ZDRequestResponse;
class ZDRequestResponseGetOrUpdateConfiguration;

class ZDControllerSettings : public QObject
{
    Q_OBJECT

public:
    explicit ZDControllerSettings(QObject* parent);
    void AddQueue(ZDRequestResponseGetOrUpdateConfiguration* request);
    // Sees every configuration answer before the controller routes it (it does not keep it). The
    // queue's bookkeeping comes with the settings area; so far it has nothing to do.
    void HandleGetSetResponse(ZDRequestResponseGetOrUpdateConfiguration*) {}

signals:
    void SendRequest(ZDRequestResponse* request);
};
