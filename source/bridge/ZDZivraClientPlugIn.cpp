/*
 * Runs the client library behind the desktop's windows on a thread whose object lives on that same
 * thread. The constructor wires the parts, then StartBridge starts the thread and after it the
 * library. Library events enter at ZivraClientOutCallback, which copies the record and queues it
 * to OnOutEvent or OnPrivateOutEvent, where it is routed and freed. Request handlers pass work to
 * the contacts, calls, rooms, room-link, lecture, sharing and update parts, which reach back
 * through the lambdas given to them. Follow-up actions go through SwitchToUi and run at once or
 * after a delay; once a quit sets shutdownState, delayed ones are dropped. The destructor stops
 * the library before it drains and joins the thread.
 */
#include "source/bridge/ZDZivraClientPlugIn.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "source/bridge/ZDLectureModeState.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/messages/ZDBridgeRecords.h"
#include "source/os/ZDDataFolder.h"
#include "source/shell/ZDGUIException.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDProgramArguments.h"
#include "source/shell/ZDThreadSanitizer.h"


namespace
{
// The loader's question for a plug-in that is not safely installed: the translated text with
// the module's path for its "%s", Yes or No (No by default). Asked on the GUI thread only; a
// load from elsewhere is refused.
bool ApproveUnsignedPlugIn(void*, const char* question, const char* path)
{
    // A message box may be made on the GUI thread only, so with no application object, or on
    // another thread, the plug-in is refused without a question.
    if (!qApp || QThread::currentThread() != qApp->thread())
        return false;
    // The two texts use different encodings: StartBridge passes the folder in the local 8-bit
    // encoding and the question in UTF-8. Null becomes an empty string.
    const QString file = QString::fromLocal8Bit(path ? path : "");
    QString text = QString::fromUtf8(question ? question : "");
    // Tested before the replace below, which removes the marker and with it the evidence that it
    // was there.
    const bool named = text.contains(QStringLiteral("%s"));
    text.replace(QStringLiteral("%s"), file);
    const QSharedPointer<QString> product = ZDCustomizationManager::GetProductName();
    QMessageBox box(QMessageBox::Question, product ? *product : QString(), text, QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    // Escape and closing the box count as No, so nothing but an explicit Yes lets the plug-in
    // load.
    box.setEscapeButton(QMessageBox::No);
    // A translation without the place for the file still says which file it is.
    if (!named)
        box.setInformativeText(file);
    const int answer = box.exec();
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Unsigned plug-in %1 %2")
                            .arg(file, answer == QMessageBox::Yes ? QStringLiteral("approved") : QStringLiteral("refused")));
    return answer == QMessageBox::Yes;
}
} // namespace

namespace {

// The bridge that receives library events, or null. The library's threads read it while another
// thread sets or clears it, hence atomic; clearing it makes the callback drop whatever arrives
// next.
std::atomic<ZDZivraClientPlugIn*> g_bridge{nullptr};
// Whether a test observes OUT events: without one the OUT path takes no lock for it.
std::atomic<bool> g_observing{false};
// One flag for the process, not per bridge: a second bridge object does not send the auto-clean
// request again, and neither is a failed attempt repeated.
std::once_flag g_autoClean;

// A function-local static is built on first use, and the language makes that first use
// thread-safe, so no start-up order between files matters.
std::mutex& ObserverLock()
{
    static std::mutex lock;
    return lock;
}

// Read or replaced only with ObserverLock held; g_observing is just the cheap hint that taking the
// lock is worthwhile.
ZDZivraClientPlugIn::OutObserver& Observer()
{
    static ZDZivraClientPlugIn::OutObserver observer;
    return observer;
}

constexpr char kLogLevels[] =
    "FATAL ERROR WARNING INFO@AppGui INFO@AppEmcpClient INFO@KemApp INFO@App INFO@AppGuiUser INFO@AppWebProxy";

}  // namespace

// Returns the one table by reference, so a caller can change the waits. The pending expiry and
// lecture delay are read in the constructor and the shutdown, download and call-attempt ones when
// the thread starts, so changes to these must come earlier; the others are read at each use. No
// lock guards the table.
ZDBridgeDelays& ZDGetBridgeDelays()
{
    static ZDBridgeDelays delays;
    return delays;
}

// The numbers fill the places in order, giving TAG_ZD_3_6_16_0002. The last part is a string
// because a number would lose its leading zeros.
QString ZDGetBuildTag()
{
    return QStringLiteral("TAG_ZD_%1_%2_%3_%4").arg(3).arg(6).arg(16).arg(QStringLiteral("0002"));
}

// An unset, negative or non-numeric variable fails the parse and gives 63457. So does 70000, which
// parses but is above the largest port; 0 passes the test and is returned as 0.
uint32_t ZDHelperPort()
{
    bool ok = false;
    const uint port = qEnvironmentVariable("ZIVRA_HELPER_PORT").toUInt(&ok);
    return ok && port <= 65535 ? port : 63457;
}


// An empty observer switches observing off. The flag is taken from the argument before the move
// empties it. Observers are called with this same non-recursive lock held, so an observer must not
// call this method.
void ZDZivraClientPlugIn::SetOutObserver(OutObserver observer)
{
    std::lock_guard<std::mutex> guard(ObserverLock());
    g_observing.store(bool(observer));
    Observer() = std::move(observer);
}

