// The call area's incoming-call window. (The call-statistics window is
// source/callstatus/ZDCallStatisticsWindow.h.)
//
//
// ZDIncomingCallWindow: the small always-on-top window that announces a direct call or an
// invitation to a room. The controller makes it once, sets the caller and the kind and drives it
// with call states; Answer and Decline send the answer (1015 with 0 or 1) and close it; closing
// it by its frame while it rings declines once. While it rings the looping tone has been asked
// for (1059) and the display is woken every 1500 ms. A caller who gives up, or a call that times
// out, is recorded under "ZDMissedCalls/missedcalls" (newest first, ";" between entries) and the
// missed-calls window is asked for. The caller's name is shown as text, never as markup. The
// ring timer comes from ZDTimerSource, so tests run it in virtual time. GUI thread only.
#pragma once

#include <QDateTime>

#include "source/widgets/ZDWindowWidget.h"

class QLabel;
class QPushButton;
class ZDRequestResponse;
class ZDTimer;

class ZDIncomingCallWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDIncomingCallWindow(QWidget* parent, QObject* controller);
    ~ZDIncomingCallWindow() override;
    void SetIsDirect(bool value) { direct = value; }
    bool IsDirect() const { return direct; }
    void SetCallerName(const QString& name);
    QString GetCallerName() const { return callerName; }
    // 1 ringing, 2 answered at once (auto-answer), 3 the caller cancelled, 4 timed out, 5 the
    // incoming call ended, 6 accepted, 7 declined; any other value is only stored.
    void SetCallState(int state);
    int GetCallState() const { return callState; }
    // Adds "<dd MMM yyyy  h:mmAP>      <name>" in front of the stored list (a ";" in the name
    // becomes ","). The time is local.
    static void RecordMissedCall(const QString& callerName, const QDateTime& when);
    // The entry RecordMissedCall stores.
    static QString MissedCallEntry(const QString& callerName, const QDateTime& when);

    // For tests: the form, the ring timer and the wake-ups done.
    QLabel* TextLabel() const { return textLabel; }
    QPushButton* AcceptButton() const { return acceptButton; }
    QPushButton* DeclineButton() const { return declineButton; }
    QPushButton* DetailsButton() const { return detailsButton; }
    ZDTimer* RingTimer() const { return ringTimer; }
    int WakeCount() const { return wakeCount; }

public slots:
    void OnAccept();
    void OnDecline();
    void onDetails();
    void OnSoundTimerTimeout();

signals:
    void SendRequest(ZDRequestResponse* request);
    // The missed-calls window is to be shown (the controller's ShowMissedCallsWindow).
    void ShowMissedCalls();

protected:
    void closeEvent(QCloseEvent* event) override;
    void HandleLanguageChanged() override;

private:
    void SetupUi();
    void ShowCallerText();
    void StartCallSound();
    void StopRinging();
    void Answer(int answer, int nextState, bool closeWindow);
    void WakeDisplay();

    QWidget* clientArea = nullptr;
    QLabel* textLabel = nullptr;
    QPushButton* acceptButton = nullptr;
    QPushButton* declineButton = nullptr;
    QPushButton* detailsButton = nullptr;
    QWidget* logo = nullptr;
    ZDTimer* ringTimer = nullptr;
    bool direct = false;
    QString callerName;
    int callState = 0;
    int wakeCount = 0;
};
