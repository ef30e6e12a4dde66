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

signals:
    void SendRequest(ZDRequestResponse* request);
};