// Builds the parts in the caller's thread, before the bridge thread exists. With StartNow it also
// starts the library, and an exception from there leaves the constructor, in which case the
// destructor does not run.
ZDZivraClientPlugIn::ZDZivraClientPlugIn(StartMode mode)
{
    // The OUT connections and their meta types exist before the library can report anything, so
    // LOGIC_STARTED and early sign-in events reported from inside the start are not lost.
    qRegisterMetaType<ZivraClientOutEvent>("ZivraClientOutEvent");
    qRegisterMetaType<ZivraClientPrivateOutEvent>("ZivraClientPrivateOutEvent");
    qRegisterMetaType<ZivraVoidPtr>("ZivraVoidPtr");
    qRegisterMetaType<ZivraUint>("ZivraUint");
    // Queued explicitly, not left to Qt's automatic choice: an event reported on the bridge thread
    // itself, from inside a library call, would otherwise be handled in the middle of that call.
    connect(this, &ZDZivraClientPlugIn::OutEvent, this, &ZDZivraClientPlugIn::OnOutEvent, Qt::QueuedConnection);
    connect(this, &ZDZivraClientPlugIn::PrivateOutEvent, this, &ZDZivraClientPlugIn::OnPrivateOutEvent,
            Qt::QueuedConnection);
#if defined(__SANITIZE_THREAD__)
    // The objects handed to the GUI thread are made here; the first (direct) connection marks
    // the hand-off before the queued ones post it (the controller acquires them).
    connect(this, &ZDZCPBase::SendPlugInResponse, this, [](ZDRequestResponse* response) { ZD_TSAN_RELEASE(response); },
            Qt::DirectConnection);
    connect(this, &ZDZCPBase::SendPlugInRequest, this, [](ZDRequestResponse* request) { ZD_TSAN_RELEASE(request); },
            Qt::DirectConnection);
#endif
    // Made before the parts because rooms is given this same list below; the expiry is fixed at
    // this point.
    pendingRequests = QSharedPointer<ZDPendingRequestList>::create(ZDGetBridgeDelays().pendingExpiryMs);
    pendingResponses = QSharedPointer<ZDPendingResponseQueue>::create();
    // Gets the same static callback as the library, so what it reports through it takes the same
    // copy-and-queue path as a library event.
    tmpRequestHandler = QSharedPointer<ZDTmpRequestHandler>::create(&ZDZivraClientPlugIn::ZivraClientOutCallback,
                                                                     ZDGetBridgeDelays().lectureCommandMs);
    // The lambdas fill the Bridge structure by position, so their order here must follow its
    // fields; two with the same signature could be swapped without an error from the compiler.
    softwareUpdate = std::make_unique<ZDSoftwareUpdate>(ZDSoftwareUpdate::Bridge{
        [this](const void* record, uint32_t size) { return SendSoap(record, size); },
        [this](ZDRequestResponse* answer) { SendResponse(answer); }});
    // Some lambdas use parts that are created further down, here calls. They look the pointer up
    // when called, so a part must not call back from its own constructor.
    lecture = std::make_unique<ZDBridgeLecture>(
        ZDBridgeLecture::Bridge{[this](ZDRequestResponse* answer) { SendResponse(answer); },
                                [this](ZDPendingRequestsDefs::RequestType_ action) { SwitchToUi(action, nullptr, 0); },
                                [this] { HandleGetAttendeesListRequest(new ZDRequestResponseGetAttendeesList); },
                                [this] { emit FrontendRequestedClearFecc(); },
                                [this] { return *GetScipId(); },
                                [this](bool active) { calls->SetLectureModeActive(active); },
                                [this](const QSharedPointer<ZDLectureModeState>& machine) {
                                    SetLayoutMachines(feccFsm, machine);
                                }},
        this);
    sharing = std::make_unique<ZDSharing>(ZDSharing::Bridge{
        [this](ZDRequestResponse* notification) { EmitResponse(notification); },
        [this](ZDRequestResponse* answer) { SendResponse(answer); },
        [this](ZDPendingRequestsDefs::RequestType_ action) { SwitchToUi(action, nullptr, 0); },
        [this] { return lecture->Listening(); }});
    contacts = std::make_unique<ZDBridgeContacts>(
        ZDBridgeContacts::Bridge{[this](ZDRequestResponse* answer) { SendResponse(answer); },
                                 [this](ZDRequestResponse* notification) { EmitResponse(notification); },
                                 [this](const void* record, uint32_t size) { return SendSoap(record, size); },
                                 [this](QString* entityId) { LookUpOwnEntity(entityId, nullptr); },
                                 [this](const QString& entityId) { emit RetainLoggedEntityID(entityId); },
                                 [] { return ZDGetBridgeDelays().firstContactsMs; }},
        this);
    // Refers to roomLinks and rooms, which are still null here, through lambdas; roomLinks in turn
    // takes calls by reference. That is why calls has to be made before roomLinks and not the
    // other way round.
    calls = std::make_unique<ZDBridgeCalls>(ZDBridgeCalls::Bridge{
        [this](ZDRequestResponse* answer) { SendResponse(answer); },
        [this](ZDRequestResponse* notification) { EmitResponse(notification); },
        [this](ZDRequestResponse* request) { emit SendPlugInRequest(request); },
        [this](ZDPendingRequestsDefs::RequestType_ action) { SwitchToUi(action, nullptr, 0); },
        [this](const void* record, uint32_t size) { return SendSoap(record, size); },
        [this](int32_t request, void* data, uint32_t size) { return SendPrivateRequest(request, data, size); },
        [this](QString* entityId, QString* displayName) { return LookUpOwnEntity(entityId, displayName); },
        [this] { roomLinks->ReleaseHeldLinks(); },
        [this] { rooms->HandleGetRoomLock(); },
        [this] { GenerateAutoLoginAnswer(); },
        [this] { return pendingResponses->ContainsType(ZDPendingRequestsDefs::DoStartCallAttemptTimer); },
        [this](const QString& name, bool canControlMeeting) { emit ConferenceActive(name, canControlMeeting); },
        [this](const QString& name) { emit ConferenceActiveAfterRetry(name); },
        [this](bool hungUpByOtherParty) { emit ConferenceEnded(hungUpByOtherParty); },
        [this](int actionState) { emit UpdateLockRoomButton(actionState); }});
    // The portal's moderator support is read at each call, not captured, because it can change
    // after this point with the portal in use.
    rooms = std::make_unique<ZDBridgeRooms>(
        ZDBridgeRooms::Bridge{[this](ZDRequestResponse* answer) { SendResponse(answer); },
                              [this](ZDRequestResponse* notification) { EmitResponse(notification); },
                              [this](const void* record, uint32_t size) { return SendSoap(record, size); },
                              [this] { return calls->ConferenceEntityId(); },
                              [this] { return calls->ConferenceName(); },
                              [this] { return PortalSupportsHtml5Moderator.load(); }},
        pendingRequests);
    roomLinks = std::make_unique<ZDBridgeRoomLinks>(
        ZDBridgeRoomLinks::Bridge{[this](ZDRequestResponse* answer) { SendResponse(answer); },
                                  [this](const void* record, uint32_t size) { return SendSoap(record, size); },
                                  [this](ZDPendingRequestsDefs::RequestType_ action) { SwitchToUi(action, nullptr, 0); },
                                  [this](const QString& portal) { ApplyStoredGuestFeatures(portal); },
                                  [this] { DropSignInForGuestJoin(); },
                                  [this] {
                                      // The user's own entity as the library knows it now (a link
                                      // joined right after the sign-in comes before the contacts'
                                      // first search has kept it).
                                      QString own = contacts->OwnEntityId();
                                      if (own.isEmpty())
                                          LookUpOwnEntity(&own, nullptr);
                                      return own;
                                  }},
        *calls);

    // Set before the start, since Qt names the system thread after the object name at that moment.
    setObjectName(QStringLiteral("ZD-ZC Plug-In"));
    if (mode == StartNow)
        StartBridge();
}

