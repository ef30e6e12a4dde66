// ZDZivraClientPlugIn: the bridge itself. Built once on the GUI thread, it starts its own thread
// "ZD-ZC Plug-In" and the client library (a failed start throws ZDGUIException and leaves no
// thread), receives every OUT event of the library on its thread through two queued signals made
// before the library starts, registers the call window with the library, runs the quit handshake
// and, when deleted, stops the library and joins its thread.
#pragma once

#include <QHash>
#include <QPointer>
#include <QReadWriteLock>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "ZivraClient.h"
#include "source/bridge/ZDBridgeCalls.h"
#include "source/bridge/ZDBridgeContacts.h"
#include "source/bridge/ZDBridgeLecture.h"
#include "source/bridge/ZDBridgeRoomLinks.h"
#include "source/bridge/ZDBridgeRooms.h"
#include "source/bridge/ZDFeccFsm.h"
#include "source/bridge/ZDLayoutHandOver.h"
#include "source/bridge/ZDPendingRequestList.h"
#include "source/bridge/ZDPendingResponseQueue.h"
#include "source/bridge/ZDSharing.h"
#include "source/bridge/ZDSoftwareUpdate.h"
#include "source/bridge/ZDTmpRequestHandler.h"
#include "source/bridge/ZDZCPBase.h"

class QTimer;
class ZDLectureModeState;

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
    int firstContactsMs = 10000;  // the user's own contacts: answered with what arrived
};
ZDBridgeDelays& ZDGetBridgeDelays();

// "TAG_ZD_3_6_16_0002".
QString ZDGetBuildTag();
// The helper port of the start record: ZIVRA_HELPER_PORT when it holds a port number, else 63457.
uint32_t ZDHelperPort();
// The last sign-in in the GUI settings: "IsValidToken", and unless tokenOnly "LastUser" and
// "LastPortal". The password is never kept there: a "LastPassword" left by an older version is
// removed.
void ZDStoreLastLogin(bool validToken, const QString& user, const QString& portal, bool tokenOnly);
// Stores a guest portal's feature in the GUI settings: group "GuestFeatures", key
// "<portal>-<feature>" (for example "PrivateChatEnabledForPortal").
void ZDStoreGuestFeature(const QString& portal, const QString& feature, bool value);
// The placeholder the configuration window shows for an unchanged password.
extern const char kZDRetainedPasswordMark[];

// Its helpers reach it through the narrow interfaces it implements: the deferred actions through
// ZDDelayedResponseTarget, the camera-control machine through ZDFeccBridge, the lecture-mode
// machine through ZDLayoutAccess; none includes this header.
class ZDZivraClientPlugIn : public ZDZCPBase, public ZDDelayedResponseTarget, public ZDFeccBridge
{
    Q_OBJECT

public:
    // StartLater leaves the bridge thread and the library to StartBridge(), so that an owner's
    // connections exist before the thread that uses them starts.
    enum StartMode { StartNow, StartLater };
    explicit ZDZivraClientPlugIn(StartMode mode = StartNow);
    ~ZDZivraClientPlugIn() override;
    // Starts the bridge thread and the client library (once); a failed start throws.
    void StartBridge();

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
    void OnDelayedResponse(QSharedPointer<ZDPendingResponse> item, int count) override;

    // The portal-password update of the configuration window: sends the new password (UTF-8)
    // unless it is empty or the placeholder of an unchanged password. Bridge thread.
    void HandlePortalPassword(const QString& password);
    // A new login object describing the current sign-in from the library, or null.
    ZDRequestResponseLogin* ObtainPortalDetails();
    void ObtainUserDetails(ZDRequestResponseLogin* login);
    bool IsConectionSecure();
    bool IsGuest();

