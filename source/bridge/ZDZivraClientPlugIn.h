// ZDZivraClientPlugIn: the bridge itself. Built once on the GUI thread, it starts its own thread
// "ZD-ZC Plug-In" and the client library (a failed start throws ZDGUIException and leaves no
// thread), receives every OUT event of the library on its thread through two queued signals made
// before the library starts, registers the call window with the library, runs the quit handshake
// and, when deleted, stops the library and joins its thread.
#pragma once

#include <QSharedPointer>
#include <QString>
#include <atomic>
#include <functional>

#include "ZivraClient.h"
#include "source/bridge/ZDPendingRequestList.h"
#include "source/bridge/ZDPendingResponseQueue.h"
#include "source/bridge/ZDTmpRequestHandler.h"
#include "source/bridge/ZDZCPBase.h"

class QTimer;

// Every delay of the bridge, in milliseconds, in one table a test may shorten (before it builds a
// bridge). Timers are created on the bridge thread.
struct ZDBridgeDelays
{
    int shutdownMs = 5000;          // quit: wait for END_PROCESSING, or in a call
    int fileDownloadMs = 5000;      // software-update progress
    int callAttemptMs = 10000;      // call attempt
    int registerWindowMs = 1000;    // call window: wait for its first expose at most this long
    qint64 pendingExpiryMs = 500000;  // pending requests older than this are dropped
    int getLayoutMs = 100, getSelfViewMs = 100, gridLayoutMs = 100, preferredLayoutMs = 100;
    int addShareMs = 3000, joinAsUserMs = 1000, joinAsUserSamlMs = 1500, visibleAttendeesMs = 1000;
    int layoutDelayedMs = 1000, attendeesListMs = 500, conferenceIdMs = 2000, retryPortalFeaturesMs = 5000;
    int lectureCommandMs = 1000;
};
ZDBridgeDelays& ZDGetBridgeDelays();

// The folder of logs and data (created): the per-user data location, "Zivra/Data/", then
// "admin/" for a program installed under the install prefix, /usr or /opt, else "user/".
QString ZDGetDataFolderPath();
// Whether a program file stands for an administrator installation: under the install prefix,
// /usr or /opt (whole folder names).
bool ZDIsAdministratorInstallation(const QString& programPath, const QString& installPrefix);
// "TAG_ZD_3_6_16_0002".
QString ZDGetBuildTag();
// The helper port of the start record: ZIVRA_HELPER_PORT when it holds a port number, else 63457.
uint32_t ZDHelperPort();

class ZDZivraClientPlugIn : public ZDZCPBase
{
    Q_OBJECT

public:
    ZDZivraClientPlugIn();
    ~ZDZivraClientPlugIn() override;

    bool RegisterCallWindow(QWidget* window, QRect rect) override;
    // Runs the quit on the bridge thread (its timers live there) and waits for it, unless called
    // there.
    void SynchronousQuit(ZDRequestResponseQuit* request) override;

#define ZD_OVERRIDE_HANDLER(name, Class) void name(Class* request) override;
    ZD_BRIDGE_HANDLERS(ZD_OVERRIDE_HANDLER)
#undef ZD_OVERRIDE_HANDLER

    // The C callback handed to the library; called on the library's threads.
    static void ZivraClientOutCallback(ZivraClientOutEvent event, void* param, unsigned int paramSize, void* data);

    int GetShutdownState() const { return shutdownState.load(); }

    // The portal's features as before any sign-in: logs "Portal features reset", clears the
    // features-read mark, allows both chats and turns every other portal flag off (the
    // change-password page's flag stays as it is).
    void ResetPortalFeatures();
    bool PortalSupportsHtml5ModeratorUrl() const { return PortalSupportsHtml5Moderator.load(); }

    // Queues a deferred action with a copy of its data and runs the queue at once (bridge thread).
    void SwitchToUi(ZDPendingRequestsDefs::RequestType_ type, const void* data, unsigned int size);
    // A delayed response came due: add-share items go to the sharing handler with the count of
    // add-share responses still waiting, this one included.
    void OnDelayedResponse(QSharedPointer<ZDPendingResponse> item, int count);

    // Tests: sees every OUT event the bridge thread receives (private: true), before its copy is
    // freed. Set before the bridge is built.
    using OutObserver = std::function<void(bool isPrivate, uint32_t event, const void* param, uint32_t size)>;
    static void SetOutObserver(OutObserver observer);

public slots:
    void OnOutEvent(ZivraClientOutEvent event, ZivraVoidPtr param, ZivraUint paramSize, ZivraVoidPtr data);
    void OnPrivateOutEvent(ZivraClientPrivateOutEvent event, ZivraVoidPtr param, ZivraUint paramSize, ZivraVoidPtr data);
    void OnShutdownProceed();
    void OnSwitchToUi();
    void OnGetLayout();
    void OnGetSelfView();
    void OnSetPreferredLayoutIfRequired();
    void OnSetGridLayoutIfRequired();
    void OnGetVisibleAtendees();
    void OnDelayedReqJoinAsUser();
    void OnGetAttendeesListFromPortalDelayed();
    void OnGetConferenceId();
    void OnRetryPortalFeatures();
    void OnCallAttemptCompleted();
    void OnFileDownloadTimerTimeout();

signals:
    void FrontendRequestedFecc();
    void FeccPinned();
    void FeccGotLayout();
    void FeccSetLayout();
    void FrontendRequestedClearFecc();
    void CloseApp();
    void IdleCallState();
    void OutEvent(ZivraClientOutEvent event, ZivraVoidPtr param, ZivraUint paramSize, ZivraVoidPtr data);
    void PrivateOutEvent(ZivraClientPrivateOutEvent event, ZivraVoidPtr param, ZivraUint paramSize, ZivraVoidPtr data);
    void UpdateLockRoomButton(int actionState);
    void KeyPressedOnVideoRenderWindow();

protected:
    void run() override;

private:
    // Builds the log and start records and starts the library; true when it started.
    bool StartLibrary();
    // Lets every event already queued on the bridge thread run, then ends its loop and joins it.
    void QuitAndJoin();
    uint32_t SendPrivateRequest(int32_t request, void* data, uint32_t size);
    // A handler the bridge does not serve yet: answers failure, so no window waits forever.
    void NotServed(ZDRequestResponse* request);

    bool hooksActive = false;
    QByteArray buildTag;
    std::atomic<int> shutdownState{0};
    bool shutdownAnswered = false;  // bridge thread only
    // Bridge-thread objects: made in run() before its loop, deleted after it.
    QTimer* shutdownTimer = nullptr;
    QTimer* fileDownloadTimer = nullptr;
    QTimer* callAttemptTimer = nullptr;
    bool callAttemptActive = false;
    // The portal offers the HTML moderator page (portal feature MODERATOR_URL).
    std::atomic<bool> PortalSupportsHtml5Moderator{false};
    QSharedPointer<ZDPendingRequestList> pendingRequests;
    QSharedPointer<ZDPendingResponseQueue> pendingResponses;
    QSharedPointer<ZDTmpRequestHandler> tmpRequestHandler;

    // Operations of the deferred actions that their areas' handlers provide; until then each
    // says in the log that it came due.
    void Awaiting(const char* operation);
    void Later(int ms, void (ZDZivraClientPlugIn::*slot)());
};