// Starts the thread first and the library second, so that events reported during the library's
// start already have a queue to wait in. Returns normally when the library runs; otherwise it
// undoes its steps and throws. A second call on a running bridge does nothing.
void ZDZivraClientPlugIn::StartBridge()
{
    if (isRunning() || g_bridge.load() == this)
        return;
    // Queued slots run on the thread an object belongs to. Without this move they would run on the
    // creator's thread and not in run(). Qt allows the move only from the object's current thread,
    // so this must be called where the bridge was made.
    moveToThread(this);
    start(QThread::InheritPriority);
    // Stored before StartLibrary: the callback drops events while this is null, and the library
    // reports its first ones from inside the start.
    g_bridge.store(this);

    bool started = false;
    try {
        started = StartLibrary();
    } catch (...) {
        // A thread may not outlive its object.
        g_bridge.store(nullptr);
        // Done here because an exception that leaves the constructor skips the destructor, and the
        // thread would go on using a destroyed object.
        QuitAndJoin();
        throw;
    }
    if (!started) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("FAILED to initialize ZivraClient"));
        const QString title = QStringLiteral("Unable to start ZivraDesktop, most likely because it's already running.");
        const QString text = QStringLiteral("If this is not the case, please contact your software vendor.");
        // Written while the library's log is still open: the program ends on this.
        ZD_LOG(ZD_LOG_FATAL, title + QLatin1Char(' ') + text);
        // Undoes StartLibrary by hand: libraryStarted is still false, so the destructor would skip
        // these calls. The pointer is cleared before the join so that no new event is queued while
        // the thread drains.
        ZivraClientPlugInHooksDestroy();
        ZivraClientUninitialize();
        g_bridge.store(nullptr);
        QuitAndJoin();
        throw ZDGUIException(2, 3, title, text);
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Successfully initialized ZivraClient"));
    // From here on the destructor is the one to stop the library and destroy the hooks.
    libraryStarted = true;

    // The path comes without a trailing slash, so one is added: /opt/app becomes /opt/app/.
    const QByteArray programFolder = (QCoreApplication::applicationDirPath() + QLatin1Char('/')).toLocal8Bit();
    const QByteArray question = ZDCustomizationManager::TranslateString("APP_STRINGS_UNSIGNED_PLUGIN").toUtf8();
    // The approver has to be in place before the load, which is when the question is asked. It
    // answers No off the GUI thread, so plug-ins needing approval load only if the bridge is
    // started on that thread.
    ZivraClientPlugInHooksSetApprover(&ApproveUnsignedPlugIn, nullptr);
    ZivraClientPlugInHooksLoad(programFolder.constData(), question.constData());

    // No call handler holds a join-link request or a conference state yet: a fresh bridge starts
    // with the portal's features unknown.
    ResetPortalFeatures();
}

// Fills the library's start structures and returns its verdict; StartBridge cleans up on false.
// The structures hold bare pointers into local buffers, which therefore must stay alive until
// ZivraClientStart returns.
bool ZDZivraClientPlugIn::StartLibrary()
{
    const QByteArray logFolder = ZDGetDataFolderPath().toUtf8();
    ZivraClientLogSettings logSettings{};
    logSettings.levelsAndCategories = kLogLevels;
    logSettings.logSize = 50000000;
    logSettings.dataDirectory = logFolder.constData();
    logSettings.filePrefix = "ZivraDesktop_";

    hooksActive = ZivraClientPlugInHooksCreate(1);
    // Kept in a member, unlike the other texts here, so the pointer handed over stays valid as
    // long as the bridge.
    buildTag = ZDGetBuildTag().toLatin1();

    std::vector<QByteArray> argumentBytes;
    std::vector<const char*> argv;
    for (const QString& argument : ZDGetProgramArguments())
        argumentBytes.push_back(argument.toLocal8Bit());
    // The pointers are taken in a second loop, once argumentBytes has stopped growing; they borrow
    // its bytes.
    for (const QByteArray& bytes : argumentBytes)
        argv.push_back(bytes.constData());
    // Ends the list with a null pointer as in main's argv, since no count is passed: two arguments
    // give three entries.
    argv.push_back(nullptr);
    ZivraClientStartParams startParams{};
    startParams.appDataSubPath = "/Zivra/Zivra Desktop/";
    startParams.registryKey = kZDRegistryKey;
    startParams.productName = "ZivraDesktop";
    startParams.buildTag = buildTag.constData();
    startParams.productFolder = "/Zivra Desktop/";
    startParams.companyFolder = "/Zivra";
    startParams.helperPort = ZDHelperPort();
    startParams.argv = argv.data();

    ZivraClientSetMaxLogFiles(10);
    ZivraClientInitialize(nullptr, nullptr, &logSettings);
    ZivraClientDeviceSelectionSetFlags(0, 1);
    // A starting size only; RegisterCallWindow sends the real width and height once there is a
    // window.
    const ZivraClientRect videoRect{0, 0, 800, 400};
    // The context pointer passed here is ignored by the callback, which goes by g_bridge. Clearing
    // that is what ends delivery.
    return ZivraClientStart(&ZDZivraClientPlugIn::ZivraClientOutCallback, this, &logSettings, 0, &videoRect, nullptr,
                            &startParams, false);
}