    // The OUT events the routing table knows (public, or private), and the portal answer types.
    static std::vector<uint32_t> RoutedOutEvents(bool isPrivate);
    static std::vector<int32_t> RoutedSoapTypes();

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
    // The end of a sign-in: the pending login object goes to the GUI with the banners of the
    // answer (null: none).
    void OnNotifyOnSignedIn(const void* banner, uint32_t size);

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
    // A key pressed (down) or released over the video windows, as the library's virtual-key code.
    void VideoWindowKey(int key, bool down);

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

    // The configuration requests, one operation each (ZDZivraClientPlugInConfiguration.cpp): a
    // page read fills the request from the library's configuration record (the status page from
    // live queries); a save writes the settable fields back; a field update changes one field.
    // A failed fetch of the record leaves the request as it was. Bridge thread.
public:
    void GetConfigurationDataForStatus(ZDRequestResponseGetOrUpdateConfiguration* request);
    void GetConfigurationDataForNetwork(ZDRequestResponseGetOrUpdateConfiguration* request);
    void GetConfigurationDataForDevices(ZDRequestResponseGetOrUpdateConfiguration* request);
    void GetConfigurationDataForVideo(ZDRequestResponseGetOrUpdateConfiguration* request);
    void GetConfigurationDataForOptions(ZDRequestResponseGetOrUpdateConfiguration* request);
    void SetConfiguration(ZDRequestResponseGetOrUpdateConfiguration* request);
    void GetAndSetConfigurationForField(ZDRequestResponseGetOrUpdateConfiguration* request);
    // Gives the library the self-view's label (the translated "APP_STRINGS_MWBT_PREVIEW", at
    // most 32 bytes of UTF-8) and the label font's resource path; when the library has started
    // its logic and after every save. False when the library refused either.
    bool SetPreviewLabel();

    // Call statistics (ZDZivraClientPlugInStatistics.cpp): operation 0 fills every figure from the
    // library's synchronous requests, 1 the media server's address, 2 and 3 set the receive and
    // send maxima (never answered), 4 and 5 switch collection on and off. An answer is the same
    // object, sent with SendPlugInResponse; a request not answered is freed here (unless kept).
    void GetCallStatistics(ZDRequestResponseGetCallStatistics* request);
    void GetServerAddress(ZDRequestResponseGetCallStatistics* request);
    void SetVideoLimit(ZDRequestResponseGetCallStatistics* request);
    void StartOrStopStatistics(ZDRequestResponseGetCallStatistics* request);
    void GetTransmitMaxs(ZDRequestResponseGetCallStatistics* request);
    void GetCallVideoStatistics(ZDRequestResponseGetCallStatistics* request);
    void GetCallAudioStatistics(ZDRequestResponseGetCallStatistics* request);
    void GetParticipantsStatistics(ZDRequestResponseGetCallStatistics* request);
    void GetParticipantStatistics(unsigned int index, ZDRequestResponseGetCallStatistics* request);
    void GetCallRateShaperStatistics(ZDRequestResponseGetCallStatistics* request);
    void GetCpu(ZDRequestResponseGetCallStatistics* request);

    // Audio and video devices (ZDZivraClientPlugInDevices.cpp). Each fills value and returns
    // true on success.
    bool QueryMicrophoneVolume(ZDRequestResponseQueryMicVolumeGain* request);
    bool QuerySpeakerVolume(ZDRequestResponseQueryMicVolumeGain* request);
    bool QuerySoundLevel(ZDRequestResponseQueryMicVolumeGain* request);
    // The library's configuration record (GET_CONFIGURATION); false with a warning.
    bool GetConfiguration(ZivraClientRequestConfiguration* configuration);
    // The echo advice of a ZDRequestResponseEchoCancellation: osSetting from the microphone's
    // echo byte (indexes 0 to 29 only), clientSetting from the library's recommendation.
    void GetEchoCancellation(ZDRequestResponse* request, ZivraClientRequestConfiguration* configuration, bool);

