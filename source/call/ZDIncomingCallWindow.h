// The call area's incoming-call window, least form: the controller makes, fills and shows it;
// its buttons and tones come with the call area. (The call-statistics window is
// source/callstatus/ZDCallStatisticsWindow.h.)
#pragma once

#include "source/widgets/ZDWindowWidget.h"

class ZDRequestResponse;

class ZDIncomingCallWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDIncomingCallWindow(QWidget* parent, QObject* controller);
    void SetIsDirect(bool value) { direct = value; }
    bool IsDirect() const { return direct; }
    void SetCallerName(const QString& name);
    QString GetCallerName() const { return callerName; }
    // 1 ringing (shown), 2 answered automatically, 3 and 4 the end reasons, 5 ringing ended.
    void SetCallState(int state);
    int GetCallState() const { return callState; }

signals:
    void SendRequest(ZDRequestResponse* request);

private:
    bool direct = false;
    QString callerName;
    int callState = 0;
};