// Must run on a thread other than the bridge's own, as the join is skipped there. The plug-in
// hooks stop before the library and are destroyed after it, and the library is uninitialized only
// if it did stop.
ZDZivraClientPlugIn::~ZDZivraClientPlugIn()
{
    if (libraryStarted) {
        ZivraClientPlugInHooksStop();
        if (ZivraClientStop()) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Successfully shutdown ZivraClient"));
            ZivraClientUninitialize();
        } else {
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("FAILED to shutdown ZivraClient"));
        }
        ZivraClientPlugInHooksDestroy();
    }
    // The library sends nothing more: the events already queued still run (each frees its
    // copy), then the thread ends and is joined before this object goes.
    g_bridge.store(nullptr);
    // Joined while the members still exist, because the events being drained use them.
    QuitAndJoin();
    // A sign-in still in progress has no receiver any more.
    delete pendingLoginRequest;
    // Freed only after the join, so no handler can still be working with it.
    pendingLoginRequest = nullptr;
}

// Ends the thread without losing queued work. Calling quit directly would leave the event loop at
// once, and the record copies still in the queue would never be freed. It does nothing on the
// bridge thread, which cannot wait for itself, or when the thread is not running.
void ZDZivraClientPlugIn::QuitAndJoin()
{
    if (isRunning() && QThread::currentThread() != this) {
        // Queued behind every event already posted to the bridge thread.
        QMetaObject::invokeMethod(this, "quit", Qt::QueuedConnection);
        // Waits without a time limit, so a handler that blocks on the calling thread would hang
        // both.
        wait();
        // Everything the thread did happened before this point.
        ZD_TSAN_ACQUIRE(this);
    }
}

// Everything tied to the thread is made before exec() and released after it, on the thread itself:
// a QTimer can be started, stopped and deleted only where it lives, so these steps cannot move to
// the constructor or destructor.
void ZDZivraClientPlugIn::run()
{
    const ZDBridgeDelays& delays = ZDGetBridgeDelays();
    shutdownTimer = new QTimer;
    shutdownTimer->setSingleShot(true);
    shutdownTimer->setInterval(delays.shutdownMs);
    softwareUpdate->BeginWatchdog(delays.fileDownloadMs);
    calls->StartClock(delays.callAttemptMs);
    connect(shutdownTimer, &QTimer::timeout, this, &ZDZivraClientPlugIn::OnShutdownProceed, Qt::DirectConnection);
    exec();
    // Runs after the last event has been handled, so no slot can set the state up again behind it.
    ReleaseInCallState();
    // What is still collected or searched goes with the bridge.
    contacts->Release();
    roomLinks->ReleaseHeldLinks();
    calls->Release();
    rooms->Release();
    delete shutdownTimer;
    softwareUpdate->EndWatchdog();
    shutdownTimer = nullptr;
    // Pairs with the acquire after wait() in QuitAndJoin.
    ZD_TSAN_RELEASE(this);
}

// Called by the library on a thread of its choosing, so it touches no bridge state: it copies the
// record and posts it. The copy is needed because the slot runs later, when the library's buffer
// may be gone.
void ZDZivraClientPlugIn::ZivraClientOutCallback(ZivraClientOutEvent event, void* param, unsigned int paramSize, void*)
{
    ZDZivraClientPlugIn* bridge = g_bridge.load();
    if (!bridge)
        return;
    // Events 99 to 99999 are public and 200100 to 299999 private. Anything else, such as 98 or
    // 150000, is dropped before memory is allocated for it.
    const bool isPublic = event >= 99 && event <= 99999;
    const bool isPrivate = event >= 200100 && event <= 299999;
    if (!isPublic && !isPrivate)
        return;
    // Stays null for an event without data; the slots accept that, and free does too.
    void* block = nullptr;
    if (paramSize > 0) {
        block = std::malloc(paramSize);
        // Running out of memory costs this one event; a null block with a non-zero size must not
        // reach the handlers, which would read it.
        if (!block) {
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Cannot allocate buffer for private or published OUT event"));
            return;
        }
        if (param)
            std::memcpy(block, param, paramSize);
        else
            std::memset(block, 0, paramSize);
    }
    // The copy goes to the bridge thread through Qt's event queue.
    if (block)
        ZD_TSAN_RELEASE(block);
    // Ownership of the block moves with the signal: the slot at the other end frees it.
    if (isPublic)
        emit bridge->OutEvent(event, block, paramSize, nullptr);
    else
        emit bridge->PrivateOutEvent(event, block, paramSize, nullptr);
}

