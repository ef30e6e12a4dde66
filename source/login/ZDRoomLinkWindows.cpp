#include "source/login/ZDRoomLinkWindows.h"

#include <QCoreApplication>
#include <QLabel>

#include "source/bridge/ZDContact.h"
#include "source/bridge/ZDRequestResponseCall.h"
#include "source/bridge/ZDRequestResponseSignIn.h"
#include "source/customization/ZDCustomizationManager.h"

namespace {

void SetText(QWidget* window, const QString& text)
{
    if (auto* label = window->findChild<QLabel*>(QStringLiteral("leastFormText")))
        label->setText(text);
}

QString Tr(const char* key)
{
    return QCoreApplication::translate("QTZD", key);
}

}  // namespace

ZDRoomLinkAsGuest::ZDRoomLinkAsGuest(QWidget* parent, QObject* controller) : ZDControlledWindowWidget(parent, controller)
{
    SetUpLeastForm(this, "ZDRoomLinkAsGuest", *ZDCustomizationManager::GetProductName(), QString());
}

void ZDRoomLinkAsGuest::SetUp(const QString& link, const QString& secondText, const QString&, const QString& user, bool)
{
    linkText = link;
    userName = user;
    SetText(this, secondText.isEmpty() ? link : link + QLatin1Char('\n') + secondText);
}

ZDRoomLinkPin::ZDRoomLinkPin(QWidget* parent, QObject* controller) : ZDControlledWindowWidget(parent, controller)
{
    SetUpLeastForm(this, "ZDRoomLinkPin", *ZDCustomizationManager::GetProductName(), QString());
}

void ZDRoomLinkPin::SetUp(const QString& link, const QString&, const QString& user, bool isGuest, QWidget* linkWindow)
{
    userName = user;
    guest = isGuest;
    roomLinkWindow = linkWindow;
    SetText(this, Tr(firstPrompt ? "APP_STRINGS_ZUR_ROOM_LINK_PROMPT_ROOM_PIN" : "APP_STRINGS_ZUR_ROOM_LINK_PROMPT_ROOM_PIN_AGAIN") +
                      QLatin1Char('\n') + link);
    if (firstPrompt && roomLinkWindow)
        move(roomLinkWindow->pos());
    firstPrompt = false;
}

ZDContactPinEntryWindow::ZDContactPinEntryWindow(QWidget* parent, QObject* controller)
    : ZDControlledWindowWidget(parent, controller)
{
    SetUpLeastForm(this, "ZDContactPinEntryWindow", *ZDCustomizationManager::GetProductName(), QString());
}

ZDContactPinEntryWindow::~ZDContactPinEntryWindow()
{
    delete request;
}

void ZDContactPinEntryWindow::SetRequest(ZDRequestResponseCallJoinInvite* value)
{
    if (value == request)
        return;
    delete request;
    request = value;
    const ZDContact* room = request ? request->GetContact(0) : nullptr;
    SetText(this, room ? QStringLiteral("The room %1 is protected by a PIN.").arg(room->GetDisplayName())
                       : QStringLiteral("The room is protected by a PIN."));
}

void ZDContactPinEntryWindow::ClearErrors() {}
