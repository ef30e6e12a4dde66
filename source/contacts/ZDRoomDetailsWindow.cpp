#include "source/contacts/ZDRoomDetailsWindow.h"

#include <QCoreApplication>
#include <QLabel>

#include "source/bridge/ZDRequestResponse.h"
#include "source/customization/ZDCustomizationManager.h"

ZDRoomDetailsWindow::ZDRoomDetailsWindow(QWidget* parent, QObject* controller) : ZDControlledWindowWidget(parent, controller)
{
    SetUpLeastForm(this, "ZDRoomDetailsWindow", *ZDCustomizationManager::GetProductName(), QString());
}

void ZDRoomDetailsWindow::SetContact(const ZDContact* value)
{
    contact = value ? *value : ZDContact();
    if (auto* label = findChild<QLabel*>(QStringLiteral("leastFormText")))
        label->setText(contact.GetDisplayName());
}

void ZDRoomDetailsWindow::OnResponse(ZDRequestResponse* response)
{
    ZDReleaseUnusedResponse(QStringLiteral("room-details window"), response);
}

void ZDRoomDetailsWindow::OnRefreshContact(ZDContact* value)
{
    if (value && value->entityID == contact.entityID)
        SetContact(value);
}

ZDMissedCalls::ZDMissedCalls(QWidget* parent, QObject* controller) : ZDControlledWindowWidget(parent, controller)
{
    SetUpLeastForm(this, "ZDMissedCalls", *ZDCustomizationManager::GetProductName(),
                   QCoreApplication::translate("QTZD", "Missed calls"));
}