// Runs on the bridge thread and owns the copy. The observer sees the event before it is routed,
// and the block is freed on return, so routing must copy whatever it wants to keep.
void ZDZivraClientPlugIn::OnOutEvent(ZivraClientOutEvent event, ZivraVoidPtr param, ZivraUint paramSize, ZivraVoidPtr)
{
    if (param)
        ZD_TSAN_ACQUIRE(param);
    // Relaxed order is enough: the flag only decides whether to take the lock, and the observer is
    // checked again under it in case it was removed meanwhile.
    if (g_observing.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> guard(ObserverLock());
        if (Observer())
            Observer()(false, event, param, paramSize);
    }
    RouteOutEvent(event, param, paramSize);
    std::free(param);
}

// The private twin of OnOutEvent with the same ownership; the observer's first argument tells the
// two apart, true being private.
void ZDZivraClientPlugIn::OnPrivateOutEvent(ZivraClientPrivateOutEvent event, ZivraVoidPtr param, ZivraUint paramSize,
                                            ZivraVoidPtr)
{
    if (param)
        ZD_TSAN_ACQUIRE(param);
    if (g_observing.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> guard(ObserverLock());
        if (Observer())
            Observer()(true, event, param, paramSize);
    }
    RoutePrivateOutEvent(event, param, paramSize);
    std::free(param);
}

// Tells the windows that the program may end. It is reached when a shutdown wait runs out or when
// the library reports that it is finished, whichever comes first.
void ZDZivraClientPlugIn::OnShutdownProceed()
{
    // One answer only: the wait and END_PROCESSING or APP_EXIT may both come due, and a second
    // answer would end the program twice.
    if (shutdownAnswered)
        return;
    shutdownAnswered = true;
    // The state goes from 0, running, to 1 when a quit arrives and 2 once it is answered. Deferred
    // actions test only for non-zero, so both later values stop them.
    shutdownState.store(2);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("going to inform fe to continue with shutdown"));
    SendResponse(new ZDRequestResponseQuit(ZD_QUIT_SHUTDOWN_MAY_GO_ON));
}

// Wraps a private request in the library's public envelope. The data travels as a pointer, so a
// query's answer is written straight into the caller's record, as LookUpOwnEntity relies on.
// Callers treat 0 as success and any other result as an error.
uint32_t ZDZivraClientPlugIn::SendPrivateRequest(int32_t request, void* data, uint32_t size)
{
    ZivraClientRequestPrivate envelope{};
    envelope.request = request;
    envelope.record = data;
    envelope.size = size;
    envelope.index = 0;
    return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope);
}

// Gives the library the window to draw in and then its size. True means both requests were
// accepted. Belongs on the GUI thread, because it asks the widget for its native window and runs
// the event loop.
bool ZDZivraClientPlugIn::RegisterCallWindow(QWidget* window, QRect rect)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Registering call Window..."));
    // Comes before the audio-only check, so the option is sent in that mode too. A failure is
    // logged and does not stop the registration.
    std::call_once(g_autoClean, [this] {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("We want auto cleanup of call window"));
        uint8_t on = 1;
        if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_CALL_WINDOW_AUTO_CLEAN, &on, 1) != 0)
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Failed to set CallWindowAutoClean"));
    });
    // With audio only there is nothing to draw, so false here is not an error and nothing is
    // logged for it.
    if (ZDAudioOnlyMode())
        return false;
    bool result = false;
    if (!window) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL window passed"));
    } else {
        // The library draws into the window: give a shown window its first expose, at most the
        // table's wait. A hidden one (a new call window made for the next conference) is exposed
        // when it is shown.
        const WId id = window->winId();
        // The winId call above makes Qt create the native window if there was none; without it
        // windowHandle() could be null and the wait below would be skipped.
        QElapsedTimer waited;
        waited.start();
        // Other GUI events are handled during this wait, so their handlers can run before this
        // method returns. The widget's state is therefore read again on every round, and hiding it
        // ends the wait.
        while (window->isVisible() && window->windowHandle() && !window->windowHandle()->isExposed() &&
               waited.elapsed() < ZDGetBridgeDelays().registerWindowMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ZD_LOG(ZD_LOG_INFO, QStringLiteral(" Registering call Window winId =(%1)").arg(quint64(id), 0, 16));
        // X11 window ids fit in 29 bits: the library keeps 32.
        uint32_t handle = uint32_t(id);
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_GUI_WINDOW, &handle, sizeof handle) != 0) {
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Failed to set GUI Window"));
        } else {
            // QRect's right and bottom are the last pixels inside, hence the added 1: a 640 by 360
            // rectangle at 10, 20 has right 649 and bottom 379, giving 640 and 360 again. The
            // rectangle's own position is not sent; the layout starts at 0, 0.
            ZivraClientRect layout{0, 0, uint32_t(rect.right() - rect.left() + 1), uint32_t(rect.bottom() - rect.top() + 1)};
            if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_LAYOUT_RECT, &layout, sizeof layout) != 0)
                ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Failed to set GUI Window"));
            else
                result = true;
        }
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Registering call Window... Done"));
    return result;
}

// Returns when the quit request has been handled, not when the library has finished: the go-ahead
// still comes later as an answer. The request is deleted by the handler and must not be used after
// the call.
void ZDZivraClientPlugIn::SynchronousQuit(ZDRequestResponseQuit* request)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Starting synchronous quit"));
    // On the bridge thread the handler is called directly; waiting for a queued call there would
    // block the very loop that has to run it.
    if (QThread::currentThread() == this) {
        HandleQuitMessage(request);
    } else {
        // Lives on the caller's stack and is used by reference, which works because the caller
        // stays here until the release. The bridge thread must be running, or the wait never ends.
        QSemaphore done;
        QMetaObject::invokeMethod(this, [this, request, &done] {
            HandleQuitMessage(request);
            done.release();
        }, Qt::QueuedConnection);
        done.acquire();
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Completed synchronous quit"));
}

