/*
 * Runs one participant's camera-control hand-shake as a chain of entry actions: an action asks the
 * bridge for a step, and the signal reporting that step moves the machine to the next state.
 * Replies come in two parts, an object placed in the latest slot and then a signal, so the slot
 * must be filled before the signal is emitted. The constructor copies the request into control and
 * queues the start; a single timer spans the steps up to control. Rollback and normal end share
 * EndControl, which undoes the pin and the layout change.
 */
#include "source/bridge/ZDFeccFsm.h"

#include <QSignalTransition>
#include <QState>
#include <QStateMachine>
#include <QTimer>
#include <memory>

#include "source/messages/ZDRequestResponseInCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/shell/ZDLog.h"

namespace {

class ZDFeccQtTimer : public ZDFeccTimer
{
public:
    explicit ZDFeccQtTimer(QObject* parent) : ZDFeccTimer(parent)
    {
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, &ZDFeccTimer::timeout);
    }
    void Start(int milliseconds) override { timer.start(milliseconds); }
    void Stop() override { timer.stop(); }
    bool IsActive() const override { return timer.isActive(); }

private:
    QTimer timer;
};

// One factory shared by all machines. It starts empty, which makes
// OnEnteredFeccReceivedControlRequest fall back to the QTimer version.
ZDFeccFsm::TimerFactory& Factory()
{
    static ZDFeccFsm::TimerFactory factory;
    return factory;
}

QString Address(const void* object)
{
    return QString::number(quintptr(object), 16);
}

void Debug(const QString& text)
{
    ZD_LOG(ZD_LOG_DEBUG, text);
}

}  // namespace

// The pin notification moves the machine on only when it is the pin of its own participant: the
// result of another machine's unpin, or of a pin the user made in the list, arrives through the
// same signal.
class ZDFeccFsm::PinnedTransition : public QSignalTransition
{
public:
    explicit PinnedTransition(ZDFeccFsm* fsm) : QSignalTransition(fsm, &ZDFeccFsm::PinReported), fsm(fsm)
    {
    }

protected:
    // The base test matches the signal, then the slot is read. A pin with flag 0 for this
    // machine's URI passes; an unpin (flag 1) or a pin for another URI leaves the machine waiting
    // with its timer running.
    bool eventTest(QEvent* event) override { return QSignalTransition::eventTest(event) && fsm->LatestIsOwnPin(); }

private:
    ZDFeccFsm* fsm;
};

void ZDFeccFsm::SetTimerFactory(TimerFactory factory)
{
    Factory() = std::move(factory);
}

// A rejected request leaves control and machine null. The public queries and Abandon check for
// that, so such an object can still be asked and destroyed.
ZDFeccFsm::ZDFeccFsm(ZDFeccBridge* bridgeObject, ZDRequestResponse* request)
    : QObject(nullptr), bridge(bridgeObject)
{
    Debug(QStringLiteral(" constructor ZDFeccFsm"));
    auto* triggering = dynamic_cast<ZDRequestResponseAttendeeData*>(request);
    if (!triggering || triggering->GetType() != ZD_REQUEST_TYPE_ATTENDEE_FECC_CONTROL || !bridge)
        return;
    control = new ZDRequestResponseAttendeeFeccControl(1);
    control->flag = triggering->flag;
    control->attendeeUri = triggering->attendeeUri;
    InitializeFeccFsms();
}

ZDFeccFsm::~ZDFeccFsm()
{
    delete timer;
    delete previousLayout;
    delete control;
    // The machine is the parent of the seven states and their transitions.
    delete machine;
    delete latest;
}

