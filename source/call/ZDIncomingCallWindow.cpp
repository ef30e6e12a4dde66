#include "source/call/ZDIncomingCallWindow.h"

#include <QCoreApplication>
#include <QLabel>

#include "source/bridge/ZDRequestResponse.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDLog.h"

ZDIncomingCallWindow::ZDIncomingCallWindow(QWidget* parent, QObject* controller) : ZDControlledWindowWidget(parent, controller)
{
    SetUpLeastForm(this, "ZDIncomingCallWindow", *ZDCustomizationManager::GetProductName(), QString());
}

void ZDIncomingCallWindow::SetCallerName(const QString& name)
{
    callerName = name;
    if (auto* label = findChild<QLabel*>(QStringLiteral("leastFormText")))
        label->setText(name);
}

void ZDIncomingCallWindow::SetCallState(int state)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Incoming call window state %1").arg(state));
    callState = state;
}