void ZDZivraClientPlugIn::HandleQuitMessage(ZDRequestResponseQuit* request)
{
    if (!request)
        return;
    // The fields are copied out first because the request is deleted before they are used.
    const int mode = request->mode;
    const bool inCall = request->inCall;
    const int id = request->GetId();
    delete request;
    // Set before anything is sent, so a deferred action that comes due from now on is dropped.
    shutdownState.store(1);
    // In this mode only the state changes: the library gets no event, no wait starts and no answer
    // is sent.
    if (mode == ZD_QUIT_I_DONT_WANT_ANY_EVENTS) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("ZDRequestResponseQuitDefs::IDontWantAnyEvents"));
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Received quit message from UI"));
    if (inCall) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Since we are in call, and shutting down - a mandatory timout"));
        ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
        // In a call the answer waits the full shutdown time, giving the library time to leave.
        QTimer::singleShot(ZDGetBridgeDelays().shutdownMs, this, &ZDZivraClientPlugIn::OnShutdownProceed);
    } else {
        // Outside a call the library's END_PROCESSING can bring the answer early; the timer covers
        // the case where it does not come. The request's id is kept with the pending entry.
        pendingRequests->Add(ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING, 0, ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING, QString(), id);
        shutdownTimer->start();
    }
    // Sent in either branch without asking whether a call is active, incoming or outgoing.
    ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
    ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_DECLINE, nullptr, 0);
    ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_CANCEL, nullptr, 0);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Pre quit sent cancel messages"));
}

void ZDZivraClientPlugIn::HandleRoomModeratorMode(ZDRequestResponseModeratorMode* request)
{
    // Nothing to do for this type; the bridge owns what it was sent.
    delete request;
}

// Queues one action and drains the queue at once on the calling thread. Called from inside an
// action, it runs the new one, and whatever was waiting, before returning to that action.
void ZDZivraClientPlugIn::SwitchToUi(ZDPendingRequestsDefs::RequestType_ type, const void* data, unsigned int size)
{
    if (!pendingResponses)
        return;
    pendingResponses->Append(type, 0, data, int(size));
    OnSwitchToUi();
}

// Runs a slot on the bridge thread after a delay. The timer has the bridge as its context, so it
// is dropped with the object. Shutdown is tested when the delay ends, not when it starts, since
// the quit can arrive in between.
void ZDZivraClientPlugIn::Later(int ms, void (ZDZivraClientPlugIn::*slot)())
{
    // An action asked for before the quit and coming due after it does nothing, as the OUT
    // events then: the library is going and the GUI wants no more answers.
    QTimer::singleShot(ms, this, [this, slot] {
        if (shutdownState.load() != 0) {
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Deferred action dropped: shutting down"));
            return;
        }
        (this->*slot)();
    });
}

// Takes the queued actions first in, first out until the queue is empty. Some run here; others
// only start their delay here and do their work from a timer.
void ZDZivraClientPlugIn::OnSwitchToUi()
{
    using namespace ZDPendingRequestsDefs;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Switched to UI (pending tasks=%1)").arg(pendingResponses->Count()));
    const ZDBridgeDelays& delays = ZDGetBridgeDelays();
    // An action may queue further actions: they run in this pass.
    while (QSharedPointer<ZDPendingResponse> item = pendingResponses->TakeFirst()) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Switched to UI (nextUiAction=%1)").arg(item->type));
        switch (item->type) {
        case DoFullLogin: SendFullLogin(); break;
        case DoPortalFeatures: RunPortalFeatures(); break;
        // Delayed actions do not keep the queue's order: if one with 500 ms is taken before one
        // with 100 ms, the second runs first.
        case DoGetLayout: Later(delays.getLayoutMs, &ZDZivraClientPlugIn::OnGetLayout); break;
        case DoGetSelfView: Later(delays.getSelfViewMs, &ZDZivraClientPlugIn::OnGetSelfView); break;
        case DoRemoveShare: sharing->OnNotifyRemoveShare(item); break;
        case DoAddShare:
            ZDDelayedResponseAddShare::Added();
            // Parented to the bridge, so one still waiting when the bridge goes is freed with it.
            new ZDDelayedResponseAddShare(this, item, delays.addShareMs, this);
            break;
        case DoConferenceActive:
            layoutChoice = 0;  // a new conference follows the shares until the user chooses a layout
            calls->OnConferenceActive();
            break;
        case DoConferenceEnded:
            layoutChoice = 0;
            // Several steps here, up to the stop-sharing event, run without checking whether there
            // is anything to undo, so the end of a conference leaves no camera control, held link,
            // call attempt or share behind.
            emit FrontendRequestedClearFecc();
            EndInCallState();
            roomLinks->ReleaseHeldLinks();
            calls->StopCallAttempt();
            ZD_LOG(ZD_LOG_INFO, QStringLiteral(">> ZD_REQUEST_RESPONSE_SSA_STOP_SHARING in case we are sharing"));
            ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_UNSHARE, nullptr, 0);
            break;
        case DoSetGridLayout: Later(delays.gridLayoutMs, &ZDZivraClientPlugIn::OnSetGridLayoutIfRequired); break;
        case DoSetPreferredLayout: Later(delays.preferredLayoutMs, &ZDZivraClientPlugIn::OnSetPreferredLayoutIfRequired); break;
        case DoExternalLoginStarted: OnExternalLoginStarted(item); break;
        case DoSubscribing: OnSubscribing(item); break;
        case DoStartCallAttemptTimer: calls->StartCallAttemptClock(); break;
        case DoDeviceChanged: OnDeviceChanged(item); break;
        case DoJoinAsUser:
            Later(roomLinks->JoinAsUserAfterSaml() ? delays.joinAsUserSamlMs : delays.joinAsUserMs,
                  &ZDZivraClientPlugIn::OnDelayedReqJoinAsUser);
            break;
        case DoAlarmUpdate: OnAlarmUpdateNeeded(); break;
        case DoGetVisibleAttendees: Later(delays.visibleAttendeesMs, &ZDZivraClientPlugIn::OnGetVisibleAtendees); break;
        // Ends in the same slot as DoGetLayout; just the delay differs.
        case DoGetLayoutDelayed: Later(delays.layoutDelayedMs, &ZDZivraClientPlugIn::OnGetLayout); break;
        case DoGetAttendeesList: Later(delays.attendeesListMs, &ZDZivraClientPlugIn::OnGetAttendeesListFromPortalDelayed); break;
        case DoGetConferenceId: Later(delays.conferenceIdMs, &ZDZivraClientPlugIn::OnGetConferenceId); break;
        case DoRetryPortalFeatures: Later(delays.retryPortalFeaturesMs, &ZDZivraClientPlugIn::OnRetryPortalFeatures); break;
        // An action without a case has already left the queue, so it is logged above and then
        // lost; a new type needs its own case.
        default: break;
        }
    }
}