    // Conference layout (ZDZivraClientPlugInLayout.cpp). GetConferenceLayout takes the object:
    // it goes to the GUI, or is freed after the camera-control machine got its copy.
    // SetConferenceLayout never takes it: its caller frees it; a machine in progress gets a copy.
    void GetConferenceLayoutInternal(ZDRequestResponseConferenceLayout* layout);
    void GetConferenceLayout(ZDRequestResponseConferenceLayout* layout) override;
    void SetConferenceLayout(ZDRequestResponseConferenceLayout* layout) override;
    // The camera-control and lecture-mode machines (either may be empty).
    void SetLayoutMachines(QSharedPointer<ZDLayoutHandOver> fecc, QSharedPointer<ZDLayoutHandOver> lecture);
    int GetLayoutChoice() const { return layoutChoice; }

    // Sharing (ZDSharing.h): its state is the sharing object's. The window switch it uses.
    using WindowSwitcher = ZDSharing::WindowSwitcher;
    static void SetWindowSwitcher(WindowSwitcher switcher) { ZDSharing::SetWindowSwitcher(std::move(switcher)); }

private:
    // The user's explicit layout choice in this conference: 0 none, 1 grid, 2 preferred.
    int layoutChoice = 0;
    QSharedPointer<ZDLayoutHandOver> feccLayoutMachine;
    QSharedPointer<ZDLayoutHandOver> lectureLayoutMachine;
    std::unique_ptr<ZDSharing> sharing;

private:

    // Written while the library starts, read by the OUT routing on the bridge thread.
    std::atomic<bool> hooksActive{false};
    bool libraryStarted = false; // StartBridge succeeded: the destructor stops the library
    QByteArray buildTag;
    std::atomic<int> shutdownState{0};
    bool shutdownAnswered = false;  // bridge thread only
    // Bridge-thread objects: made in run() before its loop, deleted after it.
    QTimer* shutdownTimer = nullptr;
    // The portal offers the HTML moderator page (portal feature MODERATOR_URL).
    std::atomic<bool> PortalSupportsHtml5Moderator{false};
    QSharedPointer<ZDPendingRequestList> pendingRequests;
    QSharedPointer<ZDPendingResponseQueue> pendingResponses;
    QSharedPointer<ZDTmpRequestHandler> tmpRequestHandler;

    // OUT-event routing (ZDZivraClientPlugInOut.cpp).
    bool HandleAlerts(uint32_t event);
    void RouteOutEvent(uint32_t event, void* param, uint32_t size);
    void RoutePrivateOutEvent(uint32_t event, void* param, uint32_t size);
    void RouteSoapAnswer(void* param, uint32_t size);
    void HandleUserMessage(const void* param, uint32_t size);
    void HandleCallState(const void* param, uint32_t size);
    void OnOutEventPortalService(const void* param, uint32_t size);
    // An entry whose handler comes with a later area: logs at DEBUG that it was not handled.
    void NotYetRouted(const char* area, uint32_t event);

    // Sign-in (ZDZivraClientPlugInSignIn.cpp).
    void SetLoginRequestForCac(ZDRequestResponseLogin* request);
    void HandleLoginDespiteServerIdentityNotVerified(ZDRequestResponseLogin* request);
    void SendFullLogin();
    void FillLoginIdentity(ZDRequestResponseLogin* login);
    void OnLoginOutEvent(const void* param, uint32_t size);
    void OnSignInOutEvent(const void* param, uint32_t size);
    void OnSignedInOutEvent();
    void OnSignedOutOutEvent(const void* param, uint32_t size);
    void OnExternalLoginStarted(const QSharedPointer<ZDPendingResponse>& item);
    void OnSubscribing(const QSharedPointer<ZDPendingResponse>& item);
    void OnReceivedAutoLoginStatus(const void* param, uint32_t size);
    void OnReceivedAutoLoginStatusIncomplete();
    void OnReceivedAutoLoginStatusCompleteWithToken();
    void OnReceivedAutoLoginStatusCompleteWithoutToken();
    void RunPortalFeatures();
    // Hands the login object to the GUI and forgets it: one object, one answer.
    void EmitLogin(bool stamp);
    // A conference that became active without a call of the GUI's (a call from outside): a login
    // answer describing the current sign-in.
    void GenerateAutoLoginAnswer();
    // A guest join replaces the sign-in in progress: its object is freed unanswered.
    void DropSignInForGuestJoin();

