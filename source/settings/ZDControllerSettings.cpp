#include "source/settings/ZDControllerSettings.h"

#include "source/bridge/ZDRequestResponseConfiguration.h"

ZDControllerSettings::ZDControllerSettings(QObject* parent) : QObject(parent) {}

void ZDControllerSettings::AddQueue(ZDRequestResponseGetOrUpdateConfiguration* request)
{
    if (!request)
        return;
    request->fromSettingsController = true;
    emit SendRequest(request);
}