void ZDZivraClientPlugIn::HandleScreenSharingAction(ZDRequestResponseScreenSharingAction* request)
{
    if (!request) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL Request"));
        return;
    }
    // Handle only borrows the request, which is deleted right after, so sharing must copy what it
    // needs for later.
    sharing->Handle(request);
    delete request;
}

// The contacts' own state is ZDBridgeContacts'.
void ZDZivraClientPlugIn::InitialBuddyRequest(ZDRequestResponseBuddyList* request)
{
    // Passed on without a null check or a delete, so the request's lifetime is the contacts'
    // business from here, unlike in HandleScreenSharingAction. The other one-line forwards to
    // contacts, calls, rooms, roomLinks and lecture follow the same rule.
    contacts->InitialBuddyRequest(request);
}

void ZDZivraClientPlugIn::ContactSearchRequest(ZDRequestResponseContactSearch* request)
{
    contacts->ContactSearchRequest(request);
}

void ZDZivraClientPlugIn::AddOrRemoveFromFavorites(ZDRequestResponseAddRemoveFromFavorites* request)
{
    contacts->AddOrRemoveFromFavorites(request);
}

void ZDZivraClientPlugIn::HandlePortalHistory(ZDRequestResponsePortalHistory* request)
{
    contacts->HandlePortalHistory(request);
}

// Finds the signed-in user's id and display name, returning true if an id was found; an empty name
// does not matter. Either pointer may be null. On failure the outputs are overwritten with empty
// strings, so callers must not expect an old value to survive.
bool ZDZivraClientPlugIn::LookUpOwnEntity(QString* entityId, QString* displayName)
{
    QString id, name;
    ZivraClientPrivateRequestEntityInfo info{};
    if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, &info, sizeof info) == 0) {
        // The id field takes the first 129 bytes, offsets 0 to 128, so the name starts at 129.
        id = ZDRecordText(&info, sizeof info, 0, 129, false);
        name = ZDRecordText(&info, sizeof info, 129, 128, true);
    } else {
        // A library without the entity query still has the account it signed in with.
        ZivraClientPrivateRequestSelfAccountData account{};
        // Success alone is not enough: the record also says whether it holds an account at all.
        if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, &account, sizeof account) == 0 &&
            account.present) {
            id = ZDRecordText(account.entity, sizeof account.entity, 0, 129, false);
            // The name lies at 393 in this record, not at 129 as in the entity info above, so the
            // two reads cannot share their offsets.
            name = ZDRecordText(account.entity, sizeof account.entity, 393, 128, true);
        }
    }
    if (entityId)
        *entityId = id;
    if (displayName)
        *displayName = name;
    return !id.isEmpty();
}

// The calls' and the rooms' own state is theirs.
void ZDZivraClientPlugIn::CallJoinOrInvite(ZDRequestResponseCallJoinInvite* request)
{
    calls->CallJoinOrInvite(request);
}

void ZDZivraClientPlugIn::AcceptOrDeclineIncomingCall(ZDRequestResponseAcceptOrDeclineCall* request)
{
    calls->AcceptOrDeclineIncomingCall(request);
}

void ZDZivraClientPlugIn::StartMyConferenceRequest(ZDRequestResponseStartMyConference* request)
{
    calls->StartMyConferenceRequest(request);
}

void ZDZivraClientPlugIn::LeaveConference(ZDRequestResponseLeaveConference* request)
{
    calls->LeaveConference(request);
}

void ZDZivraClientPlugIn::HandleCancelConference(ZDRequestResponseCancelConference* request)
{
    calls->HandleCancelConference(request);
}

void ZDZivraClientPlugIn::HandleConferenceStartStatusRequest(ZDRequestResponseConferenceStartStatus* request)
{
    calls->HandleConferenceStartStatusRequest(request);
}

// Exists as a method of the bridge because Later takes a pointer to one; the same goes for
// OnDelayedReqJoinAsUser.
void ZDZivraClientPlugIn::OnGetConferenceId()
{
    calls->GetConferenceId();
}

void ZDZivraClientPlugIn::HandleJoinLinkAsGuest(ZDRequestResponseJoinLinkAsGuest* request)
{
    roomLinks->HandleJoinLinkAsGuest(request);
}

void ZDZivraClientPlugIn::HandleJoinLinkAsUser(ZDRequestResponseJoinLinkAsUser* request)
{
    roomLinks->HandleJoinLinkAsUser(request);
}

// Not in the dispatch table: HandleUpdate calls it for operation 1 and deletes the request
// afterwards, so this path must neither keep nor free it.
void ZDZivraClientPlugIn::HandleGuestGetVersion(ZDRequestResponseSoftwareUpdate* request)
{
    roomLinks->HandleGuestGetVersion(request);
}