    // Portal features and login type (ZDZivraClientPlugInPortalFeatures.cpp).
    bool SendSoap(const void* record, uint32_t size);
    void HandlePortalFeatures(bool notifyOnFailure);
    void OnGotPortalFeatures(const void* answer, uint32_t size);
    void OnAfterPortalFeatures();
    void GetPortalType(ZDRequestResponsePortalType* request, bool sendToGui);
    void OnHandleLoginType(const void* answer, uint32_t size);
    void HandleGetModeratorUrl(ZDRequestResponseGetChangePasswordHtmlUrl* request);
    void HandleGetResetPasswordUrl(ZDRequestResponseGetChangePasswordHtmlUrl* request);
    void OnHandleAnonymousPortalFeatures(const void* answer, uint32_t size);
    void OnChangePasswordUrl(const void* answer, uint32_t size);
    void OnPortalPasswordAnswer(const void* answer, uint32_t size);
    void OnPortalPrefix(const void* answer, uint32_t size);

    // Sign-in state, bridge thread only. The login object in progress is the bridge's until it
    // is sent; after that the bridge keeps no pointer to it.
    ZDRequestResponseLogin* pendingLoginRequest = nullptr;
    int loginState = 0;  // 1 sent, 2 rejected, 4 signed in
    bool storedLoginAllowed = true;
    bool guestSignIn = false;
    int autoLoginStatus = 1;
    bool sendLoginTypeToGui = false;
    // A features request sent again after a time-out: its answer updates the flags only.
    bool portalFeaturesRetry = false;
    QString storedPortalPrefix;
    QSharedPointer<ZDRequestResponseGetChangePasswordHtmlUrl> pendingResetPasswordUrl;
    QReadWriteLock pendingResetPasswordUrlLock;

    // Contacts (ZDBridgeContacts.h): their state is the contacts object's.
public:
    // The user's entity ID and display name from the library (both empty on failure); true with
    // an ID.
    bool LookUpOwnEntity(QString* entityId, QString* displayName);

private:
    std::unique_ptr<ZDBridgeContacts> contacts;

    // Calls (ZDBridgeCalls.h) and rooms (ZDBridgeRooms.h): their state is their objects'.
public:
    // Opens a web page of the portal (tests replace the desktop's handler; null restores it).
    using UrlOpener = ZDBridgeRooms::UrlOpener;
    static void SetUrlOpener(UrlOpener opener) { ZDBridgeRooms::SetUrlOpener(std::move(opener)); }

private:
    std::unique_ptr<ZDBridgeCalls> calls;
    std::unique_ptr<ZDBridgeRooms> rooms;

