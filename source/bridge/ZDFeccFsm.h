// ZDFeccFsm: the far-end camera-control hand-shake of one participant. Before the user steers a
// participant's camera the machine pins that participant, reads the conference layout, remembers
// it and narrows the layout to a manual participants limit of 0; when control ends it unpins the
// participant and puts the remembered layout back. A hand-shake that does not reach control
// within 60 s is rolled back (unpin, restore, answer with status 2).
//
// Seven states on a QStateMachine (Qt 6 keeps it in its own module, Qt6::StateMachine):
// FeccReceivedControlRequest (pin sent, timer running) -> FeccPinned (layout query) ->
// FeccKnowsPreviousLayout (layout remembered, limit 0 set) -> FeccControlling (answer 1) ->
// FeccReceivedClearRequest (unpin, restore, answer 1); a time-out or an abandoned hand-shake goes
// FeccBeginRollback (unpin, restore, answer 2) -> FeccIdle. FeccIdle and FeccReceivedClearRequest
// are final: the bridge replaces the machine with the next control request.
//
// The bridge (ZDZivraClientPlugIn) builds one machine per control request and keeps the newest
// through a shared pointer; everything runs on the bridge thread. The machine reaches the bridge
// through ZDFeccBridge only, and learns what the bridge saw through its four input signals
// (PinReported, LayoutRead, LayoutChanged, ClearRequested), which the bridge connects to its own. The machine keeps its own copy
// of the triggering request and answers the GUI with copies of it. The hand-over slot
// (SetLatestResponse, also reached through ZDLayoutHandOver::TakeLayout) owns what it is given:
// the bridge always hands the machine copies of its own, so an object in the slot is freed by the
// entry action that reads it, by the next hand-over or with the machine.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "source/bridge/ZDLayoutHandOver.h"

class QState;
class QStateMachine;
class ZDRequestResponse;
class ZDRequestResponseAttendeeFeccControl;
class ZDRequestResponseConferenceLayout;
class ZDRequestResponsePin;

// What the camera-control machine asks of the bridge besides the layout: the bridge implements it
// (a test may fake it). Bridge thread.
class ZDFeccBridge : public ZDLayoutAccess
{
public:
    // Sends the pin (flag 0) or unpin (flag 1) of the request's participant; the request stays
    // the caller's.
    virtual void HandleAttendeePinInternal(ZDRequestResponsePin* request) = 0;
    // Sends an answer to the GUI and takes it.
    virtual void SendResponseFromHelper(ZDRequestResponse* response) = 0;
};

// The hand-shake timer (single shot). The program's is a QTimer; a test installs timers on a
// clock it advances (ZDFeccFsm::SetTimerFactory), so the 60 s run in virtual time.
class ZDFeccTimer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void Start(int milliseconds) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;

signals:
    void timeout();
};

class ZDFeccFsm : public QObject, public ZDLayoutHandOver
{
    Q_OBJECT

public:
    enum State
    {
        NotStarted = -1,  // constructed, the first state not entered yet (or no machine)
        FeccIdle,
        FeccReceivedControlRequest,
        FeccPinned,
        FeccKnowsPreviousLayout,
        FeccControlling,
        FeccBeginRollback,
        FeccReceivedClearRequest
    };
    static constexpr int kHandShakeMs = 60000;

    // request: the GUI's control request (a ZDRequestResponseAttendeeFeccControl); its SCIP id and
    // control flag are copied, the object is neither kept nor freed. A null request (or one of
    // another kind) builds no state machine: such a machine is never in progress. The machine
    // starts when the bridge thread's event loop runs next.
    ZDFeccFsm(ZDFeccBridge* bridge, ZDRequestResponse* request);
    // Frees the previous layout, the control request, the timer, the states and the state
    // machine and whatever the hand-over slot holds; answers nobody.
    ~ZDFeccFsm() override;

    // True while the hand-shake runs: before the first state is entered, in
    // FeccReceivedControlRequest, FeccPinned, FeccKnowsPreviousLayout and FeccBeginRollback.
    bool IsInProgress() const override;
    // The bridge hands an object over (a pin notification copy, a filled layout query, a layout
    // change copy); the slot takes it and frees what it held. Null only frees.
    void SetLatestResponse(ZDRequestResponse* response);
    // The bridge's layout hand-over: the object goes to the slot (SetLatestResponse).
    void TakeLayout(ZDRequestResponseConferenceLayout* layout, bool changed) override;
    // Ends a hand-shake that has not reached control (the pad closed, or another participant's
    // camera asked for): unpin, restore what was remembered, answer with status 2, FeccIdle.
    // Nothing while the machine is not in progress.
    void Abandon();

    // The participant whose camera the machine prepares or holds, empty once it rests in
    // FeccIdle or FeccReceivedClearRequest (and for a machine of nobody).
    QString ControlledUri() const;
    State CurrentState() const;
    const ZDRequestResponse* LatestResponse() const { return latest; }
    // The layout remembered for the restore (null when none: not read yet, or the read failed).
    const ZDRequestResponseConferenceLayout* PreviousLayout() const { return previousLayout; }
    bool HandShakeTimerActive() const;

    // Where machines made afterwards take their hand-shake timer; an empty function restores
    // QTimer. Set before the bridge builds machines (tests only).
    using TimerFactory = std::function<ZDFeccTimer*(QObject* parent)>;
    static void SetTimerFactory(TimerFactory factory);

signals:
    // Inputs, emitted by the bridge's signals of the same meaning (on the bridge thread): a pin
    // result was handed over (SetLatestResponse; only the machine's own pin moves it on), the
    // layout query was answered, the layout was changed, the GUI or the conference ended control.
    void PinReported();
    void LayoutRead();
    void LayoutChanged();
    void ClearRequested();

    // End of the entry actions of FeccBeginRollback and FeccReceivedClearRequest.
    void FeccSentClear();
    // The hand-shake timer fired.
    void FeccTimeOut();
    // Abandon() of a hand-shake in progress.
    void FeccAbandoned();
    // The layout query failed: nothing to restore, so the layout is left as it is and control
    // follows at once.
    void FeccLayoutUnknown();

private slots:
    void OnEnteredFeccIdle();
    void OnEnteredFeccReceivedControlRequest();
    void OnEnteredFeccPinned();
    void OnEnteredFeccKnowsPreviousLayout();
    void OnEnteredFeccControlling();
    void OnEnteredFeccBeginRollback();
    void OnEnteredFeccReceivedClearRequest();
    void OnFeccTimerExpired();

private:
    class PinnedTransition;

    void InitializeFeccFsms();
    // Unpins, restores the remembered layout, answers with the status and emits FeccSentClear.
    void EndControl(int status, const char* completedLog);
    void SendAnswer(int status);
    void DropTimer();
    bool LatestIsOwnPin() const;
    bool InState(const QState* state) const;

    ZDRequestResponse* latest = nullptr;
    ZDFeccBridge* bridge;
    QStateMachine* machine = nullptr;
    QState* states[7] = {};
    ZDFeccTimer* timer = nullptr;
    ZDRequestResponseAttendeeFeccControl* control = nullptr;
    ZDRequestResponseConferenceLayout* previousLayout = nullptr;
    // Abandoned before the machine entered its first state: it then goes straight to FeccIdle.
    bool abandonedEarly = false;
};