void ZDFeccFsm::InitializeFeccFsms()
{
    Debug(QStringLiteral(" InitializeFeccFsms"));
    machine = new QStateMachine(nullptr);
    for (QState*& state : states)
        state = new QState(nullptr);
    QState* idle = states[FeccIdle];
    QState* requested = states[FeccReceivedControlRequest];
    QState* pinned = states[FeccPinned];
    QState* knows = states[FeccKnowsPreviousLayout];
    QState* controlling = states[FeccControlling];
    QState* rollback = states[FeccBeginRollback];
    QState* cleared = states[FeccReceivedClearRequest];

    auto* pinResult = new PinnedTransition(this);
    pinResult->setTargetState(pinned);
    requested->addTransition(pinResult);
    requested->addTransition(this, &ZDFeccFsm::FeccTimeOut, rollback);
    requested->addTransition(this, &ZDFeccFsm::FeccAbandoned, rollback);
    // Abandoned before the start: nothing was pinned, straight to rest.
    requested->addTransition(this, &ZDFeccFsm::FeccSentClear, idle);
    pinned->addTransition(this, &ZDFeccFsm::LayoutRead, knows);
    pinned->addTransition(this, &ZDFeccFsm::FeccTimeOut, rollback);
    pinned->addTransition(this, &ZDFeccFsm::FeccAbandoned, rollback);
    knows->addTransition(this, &ZDFeccFsm::LayoutChanged, controlling);
    knows->addTransition(this, &ZDFeccFsm::FeccLayoutUnknown, controlling);
    knows->addTransition(this, &ZDFeccFsm::FeccTimeOut, rollback);
    knows->addTransition(this, &ZDFeccFsm::FeccAbandoned, rollback);
    // The only way out of control. FeccTimeOut and FeccAbandoned have no transition here, so
    // steering ends through ClearRequested alone.
    controlling->addTransition(this, &ZDFeccFsm::ClearRequested, cleared);
    rollback->addTransition(this, &ZDFeccFsm::FeccSentClear, idle);

    // Adding a state makes the machine its parent, which the destructor relies on; setInitialState
    // also accepts only a state that is already a child.
    for (QState* state : states)
        machine->addState(state);
    machine->setInitialState(requested);

    connect(idle, &QState::entered, this, &ZDFeccFsm::OnEnteredFeccIdle);
    connect(requested, &QState::entered, this, &ZDFeccFsm::OnEnteredFeccReceivedControlRequest);
    connect(pinned, &QState::entered, this, &ZDFeccFsm::OnEnteredFeccPinned);
    connect(knows, &QState::entered, this, &ZDFeccFsm::OnEnteredFeccKnowsPreviousLayout);
    connect(controlling, &QState::entered, this, &ZDFeccFsm::OnEnteredFeccControlling);
    connect(rollback, &QState::entered, this, &ZDFeccFsm::OnEnteredFeccBeginRollback);
    connect(cleared, &QState::entered, this, &ZDFeccFsm::OnEnteredFeccReceivedClearRequest);

    delete previousLayout;
    previousLayout = nullptr;
    DropTimer();
    Debug(QStringLiteral(" fsm started"));
    // start() only queues the start, so no entry action runs inside the constructor and the bridge
    // has time to connect its signals to the new object.
    machine->start();
}

bool ZDFeccFsm::InState(const QState* state) const
{
    return machine && machine->configuration().contains(const_cast<QState*>(state));
}

// Decided by exclusion: before the first state is entered the configuration is empty, no test
// matches, and the result is true.
bool ZDFeccFsm::IsInProgress() const
{
    if (!machine || abandonedEarly)
        return false;
    return !InState(states[FeccIdle]) && !InState(states[FeccControlling]) && !InState(states[FeccReceivedClearRequest]);
}

// The array index is the enum value, for example states[4] gives FeccControlling. Reordering State
// changes the result unless all uses stay in step.
ZDFeccFsm::State ZDFeccFsm::CurrentState() const
{
    for (int i = 0; machine && i < 7; ++i)
        if (InState(states[i]))
            return State(i);
    return NotStarted;
}

QString ZDFeccFsm::ControlledUri() const
{
    if (!control || abandonedEarly || InState(states[FeccIdle]) || InState(states[FeccReceivedClearRequest]))
        return QString();
    return control->attendeeUri;
}

bool ZDFeccFsm::HandShakeTimerActive() const
{
    return timer && timer->IsActive();
}

void ZDFeccFsm::SetLatestResponse(ZDRequestResponse* response)
{
    // Handing over the object already held must not free it, or the slot would point at deleted
    // memory.
    if (response == latest)
        return;
    delete latest;
    latest = response;
}

// The changed flag is not needed: the signal that follows, LayoutRead or LayoutChanged, tells the
// machine which step the object belongs to.
void ZDFeccFsm::TakeLayout(ZDRequestResponseConferenceLayout* layout, bool)
{
    SetLatestResponse(layout);
}

bool ZDFeccFsm::LatestIsOwnPin() const
{
    const auto* pin = dynamic_cast<const ZDRequestResponsePin*>(latest);
    return pin && control && pin->flag == 0 && pin->attendeeUri == control->attendeeUri;
}

void ZDFeccFsm::Abandon()
{
    if (!IsInProgress())
        return;
    if (!machine->isRunning()) {
        // The start is still on its way: the first state will find this and rest at once.
        abandonedEarly = true;
        Debug(QStringLiteral("Camera control abandoned before its hand-shake started"));
        SendAnswer(2);
        return;
    }
    Debug(QStringLiteral("Camera control abandoned during its hand-shake"));
    // In FeccBeginRollback this signal matches no transition, so abandoning during a rollback
    // sends no second answer.
    emit FeccAbandoned();
}

void ZDFeccFsm::DropTimer()
{
    if (timer) {
        timer->Stop();
        delete timer;
        timer = nullptr;
    }
}

void ZDFeccFsm::SendAnswer(int status)
{
    control->SetStatus(status);
    // The bridge takes what it is sent, so it gets a fresh object and control stays here for later
    // answers. The cast picks the constructor taking attendee data instead of the copy
    // constructor.
    auto* answer = new ZDRequestResponseAttendeeFeccControl(static_cast<const ZDRequestResponseAttendeeData&>(*control));
    answer->SetStatus(status);
    bridge->SendResponseFromHelper(answer);
}

