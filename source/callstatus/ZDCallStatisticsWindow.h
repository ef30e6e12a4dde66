// ZDCallStatisticsWindow: the "Conference Status" window (fixed 1092 x 570). While the user is in
// a conference it asks for the call's figures once a second (ZDRequestResponseGetCallStatistics
// operation 0) and shows them: bandwidth sent and received per medium, the local video's size,
// frame rates, key frames, repair requests, round trip and encoder layers, the echo coupling,
// the rate shaper's queues, the CPU on a dial (ZDCallStatisticsWindowCPUGuage) and one table row
// per remote participant. Every two seconds it pings the media server (its address asked with
// operation 1) on a worker thread (ZDPingWorker), so an unanswering server never holds the GUI.
// The two boxes cap the video send and receive rates (operations 3 and 2, one new request per
// change); the boxes follow the caps the figures report without sending anything. Showing
// starts the gathering (operation 4), hiding stops it (5); the first tick outside a conference
// closes the window. A request, once emitted, is no longer the window's: it keeps no pointer to
// it. Answers (operations 0, 1, 4 and 5) come back to OnResponse as the same objects and are
// freed there; what the bridge does not answer, the bridge frees. GUI thread only.
#pragma once

#include <QSharedPointer>

#include "source/widgets/ZDWindowWidget.h"

class QComboBox;
class QLabel;
class ZDCallStatisticsWindowCPUGuage;
class ZDCallStatisticsWindowPrivate;
class ZDRequestResponse;
class ZDRequestResponseGetCallStatistics;

class ZDCallStatisticsWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDCallStatisticsWindow(QWidget* parent, QObject* controller);
    ~ZDCallStatisticsWindow() override;

    // Operation 4 (true) or 5 (false).
    void EnableStatistics(bool enable);
    // Without an object: asks for the figures (operation 0); with one: shows them and frees it.
    void RefreshEndpointStatisitcs(ZDRequestResponseGetCallStatistics* statistics);
    // Without an object: asks for the media server's address (operation 1); with one: hands it
    // to the ping and frees it.
    void RefreshServerName(ZDRequestResponseGetCallStatistics* statistics);

    ZDCallStatisticsWindowCPUGuage* Gauge() const;
    bool HostReady() const;
    bool RefreshTimerActive() const;
    bool PingTimerActive() const;

signals:
    void SendRequest(ZDRequestResponse* requestResponse);

public slots:
    void TimeOut();
    void TimeOutPing();
    void OnResponse(ZDRequestResponse* response);
    void SetVideoSendMax(int index);
    void SetVideoRecvMax(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void BuildForm();
    // Stops both timers and closes the window when the user is no longer in a conference.
    bool StillInCall();
    void OnPingAnswered(double result);
    void SyncCap(QComboBox* box, const QVector<QPair<int, QString>>& choices, int reported);

    QWidget* form = nullptr;
    QSharedPointer<ZDCallStatisticsWindowPrivate> d;
};