void ZDZivraClientPlugIn::OnDelayedReqJoinAsUser()
{
    roomLinks->OnDelayedReqJoinAsUser();
}

void ZDZivraClientPlugIn::HandleLectureMode(ZDRequestResponseLecture* request)
{
    lecture->HandleLectureMode(request);
}

void ZDZivraClientPlugIn::HandleRoomLock(ZDRequestResponseRoomLock* request)
{
    rooms->HandleRoomLock(request);
}

void ZDZivraClientPlugIn::HandleRoomUrlSetting(ZDRequestResponseRoomUrlSetting* request)
{
    rooms->HandleRoomUrlSetting(request);
}

void ZDZivraClientPlugIn::HandleRoomWebcastUrl(ZDRequestResponseRoomWebcastUrlSetting* request)
{
    rooms->HandleRoomWebcastUrl(request);
}

void ZDZivraClientPlugIn::HandleRoomPin(ZDRequestResponseRoomPinSetting* request)
{
    rooms->HandleRoomPin(request);
}

void ZDZivraClientPlugIn::HandleRoomWebcastPin(ZDRequestResponseRoomWebcastPinSetting* request)
{
    rooms->HandleRoomWebcastPin(request);
}

void ZDZivraClientPlugIn::HandleRoomModeratorPin(ZDRequestResponseRoomModeratorPinSetting* request)
{
    rooms->HandleRoomModeratorPin(request);
}

void ZDZivraClientPlugIn::RoomsForContactRequest(ZDRequestResponseRoomList* request)
{
    rooms->RoomsForContactRequest(request);
}

void ZDZivraClientPlugIn::HandleControlMeetingRequest(ZDRequestResponseControlMeeting* request)
{
    rooms->HandleControlMeetingRequest(request);
}

void ZDZivraClientPlugIn::HandleRoomInviteContents(ZDRequestResponseInviteContent* request)
{
    rooms->HandleRoomInviteContents(request);
}

void ZDZivraClientPlugIn::HandleGetContactOwner(ZDRequestResponseGetContactOwner* request)
{
    rooms->HandleGetContactOwner(request);
}

void ZDZivraClientPlugIn::HandlePortalUrlNav(ZDRequestResponsePortalURLNav* request)
{
    rooms->HandlePortalUrlNav(request);
}

// The update's own state is ZDSoftwareUpdate's; the guest's version check is a room-link step.
void ZDZivraClientPlugIn::HandleUpdate(ZDRequestResponseSoftwareUpdate* request)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Plug-in: Update request received"));
    if (!request)
        return;
    // Handled by reference first for every operation; for operation 1 the room links then look at
    // the same request, so it is deleted only after both.
    softwareUpdate->Handle(*request);
    if (request->operation == 1)
        HandleGuestGetVersion(request);
    delete request;
}

// Carries out a share notice whose wait is over. That wait does not go through Later, so the
// shutdown test is repeated here. A null item or one of another type is ignored.
void ZDZivraClientPlugIn::OnDelayedResponse(QSharedPointer<ZDPendingResponse> item, int count)
{
    if (shutdownState.load() != 0) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Deferred action dropped: shutting down"));
        return;
    }
    if (item && item->type == ZDPendingRequestsDefs::DoAddShare)
        sharing->OnNotifyAddShare(item, unsigned(count));
}


void ZDZivraClientPlugIn::HandlePlaySound(ZDRequestResponsePlaySound* request)
{
    if (!request)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("We will attempt to play sound for req = %1, id=%2 and file=%3")
                             .arg(quintptr(request))
                             .arg(request->GetId())
                             .arg(request->fileName));
    // Indexed by the request's command, so the order is fixed: 0 plays a sound, 1 the ringtone and
    // 2 the calling tone.
    static const uint32_t kEvents[] = {ZIVRA_CLIENT_IN_EVENT_PLAY_SOUND, ZIVRA_CLIENT_IN_EVENT_PLAY_RINGTONE,
                                       ZIVRA_CLIENT_IN_EVENT_PLAY_CALLING_TONE};
    // Guards the array index as well: -1 or 3 is logged and plays nothing.
    if (request->command >= 0 && request->command <= 2) {
        // The image lives in the program's resources for the whole process, not in the request.
        ZivraClientSoundData sound{request->GetWaveData(), request->GetWaveSize(), 0};
        ZivraClientSendEvent(kEvents[request->command], &sound, sizeof sound);
    } else {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Unknown sound command %1").arg(request->command));
    }
    delete request;
}

// Turns the request itself into its answer, with status 2, so the windows are not left waiting.
// SendResponse takes the object over, and it must not be used afterwards. The request must not be
// null.
void ZDZivraClientPlugIn::NotServed(ZDRequestResponse* request)
{
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Request type %1 is not served").arg(request->GetType()));
    request->SetStatus(2);
    SendResponse(request);
}

// The start-up request that turns room-link notifications on: nothing goes back to the windows
// (an answer would open an empty room-link window).
void ZDZivraClientPlugIn::HandleRoomLinkNotification(ZDRequestResponsePromptForRoomLink* request)
{
    if (!request)
        return;
    // The library is given a single byte, so the flag is reduced to exactly 0 or 1.
    uint8_t enable = request->flag3 ? 1 : 0;
    if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK, &enable, 1) != 0)
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK return error"));
    else
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Set the option for Room link noitification"));
    // The helper port serves room links only when sign-in uses SAML. This is sent even if the
    // request before it failed; the two options do not depend on each other here.
    uint8_t helper = ZDCustomizationManager::IsSamlAuthentication() ? 1 : 0;
    if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK, &helper, 1) != 0)
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Error to Set the option for helper port"));
    else
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Set the option for helper port"));
    // Deleted here because no answer carries it away.
    delete request;
}