    // Participants, pinning, camera control, DTMF, chat and alarms
    // (ZDZivraClientPlugInParticipants.cpp). Bridge thread.
public:
    // The user's own signalling identity (GET_PID); empty, with the warning "error getting pid",
    // when the library has none.
    QSharedPointer<QString> GetScipId();
    // Fills a camera-control list from the library (status 1), or sets status 2.
    void HandleFecc(ZDRequestResponseFecc* fecc);
    // Sends the pin (flag 0: video mode 2) or unpin (flag 1: mode 1) of the request's participant;
    // status 1 or 2. The request stays the caller's.
    void HandleAttendeePinInternal(ZDRequestResponsePin* request) override;
    // An answer made by a helper of the bridge (the camera-control machine): logged and sent
    // as SendResponse does; null only logs a warning.
    void SendResponseFromHelper(ZDRequestResponse* response) override;
    // The current camera-control machine (null when none was asked for).
    QSharedPointer<ZDFeccFsm> CurrentFeccFsm() const { return feccFsm; }
    // The lecture-mode machine (made at the first lecture notification, null before).
    QSharedPointer<ZDLectureModeState> CurrentLectureModeState() const { return lecture->State(); }
    // Whether a participant is the conference's owner, administrator or moderator in the library's
    // participant list, or the lecture's presenter.
    bool IsModeratorOrPresenter(const QString& uri);
    void OnAlarmUpdateNeeded();

private:
    // The library's device reports (OUT 600, 602, 603) as configuration notifications of
    // operations 6, 7 and 8; OUT 601 comes through the deferred queue to OnDeviceChanged, which
    // sends operation 5 with the device lists and selections as they are now.
    void OnDeviceReport(uint32_t event, const void* param, uint32_t size);
    void OnDeviceChanged(const QSharedPointer<ZDPendingResponse>& item);
    void HandleGetAttendeesListFromRouter(ZDRequestResponseGetAttendeesList* request);
    void HandleGetAttendeesListFromPortal(ZDRequestResponseGetAttendeesList* request);
    void HandleGetAttendeesListNext(ZDRequestResponseGetAttendeesList* request);
    void OnGetAttendeesList(const void* param, uint32_t size);
    void ClearLastAttendeePin(ZDRequestResponsePin* request);
    void SendVideoMode(ZDRequestResponsePin* request, const QString& uri, uint32_t mode);
    void HandlePinResponse(const void* param, uint32_t size);
    void HandleChatIn(uint32_t event, const void* param, uint32_t size);
    void HandleCameraControlIn(const void* param, uint32_t size);
    // What the in-call handlers still hold goes with the bridge thread.
    void ReleaseInCallState();
    // A conference ended: its pinned participant and presenter are forgotten.
    void EndInCallState();

    // The portal attendee list being filled: the bridge's until answered; guarded, so a path that
    // freed it never leaves a dangling pointer.
    QPointer<ZDRequestResponseGetAttendeesList> PendingGetAttendeeList;
    int pendingAttendeeListRefusals = 0;
    QString lastPinnedUri;
    QSharedPointer<ZDFeccFsm> feccFsm;

    // Lecture mode (ZDBridgeLecture.h): its state and machine are the lecture object's.
    std::unique_ptr<ZDBridgeLecture> lecture;

    // The software update (ZDSoftwareUpdate.h), its download state its own.
public:
    ZDSoftwareUpdate& SoftwareUpdate() { return *softwareUpdate; }

private:
    std::unique_ptr<ZDSoftwareUpdate> softwareUpdate;

    // Room links (ZDBridgeRoomLinks.h): the joins' state is the room-links object's. The guest
    // features stay the bridge's, with the portal features (ZDZivraClientPlugInPortalFeatures.cpp).
public:
    // The version a portal offers a guest (IN 1605); the portal address is the request's text4.
    // The caller keeps the request.
    void HandleGuestGetVersion(ZDRequestResponseSoftwareUpdate* request);
    // A guest's portal features (SOAP 54 while the guest sign-in mark is set): applied, and the
    // two chat flags stored for the guest's portal.
    void OnGotPortalFeaturesForGuest(const void* answer, uint32_t size);
    // The guest features store: group "GuestFeatures", key "<portal>-<feature>".
    static bool ReadGuestFeature(const QString& portal, const QString& feature, bool fallback);
    static void WriteGuestFeature(const QString& portal, const QString& feature, bool value);
    void ApplyStoredGuestFeatures(const QString& portal);

private:
    std::unique_ptr<ZDBridgeRoomLinks> roomLinks;

    void Later(int ms, void (ZDZivraClientPlugIn::*slot)());
};
