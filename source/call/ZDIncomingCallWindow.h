// The call area's incoming-call and call-statistics windows, least forms: the controller makes,
// fills and shows them; their buttons, tones and figures come with the call area and the in-call
// panels.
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

class ZDCallStatisticsWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDCallStatisticsWindow(QWidget* parent, QObject* controller);

public slots:
    void OnResponse(ZDRequestResponse* response);

signals:
    void SendRequest(ZDRequestResponse* request);
};