void ZDFeccFsm::OnEnteredFeccIdle() {}

void ZDFeccFsm::OnEnteredFeccReceivedControlRequest()
{
    Debug(QStringLiteral(" OnEnteredFeccReceivedControlRequest"));
    // Abandon() has already answered with status 2 and nothing was pinned, so only the move to
    // FeccIdle is left.
    if (abandonedEarly) {
        emit FeccSentClear();
        return;
    }
    std::unique_ptr<ZDRequestResponsePin> pin(new ZDRequestResponsePin(0));
    pin->attendeeUri = control->attendeeUri;
    delete previousLayout;
    previousLayout = nullptr;
    bridge->HandleAttendeePinInternal(pin.get());
    DropTimer();
    timer = Factory() ? Factory()(this) : new ZDFeccQtTimer(this);
    connect(timer, &ZDFeccTimer::timeout, this, &ZDFeccFsm::OnFeccTimerExpired);
    // Started once and not restarted by later states: if the pin result takes 50 s, 10 s remain
    // for reading and changing the layout.
    timer->Start(kHandShakeMs);
    Debug(QStringLiteral(" completed OnEnteredFeccReceivedControlRequest! (%1)").arg(Address(pin.get())));
}

void ZDFeccFsm::OnEnteredFeccPinned()
{
    Debug(QStringLiteral(" OnEnteredFeccPinned"));
    SetLatestResponse(nullptr);
    // The bridge fills the query, hands a copy over and emits LayoutRead within this call; it frees
    // the query itself.
    bridge->GetConferenceLayout(new ZDRequestResponseConferenceLayout(4));
}

void ZDFeccFsm::OnEnteredFeccKnowsPreviousLayout()
{
    Debug(QStringLiteral(" OnEnteredFeccKnowsPreviousLayout"));
    delete previousLayout;
    previousLayout = nullptr;
    const auto* filled = dynamic_cast<const ZDRequestResponseConferenceLayout*>(latest);
    // Value and flag are copied out before the slot is cleared below, since clearing it frees
    // filled. A missing object, one of another type or a status other than 1 leaves previousLayout
    // null.
    if (filled && filled->GetStatus() == 1) {
        previousLayout = new ZDRequestResponseConferenceLayout(4);
        previousLayout->value = filled->value;
        previousLayout->flag = filled->flag;
    }
    SetLatestResponse(nullptr);
    if (!previousLayout) {
        // Nothing could be put back afterwards, so nothing is changed.
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Camera control: the conference layout is unknown and stays as it is"));
        emit FeccLayoutUnknown();
        return;
    }
    ZDRequestResponseConferenceLayout change(2);
    change.value = 0;
    bridge->SetConferenceLayout(&change);
}

void ZDFeccFsm::OnEnteredFeccControlling()
{
    // The address is taken for the log before the object is freed; it is 0 when control follows an
    // unknown layout.
    const QString freed = Address(latest);
    SetLatestResponse(nullptr);
    // Without this the 60 s timer would keep running while the user steers.
    DropTimer();
    control->SetStatus(1);
    Debug(QStringLiteral(" completed OnEnteredFeccControlling! (%1) and (%2)").arg(freed, Address(control)));
    SendAnswer(1);
}

// Expects control to be set, which holds for any object that has a machine. The pin request is
// freed here after the bridge has used it.
void ZDFeccFsm::EndControl(int status, const char* completedLog)
{
    DropTimer();
    std::unique_ptr<ZDRequestResponsePin> pin(new ZDRequestResponsePin(1));
    pin->attendeeUri = control->attendeeUri;
    bridge->HandleAttendeePinInternal(pin.get());
    // Null when the hand-shake ended before the layout was remembered, for example on a time-out
    // while waiting for the pin; then only the unpin is sent. The object stays owned by this
    // machine.
    if (previousLayout)
        bridge->SetConferenceLayout(previousLayout);
    SendAnswer(status);
    // Moves FeccBeginRollback on to FeccIdle. FeccReceivedClearRequest has no transition for it,
    // so the machine rests there after a normal end.
    emit FeccSentClear();
    Debug(QLatin1String(completedLog).arg(Address(pin.get())));
}

void ZDFeccFsm::OnEnteredFeccBeginRollback()
{
    Debug(QStringLiteral("OnEnteredFeccBeginRollback"));
    EndControl(2, " completed OnEnteredFeccBeginRollback! (%1)");
}

void ZDFeccFsm::OnEnteredFeccReceivedClearRequest()
{
    Debug(QStringLiteral("OnEnteredFeccReceivedClearRequest"));
    EndControl(1, " completed OnEnteredFeccReceivedClearRequest! (%1)");
}

void ZDFeccFsm::OnFeccTimerExpired()
{
    emit FeccTimeOut();
}
