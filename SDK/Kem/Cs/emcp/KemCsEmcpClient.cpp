// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cs/emcp/KemCsEmcpClient.h"

#include <openssl/x509.h>

#include <cstring>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "Cs/emcp/KemCsEmcp.h"
#include "Cs/transport/KemCsTlsCert.h"

namespace
{

// Runs the endpoint's side of an EMCP session with one manager. Outgoing notifications go through
// SendRequest, which obtains or opens the contact, stamps a message id and leaves the wait for an
// acknowledgement to the contact manager. Received text enters KemCsEmcpClientProcessMsg, which
// checks version and certificate, then routes commands to ProcessCommand and acknowledgements to
// ProcessAck, and these call the owner's callbacks. A command carries a transaction holding one
// connection reference, which the matching response consumes. The client's lock guards the contact
// pointer, address, security settings and id counter. Construct must come first, and Destruct
// disconnects and stops the contact manager before freeing anything.
const KemTime kAckTimeout = 8000000000LL;
// The connect time-out, reconnect delay and reconnect limit are used together when GetSendContact
// opens a connection, while the acknowledgement time-out is given to the contact manager with each
// notification.
const KemTime kConnectTimeout = 20000000000LL;
const KemTime kReconnectDelay = 5000000000LL;
const uint32_t kMaxReconnects = 10;

// These are positions in the error list that KemCsEmcpErrorConstruct accepts, so the numbers must
// follow that list and not be renumbered. Position 1 has no name here.
enum : int32_t
{
    kErrSysError = 0,
    kErrBadSenderId = 2,
    kErrNotificationUnexpected = 3,
    kErrDisconnecting = 4,
    kErrBadConnection = 5,
    kErrBadVersion = 6,
    kErrBadMessage = 7,
    kErrConnectExpected = 8,
};

int Cat()
{
    return KemCsEmcpGetLogCategory();
}

KemAllocator* Alloc()
{
    return KemAllocatorGetDefault();
}

// The returned pointer goes into epId, which is set in Construct and left unchanged until
// Destruct, so log lines can use it with or without the lock.
const char* Id(const KemCsEmcpClient* c)
{
    return KemStringGetCStr(&c->epId);
}

// Optional texts may be null and a null must not reach a %s format, so a fixed word takes its
// place in log lines.
const char* Text(const KemString* s)
{
    return s ? KemStringGetCStr(s) : "NULL";
}

const char* ContactName(const KemCsContactMgrContact* contact)
{
    return contact ? KemStringGetCStr(&contact->id) : "(none)";
}

// Null and empty count as the same thing: not given.
bool Given(const KemString* s)
{
    return s && KemStringGetLength(s) > 0;
}

// Replaces an optional string by a copy of value (absent when value is null).
bool SetOptional(KemString* field, bool* present, const KemString* value)
{
    // The old value goes first and the flag drops with it, so a failed copy leaves the field
    // absent rather than half set, and a null value simply clears it.
    if (*present)
    {
        // The fields handled here include the private key and its password, hence the wiping
        // destruct instead of the plain one used for addresses.
        KemStringDestructWiped(field);
        *present = false;
    }
    if (!value)
        return true;
    if (!KemStringConstructCopy(field, value))
        return false;
    *present = true;
    return true;
}

// Takes no lock itself: callers hold it, or run in Destruct after the contact manager has stopped.
// The host name is emptied but stays constructed, because it exists for the client's whole life,
// unlike the four optional texts. Calling it twice does no harm.
void ClearSecurity(KemCsEmcpClient* c)
{
    c->requirePeerCertificate = false;
    SetOptional(&c->caList, &c->hasCaList, nullptr);
    SetOptional(&c->cert, &c->hasCert, nullptr);
    SetOptional(&c->privateKey, &c->hasPrivateKey, nullptr);
    SetOptional(&c->keyPassword, &c->hasKeyPassword, nullptr);
    c->isSecure = false;
    KemStringAssignCStr(&c->hostName, "");
}

// hasZmAddress covers both strings: either both are constructed or neither is. Setting one without
// the other would break this pairing.
void ClearAddress(KemCsEmcpClient* c)
{
    if (!c->hasZmAddress)
        return;
    KemStringDestruct(&c->zmId);
    KemStringDestruct(&c->zmAddress);
    c->hasZmAddress = false;
}

// Under the lock.
bool SetZmAddress(KemCsEmcpClient* c, const KemString* zmId, const KemString* zmAddress)
{
    ClearAddress(c);
    // A null or empty address is a successful request to have no address. The old one is already
    // gone at this point, and GetSendContact will then refuse to open a connection.
    if (!Given(zmAddress))
        return true;
    // Without an id the manager gets a fixed default name. AddressAllowed lets a non-empty address
    // through without an id only in compatibility mode 204.
    const bool idMade = zmId ? KemStringConstructCopy(&c->zmId, zmId) != nullptr
                             : KemStringConstructCStr(&c->zmId, "ZivraManager", Alloc()) != nullptr;
    if (!idMade)
    {
        KEM_LOG_ERROR(Cat(), zmId ? "EmcpClient %s: SetZmAddress failed - StringConstructCopy of zmId failed."
                                  : "EmcpClient %s: SetZmAddress failed - StringConstructCStr of zmId failed.",
                      Id(c));
        return false;
    }
    if (!KemStringConstructCopy(&c->zmAddress, zmAddress))
    {
        // The flag is still false, so ClearAddress would skip this id; it has to be freed here.
        KemStringDestruct(&c->zmId);
        KEM_LOG_ERROR(Cat(), "EmcpClient %s: SetZmAddress failed - StringConstructCopy of zmAddress failed.", Id(c));
        return false;
    }
    c->hasZmAddress = true;
    return true;
}

// The host of an address: after a closing bracket when there is one, everything before the
// next ':' (so "[::1]:443" gives "[::1]" and "host:443" gives "host").
bool SetVmHostName(KemCsEmcpClient* c)
{
    const char* text = KemStringGetCStr(&c->zmAddress);
    const char* bracket = strchr(text, ']');
    // Starting the search at the closing bracket skips the colons inside an IPv6 address. For
    // "[::1]:443" the bracket is at index 4 and the colon found is at index 5, so five characters
    // are kept.
    const char* colon = strchr(bracket ? bracket : text, ':');
    // With no colon after the start point there is no port, and the whole text is the host: "host"
    // stays "host".
    const uint32_t length = colon ? uint32_t(colon - text) : KemStringGetLength(&c->zmAddress);
    if (!KemStringAssignCStrLen(&c->hostName, text, length))
    {
        KEM_LOG_ERROR(Cat(), "EmcpClient %s: SetVmHostName failed - StringAssign of host name failed.", Id(c));
        return false;
    }
    return true;
}

// A non-empty address needs a manager id, except in compatibility mode 204. A null or empty
// address passes in each mode because it only clears the setting.
bool AddressAllowed(const KemString* zmId, const KemString* zmAddress)
{
    return !Given(zmAddress) || zmId || KemCsEmcpGetCompatibilityMode() == KemCsEmcpCompatibility204;
}

// ---- sending -------------------------------------------------------------------------------

bool SendText(KemCsConnMgrConn* connection, KemString* text)
{
    // Consumes the text: it is destroyed whether or not the send worked, so the caller must pass a
    // constructed string and not touch it afterwards.
    const bool sent = KemCsConnMgrConnSendMsg(connection, KemStringGetCStr(text), KemStringGetLength(text));
    KemStringDestruct(text);
    return sent;
}

// Sends one notification as a request of the given kind with a fresh MessageId. build fills
// the text for that id.
template <typename Build>
bool SendRequest(KemCsEmcpClient* c, int32_t kind, void* requestData, Build build)
{
    // This may open the connection as a side effect. The contact comes with a reference of its
    // own, so it stays valid here even if another thread runs DisconnectVm before the send is
    // finished.
    KemCsContactMgrContact* contact = KemCsEmcpClientGetSendContact(c);
    if (!contact)
        return false;
    uint32_t id;
    {
        // The lock covers just the counter, so building and sending run without it. GetSendContact
        // has already released it, and taking the id inside that call would tie two unrelated
        // steps together. An id is used up even when the build then fails, so gaps in the sequence
        // are normal.
        KemMutexGuard g(&c->lock);
        id = c->nextMessageId++;
    }
    KemString text;
    bool sent = false;
    // A failed builder leaves text unconstructed, so it may be destroyed only inside this branch.
    if (build(&text, id))
    {
        // The contact manager keeps id, kind and requestData together. They come back through
        // KemCsContactMgrContactRequestComplete when an answer arrives, or through
        // ContactRequestTimeout when none does.
        sent = KemCsContactMgrContactSendRequest(contact, id, kind, requestData, kAckTimeout,
                                                 KemStringGetCStr(&text), KemStringGetLength(&text));
        KemStringDestruct(&text);
    }
    KemCsContactMgrContactRelease(contact);
    return sent;
}

// Answers a transaction with a built response and drops its connection reference.
template <typename Build>
bool SendResponse(KemCsEmcpClient* c, KemCsEmcpTransaction* t, Build build)
{
    // A transaction without a connection has already been answered or released, so a second
    // response to it fails here instead of being sent.
    if (!c || !t || !t->connection)
        return false;
    KemString text;
    // The && matters: SendText destroys the text, which exists only if build succeeded.
    const bool sent = build(&text, t->messageId) && SendText(t->connection, &text);
    // Released on failure too. After a false result the transaction is spent, and the caller can
    // neither retry with it nor needs to release it.
    KemCsEmcpTransactionRelease(t);
    return sent;
}

// Drops the send result, since the callers have nothing further to do when an error reply cannot
// go out. The connection reference is left alone, so a caller that owns a transaction must still
// release it.
void SendErrorOn(KemCsEmcpClient* c, int32_t errVal, uint32_t messageId, KemCsConnMgrConn* connection)
{
    KemCsEmcpClientSendError(c, errVal, messageId, connection);
}

// ---- receiving -----------------------------------------------------------------------------

bool LocalAddress(KemCsConnMgrConn* connection, KemString* out)
{
    // Constructed before anything can fail, so callers must destroy out even when the result is
    // false.
    KemStringConstructDefault(out, Alloc());
    return connection && KemCsConnMgrConnGetLocalAddressStr(connection, out);
}

// Whether the manager's certificate on this connection may be trusted; checked once per
// connection.
bool VerifyVm(KemCsEmcpClient* c, KemCsConnMgrConn* connection)
{
    // The lock is held for the whole check because it reads the security settings and updates the
    // remembered result. Callers must therefore not hold it already.
    KemMutexGuard g(&c->lock);
    // The check applies only when the connection is secure, manager verification is on and a CA
    // list is set. In the other cases the function returns true without looking at a certificate.
    if (!connection || !connection->secure || !c->verifyManager || !c->hasCaList)
        return true;
    // Both pointer and id are compared, because a new connection can be allocated at the address
    // of a freed one. The pointer alone would then carry an old result over to a different
    // connection.
    if (c->verifiedConnection != connection || c->verifiedConnectionId != connection->id)
        c->verified = false;
    if (c->verified)
        return true;
    // Filled with the chain result of the TLS handshake; 0 means that the chain verified.
    long verifyResult = 0;
    X509* certificate = KemCsConnMgrConnGetPeerCertificate(connection, &verifyResult);
    bool ok = false;
    // The tests go from the broadest to the narrowest: a certificate exists, its chain verified,
    // and its name matches the configured host. The name test is skipped when host name
    // verification is off.
    if (!certificate)
        KEM_LOG_WARNING(Cat(), "EmcpClient %s: VerifyVm failed - ZivraManager provided no certificate.", Id(c));
    else if (verifyResult != 0)
        KEM_LOG_WARNING(Cat(), "EmcpClient %s: VerifyVm failed - ZivraManager provided an invalid certificate "
                               "(verifyResult=%ld).",
                        Id(c), verifyResult);
    else if (c->verifyManagerHostName && !KemCsTlsCertVerifyHostName(certificate, KemStringGetCStr(&c->hostName)))
        KEM_LOG_WARNING(Cat(), "EmcpClient %s: VerifyVm failed - ZivraManager host name did not verify against "
                               "certificate.",
                        Id(c));
    else
    {
        ok = true;
        // Only success is remembered. After a failure the next message on the same connection runs
        // the full check again.
        c->verified = true;
        c->verifiedConnection = connection;
        c->verifiedConnectionId = connection->id;
        KEM_LOG_INFO(Cat(), "EmcpClient %s: VerifyVm - ZivraManager certificate verified.", Id(c));
    }
    // The certificate came with a reference for this function, which must be given back on the
    // failure paths as well as on success.
    if (certificate)
        X509_free(certificate);
    return ok;
}

// Tells the owner that a request ended without a usable acknowledgement, through the same callback
// that a real one would use. The false flag is what counts; the OK codes and null texts beside it
// are fillers and carry no answer from the manager.
void SignalNoAck(KemCsEmcpClient* c, int32_t kind, void* requestData)
{
    const KemCsEmcpClientCallbacks& cb = c->callbacks;
    switch (kind)
    {
    case KemCsEmcpRequestJoin:
        cb.joinAck(c, c->userData, requestData, false, KEMCSEMCPPARSERREJECTCODETYPE_OK, nullptr, nullptr, nullptr);
        break;
    case KemCsEmcpRequestExit:
        cb.exitAck(c, c->userData, requestData, false);
        break;
    case KemCsEmcpRequestHeartbeat:
        cb.heartbeatAck(c, c->userData, requestData, false, KEMCSEMCPPARSERHEARTBEATSTATUSTYPE_OK);
        break;
    case KemCsEmcpRequestEndpointChanged:
        cb.endpointChangedAck(c, c->userData, requestData, false, KEMCSEMCPPARSERRESULTCODETYPE_OK);
        break;
    case KemCsEmcpRequestAppEvent:
        cb.appEventAck(c, c->userData, requestData, false, KEMCSEMCPPARSERRESULTCODETYPE_OK);
        break;
    case KemCsEmcpRequestConnCheck:
        // The only callback that may be null; Construct insists on the others, which is why they
        // are called without a test.
        if (cb.connCheckAck)
            cb.connCheckAck(c, c->userData, requestData, false, nullptr, nullptr);
        break;
    default:
        break;
    }
}

// The answer holds for the moment of the call, since the lock is released on return and another
// thread may drop the contact right after.
bool IsCurrent(KemCsEmcpClient* c, KemCsContactMgrContact* contact)
{
    KemMutexGuard g(&c->lock);
    return contact && c->contact == contact;
}

// A Connect on a connection that has no contact yet: the manager opening its own connection.
void IncomingConnect(KemCsEmcpClient* c, KemCsEmcpTransaction t, const KemString* endpointId,
                     const KemString* sender, bool connectOk)
{
    const char* from = KemStringGetCStr(sender);
    KemString local;
    // local is constructed from here on whatever the result, and each way out of this function
    // destroys it.
    const bool haveLocal = LocalAddress(t.connection, &local);
    // Held from the checks until the contact is stored and the answer sent. Two managers
    // connecting at the same time can thus not both find the contact slot empty.
    KemMutexLock(&c->lock);
    // Minus one means no error, because 0 is itself a valid error number (SysError).
    int32_t error = -1;
    // An endpoint with a configured manager address opens the connection itself, so an incoming
    // one is refused even when no contact exists at the moment.
    if (c->hasZmAddress)
    {
        KEM_LOG_WARNING(Cat(), "EmcpClient %s: incoming connection from %s not allowed, responding with BadConnection.",
                        Id(c), from);
        error = kErrBadConnection;
    }
    else if (c->contact)
    {
        KEM_LOG_WARNING(Cat(),
                        "EmcpClient %s: incoming connection from %s when one already exists to %s, responding with "
                        "BadSenderId.",
                        Id(c), from, ContactName(c->contact));
        error = kErrBadSenderId;
    }
    else if (!haveLocal)
    {
        KEM_LOG_WARNING(Cat(),
                        "EmcpClient %s: GetConnLocalAddressStr failed on incoming connection from %s, responding with "
                        "SysError.",
                        Id(c), from);
        error = kErrSysError;
    }
    KemCsContactMgrContact* created = nullptr;
    // With a wrong endpoint id no contact is made, but the flow goes on: the manager still gets a
    // ConnectResponse carrying the refusal, and the owner is told.
    if (error < 0 && connectOk)
    {
        // The contact must match the connection it is about to take over, so the security flag
        // follows the connection and not an earlier address setting.
        c->isSecure = t.connection->secure != 0;
        created = KemCsContactMgrNewContact(&c->contactMgr, sender, c->isSecure, c);
        if (!created)
        {
            KEM_LOG_WARNING(Cat(),
                            "EmcpClient %s: ContactMgrNewContact failed on incoming connection from %s, responding with "
                            "SysError.",
                            Id(c), from);
            error = kErrSysError;
        }
        else if (!KemCsContactMgrContactUseConn(created, &c->contactMgr.connMgr, t.connection))
        {
            // Two steps undo NewContact: the manager forgets the contact, then the reference
            // returned by NewContact is released.
            KemCsContactMgrDeleteContact(&c->contactMgr, created);
            KemCsContactMgrContactRelease(created);
            created = nullptr;
            KEM_LOG_WARNING(Cat(),
                            "EmcpClient %s: UseConnection failed on incoming connection from %s, responding with "
                            "SysError.",
                            Id(c), from);
            error = kErrSysError;
        }
        else
            c->contact = created;
    }
    // The error reply is sent after unlocking. This branch ends the transaction itself, so t must
    // not be used after it.
    if (error >= 0)
    {
        KemMutexUnlock(&c->lock);
        SendErrorOn(c, error, t.messageId, t.connection);
        KemCsEmcpTransactionRelease(&t);
        KemStringDestruct(&local);
        return;
    }
    // The response works on a copy because it releases and clears the transaction it is given.
    // Counted through: t arrives with one reference, the next line makes two, the response drops
    // one, and the release at the end drops the last.
    KemCsEmcpTransaction answer = t;
    KemCsConnMgrConnRef(answer.connection); // the response consumes one reference, t keeps its own
    // Sending under the lock works because the response path does not take the client's lock.
    const bool sent = KemCsEmcpClientSendConnectResponse(c, &answer, connectOk);
    // Withdrawn before unlocking, so no other thread can pick up a contact whose manager never got
    // its ConnectResponse. The contact itself is deleted further down, outside the lock.
    if (!sent && created)
        c->contact = nullptr;
    KemMutexUnlock(&c->lock);
    // The owner is called after unlocking, since it may well react by sending a Join, which takes
    // the lock.
    if (sent)
        c->callbacks.connect(c, c->userData, endpointId, sender, &local, connectOk);
    else
    {
        if (created)
        {
            KemCsContactMgrDeleteContact(&c->contactMgr, created);
            KemCsContactMgrContactRelease(created);
        }
        KEM_LOG_WARNING(Cat(), "EmcpClient %s: ConnectResponse failed on incoming connection from %s, ignoring request.",
                        Id(c), from);
    }
    KemCsEmcpTransactionRelease(&t);
    KemStringDestruct(&local);
}

// Hands a command to the owner; takes over the transaction.
void ProcessCommand(KemCsEmcpClient* c, const KemCsEmcpMessage* m, KemCsEmcpTransaction t, const KemString* sender,
                    KemCsContactMgrContact* contact)
{
    const char* from = KemStringGetCStr(sender);
    // A contact that was dropped or replaced can still deliver messages that were under way. They
    // are answered but do not reach the owner.
    if (contact && !IsCurrent(c, contact))
    {
        KEM_LOG_INFO(Cat(), "EmcpClient %s: Command received on old contact (%s), responding with Disconnecting.",
                     Id(c), from);
        SendErrorOn(c, kErrDisconnecting, t.messageId, t.connection);
        KemCsEmcpTransactionRelease(&t);
        return;
    }
    // On a connection that belongs to no contact, Connect is the only command accepted; it is the
    // one that creates the contact.
    if (!contact && m->messageKind != KemCsEmcpCommandConnect)
    {
        KEM_LOG_INFO(Cat(),
                     "EmcpClient %s: Did not receive Connect message from new contact (%s), responding with "
                     "ConnectExpected.",
                     Id(c), from);
        SendErrorOn(c, kErrConnectExpected, t.messageId, t.connection);
        KemCsEmcpTransactionRelease(&t);
        return;
    }
    const KemCsEmcpClientCallbacks& cb = c->callbacks;
    void* ud = c->userData;
    // Becomes true when the getter accepts the message. From then on the transaction belongs to
    // the callback's owner, who must answer it with the matching Send...Response or release it.
    // While it is false, the transaction is still ours and ends in the BadMessage reply below.
    bool taken = false;
    switch (m->messageKind)
    {
    case KemCsEmcpCommandConnect:
    {
        const KemString* endpointId = nullptr;
        if (!(taken = KemCsEmcpMessageGetCommandConnect(m, &endpointId)))
            break;
        // An exact, case-sensitive comparison. The lengths are compared first so that memcmp does
        // not read past the shorter id and a mere prefix does not match.
        const bool connectOk = KemStringGetLength(endpointId) == KemStringGetLength(&c->epId) &&
                               memcmp(KemStringGetCStr(endpointId), KemStringGetCStr(&c->epId),
                                      KemStringGetLength(endpointId)) == 0;
        if (!contact)
        {
            IncomingConnect(c, t, endpointId, sender, connectOk);
            return;
        }
        KemString local;
        // Read before the response is sent, because the response releases the connection and sets
        // t.connection to null.
        const bool haveLocal = LocalAddress(t.connection, &local);
        KemCsEmcpClientSendConnectResponse(c, &t, connectOk);
        // On a known contact the owner hears about a Connect only when it was refused; a repeated
        // good one is just answered.
        if (!connectOk)
            cb.connect(c, ud, endpointId, sender, haveLocal ? &local : nullptr, false);
        KemStringDestruct(&local);
        return;
    }
    case KemCsEmcpCommandStartUpdates:
        if ((taken = KemCsEmcpMessageGetCommandStartUpdates(m)))
            cb.startUpdates(c, ud, t);
        break;
    case KemCsEmcpCommandJoinConf:
    {
        // Filled by the getter and meaningful only when it returns true. The texts and the buffer
        // point into the decoded message, which is destroyed at the end of ProcessMsg, so the
        // owner must copy what it wants to keep beyond the callback. The same holds for the other
        // commands.
        const KemString *conference, *name, *router, *address, *info;
        const KemDataBuffer* app;
        bool resume;
        if ((taken = KemCsEmcpMessageGetCommandJoinConf(m, &conference, &name, &resume, &router, &address, &info,
                                                        &app)))
            cb.joinConf(c, ud, t, conference, name, resume, router, address, info, app);
        break;
    }
    case KemCsEmcpCommandLeaveConf:
        if ((taken = KemCsEmcpMessageGetCommandLeaveConf(m)))
            cb.leaveConf(c, ud, t);
        break;
    case KemCsEmcpCommandStartRing:
    {
        const KemString* source;
        uint32_t duration;
        const KemDataBuffer* info;
        if ((taken = KemCsEmcpMessageGetCommandStartRing(m, &source, &duration, &info)))
            cb.startRing(c, ud, t, source, duration, info);
        break;
    }
    case KemCsEmcpCommandStopRing:
        if ((taken = KemCsEmcpMessageGetCommandStopRing(m)))
            cb.stopRing(c, ud, t);
        break;
    case KemCsEmcpCommandStartAlert:
    {
        const KemString* target;
        const KemDataBuffer* info;
        if ((taken = KemCsEmcpMessageGetCommandStartAlert(m, &target, &info)))
            cb.startAlert(c, ud, t, target, info);
        break;
    }
    case KemCsEmcpCommandStopAlert:
    {
        uint32_t reason;
        if ((taken = KemCsEmcpMessageGetCommandStopAlert(m, &reason)))
            cb.stopAlert(c, ud, t, reason);
        break;
    }
    case KemCsEmcpCommandEndpointStatus:
        if ((taken = KemCsEmcpMessageGetCommandEndpointStatus(m)))
            cb.endpointStatus(c, ud, t);
        break;
    case KemCsEmcpCommandAppMsg:
    {
        const KemDataBuffer* payload;
        if ((taken = KemCsEmcpMessageGetCommandAppMsg(m, &payload)))
            cb.appMsg(c, ud, t, payload);
        break;
    }
    case KemCsEmcpCommandReset:
    {
        uint32_t type;
        if ((taken = KemCsEmcpMessageGetCommandReset(m, &type)))
            cb.reset(c, ud, t, type);
        break;
    }
    // Kind 12, an element that the endpoint does not know, lands here. taken stays false, so the
    // sender gets a BadMessage reply as well.
    default:
        KEM_LOG_ERROR(Cat(), "EmcpClient %s: Unknown Command (%d) received from %s.", Id(c), int(m->messageKind),
                      from);
        break;
    }
    if (taken)
        return;
    KEM_LOG_ERROR(Cat(), "EmcpClient %s: Command from %s could not be processed, responding with BadMessage.", Id(c),
                  from);
    // Reached when a getter rejected the message or the kind is unknown. No callback has run, so
    // the reply and the release both fall to this function.
    SendErrorOn(c, kErrBadMessage, t.messageId, t.connection);
    KemCsEmcpTransactionRelease(&t);
}

void ProcessAck(KemCsEmcpClient* c, const KemCsEmcpMessage* m, int32_t kind, void* requestData,
                const KemString* sender, KemCsConnMgrConn* connection)
{
    const char* from = KemStringGetCStr(sender);
    // The request kinds and the acknowledgement kinds share the numbers 1 to 6, which makes this
    // direct comparison possible. The request has already been completed in the contact manager,
    // so each path from here must end in one callback, or the owner would wait for an answer that
    // no time-out will deliver.
    if (int32_t(m->messageKind) != kind)
    {
        KEM_LOG_ERROR(Cat(), "EmcpClient %s: Ack mismatch. Expected a %s Ack, got a %s Ack, signaling NoAck.", Id(c),
                      KemCsEmcpRequestTypeName(kind), KemCsEmcpRequestTypeName(int32_t(m->messageKind)));
        // Signalled for the kind that was sent, not the kind that arrived, because requestData
        // belongs to the sent one.
        SignalNoAck(c, kind, requestData);
        return;
    }
    // Checked before the owner sees any field, so an acknowledgement over an unverified connection
    // counts as no acknowledgement.
    if (!VerifyVm(c, connection))
    {
        KEM_LOG_ERROR(Cat(), "EmcpClient %s: Security check of ZivraManager failed, signaling NoAck.", Id(c));
        SignalNoAck(c, kind, requestData);
        return;
    }
    const KemCsEmcpClientCallbacks& cb = c->callbacks;
    void* ud = c->userData;
    bool taken = false;
    switch (kind)
    {
    case KemCsEmcpRequestJoin:
    {
        uint32_t reject;
        const KemString *version, *session, *participant;
        // The texts point into the decoded message and end with it. Acknowledgement also covers a
        // rejected Join: the flag is true and reject carries the reason.
        if ((taken = KemCsEmcpMessageGetAcknowledgementJoin(m, &reject, &version, &session, &participant)))
            cb.joinAck(c, ud, requestData, true, reject, version, session, participant);
        break;
    }
    case KemCsEmcpRequestExit:
        if ((taken = KemCsEmcpMessageGetAcknowledgementExit(m)))
            cb.exitAck(c, ud, requestData, true);
        break;
    case KemCsEmcpRequestHeartbeat:
    {
        uint32_t status;
        if ((taken = KemCsEmcpMessageGetAcknowledgementHeartbeat(m, &status)))
            cb.heartbeatAck(c, ud, requestData, true, status);
        break;
    }
    case KemCsEmcpRequestEndpointChanged:
    {
        uint32_t code;
        if ((taken = KemCsEmcpMessageGetAcknowledgementEndpointChanged(m, &code)))
            cb.endpointChangedAck(c, ud, requestData, true, code);
        break;
    }
    case KemCsEmcpRequestAppEvent:
    {
        uint32_t code;
        if ((taken = KemCsEmcpMessageGetAcknowledgementAppEvent(m, &code)))
            cb.appEventAck(c, ud, requestData, true, code);
        break;
    }
    case KemCsEmcpRequestConnCheck:
        if ((taken = KemCsEmcpMessageGetAcknowledgementConnCheck(m)))
        {
            // The owner learns which manager answered and which local address the connection uses.
            // If the address cannot be read, null is passed, but the check still counts as
            // acknowledged.
            KemString local;
            const bool haveLocal = LocalAddress(connection, &local);
            if (cb.connCheckAck)
                cb.connCheckAck(c, ud, requestData, true, sender, haveLocal ? &local : nullptr);
            KemStringDestruct(&local);
        }
        break;
    default:
        KEM_LOG_ERROR(Cat(), "EmcpClient %s: Unknown Acknowledgement (%d) received from %s.", Id(c), int(kind), from);
        SignalNoAck(c, kind, requestData);
        return;
    }
    if (taken)
        return;
    KEM_LOG_ERROR(Cat(), "EmcpClient %s: %s Acknowledgement from %s could not be processed, signaling NoAck.", Id(c),
                  KemCsEmcpRequestTypeName(kind), from);
    // The getter refused the content although the kind was right; the owner's request still has to
    // end.
    SignalNoAck(c, kind, requestData);
}

// ---- contact manager callbacks ---------------------------------------------------------------

void ContactMsgReceived(KemCsContactMgrContact* contact, void* userData, KemCsConnMgrConn* connection,
                        const uint8_t* bytes, uint32_t length)
{
    // The user data is the client itself, given to NewContact when the contact was made.
    auto* c = static_cast<KemCsEmcpClient*>(userData);
    KEM_LOG_INFO(Cat(), "EmcpClient %s: message received from %s.", Id(c), ContactName(contact));
    KemCsEmcpClientProcessMsg(c, reinterpret_cast<const char*>(bytes), length, contact, connection);
}

void ContactRequestTimeout(KemCsContactMgrContact* contact, void* userData, uint32_t, int32_t requestType,
                           void* requestData)
{
    auto* c = static_cast<KemCsEmcpClient*>(userData);
    if (!IsCurrent(c, contact))
        return; // a time-out of an old contact no longer counts
    KEM_LOG_INFO(Cat(), "EmcpClient %s: no %s acknowledgement received from %s.", Id(c),
                 KemCsEmcpRequestTypeName(requestType), ContactName(contact));
    SignalNoAck(c, requestType, requestData);
}

// Handles a connection that is not yet tied to a contact. A null contact makes ProcessMsg look the
// sender up by its id, and either move a known contact to this connection or expect a Connect.
void MsgReceived(KemCsContactMgr*, void* userData, KemCsConnMgrConn* connection, const uint8_t* bytes,
                 uint32_t length)
{
    auto* c = static_cast<KemCsEmcpClient*>(userData);
    KEM_LOG_INFO(Cat(), "EmcpClient %s: message received on unassociated connection %p.", Id(c),
                 static_cast<void*>(connection));
    KemCsEmcpClientProcessMsg(c, reinterpret_cast<const char*>(bytes), length, nullptr, connection);
}

} // namespace

// ---- names ---------------------------------------------------------------------------------

const char* KemCsEmcpRequestTypeName(int32_t kind)
{
    // Kinds start at 1, so the index is kind - 1: 1 gives "Join" and 6 gives "ConnCheck". 0, 7 and
    // negative values give "UNKNOWN". The order must follow the notification enumeration, because
    // acknowledgement kinds are named through this table too.
    static const char* const names[] = {"Join", "Exit", "Heartbeat", "EndpointChanged", "AppEvent", "ConnCheck"};
    return kind >= 1 && kind <= 6 ? names[kind - 1] : "UNKNOWN";
}

const char* KemCsEmcpCommandTypeName(uint32_t kind)
{
    // The order must follow the command enumeration: 1 gives "Connect", 11 gives "Reset", and 12
    // falls through to "UNKNOWN".
    static const char* const names[] = {"Connect",    "StartUpdates", "JoinConf",  "LeaveConf",
                                        "StartRing",  "StopRing",     "StartAlert", "StopAlert",
                                        "EndpointStatus", "AppMsg",   "Reset"};
    return kind >= 1 && kind <= 11 ? names[kind - 1] : "UNKNOWN";
}

void KemCsEmcpTransactionRelease(KemCsEmcpTransaction* transaction)
{
    // Clearing the pointer makes a second release of the same transaction do nothing. This
    // protects one struct only: a copy has its own pointer and needs a reference of its own.
    if (transaction && transaction->connection)
    {
        KemCsConnMgrConnRelease(transaction->connection);
        transaction->connection = nullptr;
    }
}

// ---- lifecycle -------------------------------------------------------------------------------

KemCsEmcpClient* KemCsEmcpClientConstruct(KemCsEmcpClient* c, const KemString* sysVersion, const KemString* epId,
                                          KemTimerManager* timerManager, uint32_t socketEngines,
                                          int32_t threadPriority, const KemCsProxyInfo* proxyInfo,
                                          int32_t precedence, bool enableTls,
                                          const KemCsEmcpClientCallbacks* callbacks, void* userData)
{
    // Each null return leaves nothing constructed, so Destruct must not be called after one. An
    // empty epId is refused because it is the sender id of the outgoing messages.
    if (!c || !Given(epId) || !timerManager || socketEngines == 0 || !callbacks)
        return nullptr;
    const KemCsEmcpClientCallbacks& cb = *callbacks;
    // These callbacks are called later without a null test, so all must be present. connCheckAck
    // is absent from the list because its callers test it.
    if (!cb.startUpdates || !cb.joinConf || !cb.leaveConf || !cb.startRing || !cb.stopRing || !cb.startAlert ||
        !cb.stopAlert || !cb.endpointStatus || !cb.appMsg || !cb.reset || !cb.joinAck || !cb.exitAck ||
        !cb.heartbeatAck || !cb.endpointChangedAck || !cb.appEventAck || !cb.connect)
        return nullptr;
    // Without a version from the owner, Join reports the module's current version text. It is
    // copied now, so a later change of compatibility mode does not alter it.
    if (!KemStringConstructCopy(&c->sysVersion, sysVersion ? sysVersion : KemCsEmcpGetVersion()))
    {
        KEM_LOG_ERROR(Cat(), "EmcpClient construct failed - StringConstructCopy of sysVersion failed.");
        return nullptr;
    }
    // From here on each failure undoes the finished steps in reverse order; a new step needs its
    // counterpart in the later failure branches.
    if (!KemStringConstructCopy(&c->epId, epId))
    {
        KemStringDestruct(&c->sysVersion);
        KEM_LOG_ERROR(Cat(), "EmcpClient construct failed - StringConstructCopy of epId failed.");
        return nullptr;
    }
    KemMutexConstruct(&c->lock);
    if (!KemStringConstructDefault(&c->hostName, Alloc()))
    {
        KemMutexDestruct(&c->lock);
        KemStringDestruct(&c->epId);
        KemStringDestruct(&c->sysVersion);
        KEM_LOG_ERROR(Cat(), "EmcpClient construct failed - StringConstructDefault failed.");
        return nullptr;
    }
    c->userData = userData;
    // The table is copied, so the caller's struct need not outlive this call. It is stored before
    // the contact manager is built, because the manager receives the client as user data for its
    // own callbacks.
    c->callbacks = cb;
    const KemCsContactMgrCallbacks contactCallbacks = {ContactMsgReceived, ContactRequestTimeout};
    if (!KemCsContactMgrConstruct(&c->contactMgr, timerManager, socketEngines, threadPriority, proxyInfo, precedence,
                                  enableTls, &contactCallbacks, MsgReceived, c))
    {
        KemStringDestruct(&c->hostName);
        KemMutexDestruct(&c->lock);
        KemStringDestruct(&c->epId);
        KemStringDestruct(&c->sysVersion);
        KEM_LOG_ERROR(Cat(), "EmcpClient construct failed - ContactMgrConstruct failed.");
        return nullptr;
    }
    // Ids start at 0 and belong to the client, so they continue across contacts.
    c->nextMessageId = 0;
    c->hasZmAddress = false;
    c->isSecure = false;
    c->requirePeerCertificate = false;
    c->hasCaList = c->hasCert = c->hasPrivateKey = c->hasKeyPassword = false;
    // Both checks start switched on; the two setters below are the way to relax them.
    c->verifyManager = true;
    c->verifyManagerHostName = true;
    c->verified = false;
    c->verifiedConnection = nullptr;
    c->verifiedConnectionId = 0;
    c->contact = nullptr;
    KEM_LOG_INFO(Cat(), "EmcpClient %s constructed (sysVersion:%s, socketEngines:%lu, enableTls:%s).", Id(c),
                 KemStringGetCStr(&c->sysVersion), static_cast<unsigned long>(socketEngines),
                 enableTls ? "TRUE" : "FALSE");
    return c;
}

void KemCsEmcpClientDestruct(KemCsEmcpClient* c)
{
    if (!c)
        return;
    // The order matters: the contact goes first, then the manager stops, and only then are the
    // strings and the lock freed, because the manager's callbacks use them.
    KemCsEmcpClientDisconnectVm(c);
    KemCsContactMgrStop(&c->contactMgr);
    KEM_LOG_INFO(Cat(), "EmcpClient %s destructed .", Id(c));
    KemCsContactMgrDestruct(&c->contactMgr);
    // No lock is taken for these two, as the contact manager is already gone.
    ClearAddress(c);
    ClearSecurity(c);
    KemStringDestruct(&c->hostName);
    KemMutexDestruct(&c->lock);
    KemStringDestruct(&c->epId);
    KemStringDestruct(&c->sysVersion);
}

void KemCsEmcpClientStart(KemCsEmcpClient* c)
{
    if (c)
        KemCsContactMgrStart(&c->contactMgr);
}

void KemCsEmcpClientStop(KemCsEmcpClient* c)
{
    if (!c)
        return;
    // Drops the contact but keeps address and security settings, so they need not be set again
    // after a new Start.
    KemCsEmcpClientDisconnectVm(c);
    KemCsContactMgrStop(&c->contactMgr);
}

void KemCsEmcpClientDisconnectVm(KemCsEmcpClient* c)
{
    if (!c)
        return;
    KemCsContactMgrContact* contact;
    {
        KemMutexGuard g(&c->lock);
        contact = c->contact;
        // Taking the pointer and clearing the field in one locked step lets one caller win: a
        // second concurrent call finds null and returns.
        c->contact = nullptr;
        if (contact)
            KEM_LOG_INFO(Cat(), "EmcpClient %s DisconnectVm .", Id(c));
    }
    if (!contact)
        return;
    // Done outside the lock. The address stays set, so the next notification makes GetSendContact
    // open a fresh contact.
    KemCsContactMgrDeleteContact(&c->contactMgr, contact);
    // Gives back the NewContact reference that the contact field held. A sender still using the
    // contact has its own.
    KemCsContactMgrContactRelease(contact);
}

bool KemCsEmcpClientChangeZmAddress(KemCsEmcpClient* c, const KemString* zmId, const KemString* zmAddress)
{
    if (!c || !AddressAllowed(zmId, zmAddress))
        return false;
    // Only the settings change here. A contact that already exists stays in use, since
    // GetSendContact prefers it; the new address takes effect after DisconnectVm.
    KemMutexGuard g(&c->lock);
    KEM_LOG_INFO(Cat(), "EmcpClient %s: ChangeZmAddress for ZM %s to %s.", Id(c), Text(zmId), Text(zmAddress));
    const bool set = SetZmAddress(c, zmId, zmAddress);
    // A plain address carries no TLS data, so what an earlier secure address left behind is
    // removed, also when setting the address failed.
    ClearSecurity(c);
    return set;
}

bool KemCsEmcpClientChangeZmAddressSecure(KemCsEmcpClient* c, const KemString* zmId, const KemString* zmAddress,
                                          const KemString* caList, const KemString* cert,
                                          const KemString* privateKey, const KemString* keyPassword,
                                          bool requirePeerCertificate)
{
    if (!c || !AddressAllowed(zmId, zmAddress))
        return false;
    KemMutexGuard g(&c->lock);
    KEM_LOG_INFO(Cat(), "EmcpClient %s: ChangeZmAddressSecure for ZM %s to %s.", Id(c), Text(zmId), Text(zmAddress));
    bool ok = SetZmAddress(c, zmId, zmAddress);
    // Covers two cases: copying the address failed (false), or an empty address cleared it (true).
    // Neither leaves a peer for the security data to belong to.
    if (!ok || !c->hasZmAddress)
    {
        ClearSecurity(c);
        return ok;
    }
    c->requirePeerCertificate = requirePeerCertificate;
    struct Field
    {
        KemString* field;
        bool* present;
        const KemString* value;
        const char* name;
    } fields[] = {{&c->caList, &c->hasCaList, caList, "caList"},
                  {&c->cert, &c->hasCert, cert, "cert"},
                  {&c->privateKey, &c->hasPrivateKey, privateKey, "privateKey"},
                  {&c->keyPassword, &c->hasKeyPassword, keyPassword, "keyPassword"}};
    for (const Field& f : fields)
    {
        // The loop does not stop at a failure, so each text that could not be copied gets its own
        // log line. The clean-up below then removes the ones that were stored.
        if (!SetOptional(f.field, f.present, f.value))
        {
            KEM_LOG_ERROR(Cat(), "EmcpClient %s: SetSecurityInfo failed - StringConstructCopy of %s failed.", Id(c),
                          f.name);
            ok = false;
        }
    }
    // The host name is what VerifyVm compares with the certificate, so it is derived from the
    // address just stored, and only when the fields above are complete.
    ok = ok && SetVmHostName(c);
    c->isSecure = ok;
    // All or nothing: after a failure neither the address nor a part of the credentials remains,
    // so no connection can be opened with a mixture of old and new settings.
    if (!ok)
    {
        ClearAddress(c);
        ClearSecurity(c);
    }
    // An earlier result was reached with another CA list or host name and no longer counts, even
    // if the connection stays the same.
    c->verified = false;
    return ok;
}

void KemCsEmcpClientSetVerifyManager(KemCsEmcpClient* c, bool verify)
{
    if (!c)
        return;
    KemMutexGuard g(&c->lock);
    c->verifyManager = verify;
    // Forces the next message to be judged under the new setting instead of a remembered result.
    c->verified = false;
}

void KemCsEmcpClientSetVerifyManagerHostName(KemCsEmcpClient* c, bool verifyHostName)
{
    if (!c)
        return;
    KemMutexGuard g(&c->lock);
    c->verifyManagerHostName = verifyHostName;
    // A result obtained without the name check must not stand in for one with it, so it is
    // forgotten here as well.
    c->verified = false;
}

// Returns a contact with a reference that the caller must release, or null when there is neither a
// contact nor an address. The lock spans test and creation, so two threads sending at once share
// one contact instead of opening two.
KemCsContactMgrContact* KemCsEmcpClientGetSendContact(KemCsEmcpClient* c)
{
    if (!c)
        return nullptr;
    KemMutexGuard g(&c->lock);
    if (c->contact)
        return KemCsContactMgrContactRef(c->contact);
    // No address means that the endpoint waits for the manager to connect; until IncomingConnect
    // stores a contact, notifications fail here.
    if (!c->hasZmAddress)
        return nullptr;
    KemCsContactMgrContact* contact = KemCsContactMgrNewContact(&c->contactMgr, &c->zmId, c->isSecure, c);
    if (!contact)
    {
        KEM_LOG_ERROR(Cat(), "EmcpClient %s: GetSendContact failed - ContactMgrNewContact failed.", Id(c));
        return nullptr;
    }
    // The handshake checks the chain and the name together; without the name check it accepts the
    // certificate and VerifyVm checks the chain on the handshake's result before any message counts.
    if (!KemCsContactMgrContactConnectTo(contact, &c->contactMgr.connMgr, &c->zmAddress, kConnectTimeout,
                                         kReconnectDelay, true, kMaxReconnects, c->isSecure,
                                         c->hasCaList ? &c->caList : nullptr, c->hasCert ? &c->cert : nullptr,
                                         c->hasPrivateKey ? &c->privateKey : nullptr,
                                         c->hasKeyPassword ? &c->keyPassword : nullptr, false,
                                         c->verifyManager && c->verifyManagerHostName))
    {
        KEM_LOG_ERROR(Cat(), "EmcpClient %s: GetSendContact failed - ConnectToContact failed.", Id(c));
        // The contact was not stored yet, so taking it out of the manager and dropping our
        // reference undoes the creation completely; the next send tries again.
        KemCsContactMgrDeleteContact(&c->contactMgr, contact);
        KemCsContactMgrContactRelease(contact);
        return nullptr;
    }
    c->contact = contact; // the NewContact reference
    // A second reference for the caller, beside the one that the contact field keeps until
    // DisconnectVm.
    return KemCsContactMgrContactRef(contact);
}

// ---- notifications ---------------------------------------------------------------------------

bool KemCsEmcpClientSendJoin(KemCsEmcpClient* c, void* requestData, const KemString* localAddress,
                             const KemString* sessionId, const KemString* endpointName, const KemString* locationTag,
                             const KemString* externalAddress, uint32_t heartbeatTimeout)
{
    // Capturing by reference works because SendRequest runs the builder before it returns. A true
    // result means that the request was handed over; the manager's verdict comes later through
    // joinAck.
    return c && SendRequest(c, KemCsEmcpRequestJoin, requestData, [&](KemString* out, uint32_t id) {
               return KemCsEmcpJoinNotificationConstruct(out, id, &c->epId, &c->sysVersion, localAddress, sessionId,
                                                         endpointName, locationTag, externalAddress,
                                                         heartbeatTimeout) != nullptr;
           });
}

bool KemCsEmcpClientSendExit(KemCsEmcpClient* c, void* requestData)
{
    return c && SendRequest(c, KemCsEmcpRequestExit, requestData, [&](KemString* out, uint32_t id) {
               return KemCsEmcpExitNotificationConstruct(out, id, &c->epId) != nullptr;
           });
}

bool KemCsEmcpClientSendHeartbeat(KemCsEmcpClient* c, void* requestData)
{
    return c && SendRequest(c, KemCsEmcpRequestHeartbeat, requestData, [&](KemString* out, uint32_t id) {
               return KemCsEmcpHeartbeatNotificationConstruct(out, id, &c->epId) != nullptr;
           });
}

bool KemCsEmcpClientSendEndpointChanged(KemCsEmcpClient* c, void* requestData, const KemString* conferenceId,
                                        const KemString* routerId, bool ringing, int32_t lastRing, bool alerting,
                                        int32_t lastAlert)
{
    return c && SendRequest(c, KemCsEmcpRequestEndpointChanged, requestData, [&](KemString* out, uint32_t id) {
               return KemCsEmcpEndpointChangedNotificationConstruct(out, id, &c->epId, conferenceId, routerId,
                                                                    ringing, lastRing, alerting,
                                                                    lastAlert) != nullptr;
           });
}

bool KemCsEmcpClientSendAppEvent(KemCsEmcpClient* c, void* requestData, const KemDataBuffer* eventData)
{
    // Null event data makes the builder fail, so the result is false and nothing is sent.
    return c && SendRequest(c, KemCsEmcpRequestAppEvent, requestData, [&](KemString* out, uint32_t id) {
               return KemCsEmcpAppEventNotificationConstruct(out, id, &c->epId, eventData) != nullptr;
           });
}

bool KemCsEmcpClientSendConnCheck(KemCsEmcpClient* c, void* requestData)
{
    // In compatibility mode 204 the builder returns null and the result is false. By then
    // SendRequest has already obtained the contact and used an id, so the call can still open a
    // connection.
    return c && SendRequest(c, KemCsEmcpRequestConnCheck, requestData, [&](KemString* out, uint32_t id) {
               return KemCsEmcpConnCheckNotificationConstruct(out, id, &c->epId) != nullptr;
           });
}

// ---- responses -------------------------------------------------------------------------------

bool KemCsEmcpClientSendConnectResponse(KemCsEmcpClient* c, KemCsEmcpTransaction* t, bool connectOk)
{
    // Consumes the transaction's reference and clears its connection, as the other response
    // functions do. A caller that needs the connection afterwards must take an extra reference
    // first, as IncomingConnect does.
    return SendResponse(c, t, [&](KemString* out, uint32_t id) {
        return KemCsEmcpConnectResponseConstruct(out, id, &c->epId, connectOk) != nullptr;
    });
}

// Kind is pasted into the name of the function and of its builder, so it must be spelled exactly
// as in KemCsEmcp<Kind>ResponseConstruct. A result code outside the builder's list makes the build
// fail: nothing is sent, yet the transaction is spent.
#define KEM_CS_EMCP_CLIENT_RESULT_RESPONSE(Kind)                                                                  \
    bool KemCsEmcpClientSend##Kind##Response(KemCsEmcpClient* c, KemCsEmcpTransaction* t, int32_t resultCode)     \
    {                                                                                                             \
        return SendResponse(c, t, [&](KemString* out, uint32_t id) {                                              \
            return KemCsEmcp##Kind##ResponseConstruct(out, id, &c->epId, resultCode) != nullptr;                  \
        });                                                                                                       \
    }

// Only the responses whose single payload is a result code fit the macro. Connect takes a flag,
// and EndpointStatus and AppMsg carry more data, so those are written out.
KEM_CS_EMCP_CLIENT_RESULT_RESPONSE(StartUpdates)
KEM_CS_EMCP_CLIENT_RESULT_RESPONSE(JoinConf)
KEM_CS_EMCP_CLIENT_RESULT_RESPONSE(LeaveConf)
KEM_CS_EMCP_CLIENT_RESULT_RESPONSE(StartRing)
KEM_CS_EMCP_CLIENT_RESULT_RESPONSE(StopRing)
KEM_CS_EMCP_CLIENT_RESULT_RESPONSE(StartAlert)
KEM_CS_EMCP_CLIENT_RESULT_RESPONSE(StopAlert)
KEM_CS_EMCP_CLIENT_RESULT_RESPONSE(Reset)

bool KemCsEmcpClientSendEndpointStatusResponse(KemCsEmcpClient* c, KemCsEmcpTransaction* t,
                                               const KemString* conferenceId, const KemString* routerId,
                                               bool ringing, int32_t lastRing, bool alerting, int32_t lastAlert)
{
    return SendResponse(c, t, [&](KemString* out, uint32_t id) {
        return KemCsEmcpEndpointStatusResponseConstruct(out, id, &c->epId, conferenceId, routerId, ringing, lastRing,
                                                        alerting, lastAlert) != nullptr;
    });
}

bool KemCsEmcpClientSendAppMsgResponse(KemCsEmcpClient* c, KemCsEmcpTransaction* t, int32_t resultCode,
                                       const KemDataBuffer* resultData)
{
    // Null or empty resultData is allowed and leaves just the result code in the message.
    return SendResponse(c, t, [&](KemString* out, uint32_t id) {
        return KemCsEmcpAppMsgResponseConstruct(out, id, &c->epId, resultCode, resultData) != nullptr;
    });
}

// Works on a bare connection and borrows it: unlike a response, it releases no reference, so the
// caller's transaction stays open.
bool KemCsEmcpClientSendError(KemCsEmcpClient* c, int32_t errVal, uint32_t messageId, KemCsConnMgrConn* connection)
{
    if (!c || !connection)
        return false;
    KemString text;
    // If the builder fails, SendText is not reached and there is no text to destroy.
    return KemCsEmcpErrorConstruct(&text, messageId, &c->epId, errVal) && SendText(connection, &text);
}

// ---- receiving -----------------------------------------------------------------------------

void KemCsEmcpClientProcessMsg(KemCsEmcpClient* c, const char* text, uint32_t length,
                               KemCsContactMgrContact* contact, KemCsConnMgrConn* connection)
{
    if (!c || !text)
        return;
    const char* from = ContactName(contact);
    KemCsEmcpMessage m;
    // Text that cannot be decoded gets no reply, as there is no message id to answer to. Nothing
    // needs destroying on this path.
    if (!KemCsEmcpMessageConstruct(&m, text, length))
    {
        KEM_LOG_WARNING(Cat(), "EmcpClient %s: parsing error on message from %s.", Id(c), from);
        return;
    }
    const KemString *version, *sender;
    uint32_t messageId, contentKind;
    if (!KemCsEmcpMessageGetInfo(&m, &version, &sender, &messageId, &contentKind))
    {
        KEM_LOG_WARNING(Cat(), "EmcpClient %s: message info error in message from %s.", Id(c), from);
        KemCsEmcpMessageDestruct(&m);
        return;
    }
    // Without a contact the log name comes from the message itself. It points into m, so it is
    // usable only until the message is destroyed.
    if (!contact)
        from = KemStringGetCStr(sender);
    // Compares two numbers only: against "1.6.2", a message with "1.6.9" passes and one with
    // "1.7.2" does not.
    if (!KemCsEmcpVersionIsCompatible(version))
    {
        KEM_LOG_WARNING(Cat(), "EmcpClient %s: recived message with an incompatible version (%s) from %s.", Id(c),
                        KemStringGetCStr(version), from);
        // Only a command expects an answer. An acknowledgement with a wrong version is dropped
        // before it completes its request, so that request ends through its time-out.
        if (contentKind == KemCsEmcpContentCommand)
            SendErrorOn(c, kErrBadVersion, messageId, connection);
        KemCsEmcpMessageDestruct(&m);
        return;
    }
    // A sender id that differs from the contact's is only logged and the message is still
    // processed. In compatibility mode 204 the comparison is skipped.
    if (contact && KemCsEmcpGetCompatibilityMode() != KemCsEmcpCompatibility204 &&
        (KemStringGetLength(&contact->id) != KemStringGetLength(sender) ||
         memcmp(KemStringGetCStr(&contact->id), KemStringGetCStr(sender), KemStringGetLength(sender)) != 0))
        KEM_LOG_DEBUG(Cat(), "EmcpClient %s: message from %s had a bad sender id (%s).", Id(c), from,
                      KemStringGetCStr(sender));

    switch (contentKind)
    {
    case KemCsEmcpContentCommand:
    {
        KEM_LOG_INFO(Cat(), "EmcpClient %s: %s Command received from %s.", Id(c),
                     KemCsEmcpCommandTypeName(m.messageKind), from);
        // Done before the transaction takes its reference, so the refusal has nothing to release.
        if (!VerifyVm(c, connection))
        {
            KEM_LOG_ERROR(Cat(),
                          "EmcpClient %s: Security check of ZivraManager failed on command from %s, responding with "
                          "BadConnection.",
                          Id(c), from);
            SendErrorOn(c, kErrBadConnection, messageId, connection);
            break;
        }
        KemCsEmcpTransaction t = {connection, messageId};
        // The connection was only lent to this call, while the owner may answer much later. This
        // reference keeps it alive until the response or a release.
        KemCsConnMgrConnRef(connection);
        if (contact)
        {
            ProcessCommand(c, &m, t, sender, contact);
            break;
        }
        // A manager that is already known has come back on a new connection. The lookup returns a
        // reference, released after the command has been handled.
        KemCsContactMgrContact* known = KemCsContactMgrGetContactById(&c->contactMgr, sender);
        if (!known)
        {
            ProcessCommand(c, &m, t, sender, nullptr);
            break;
        }
        KEM_LOG_INFO(Cat(), "EmcpClient %s: Notification from %s on a new connection. Switching.", Id(c), from);
        // The contact is moved first, so the command is processed with the new connection as the
        // contact's own. ProcessCommand takes over the transaction on this branch only.
        if (KemCsContactMgrContactUseConn(known, &c->contactMgr.connMgr, connection))
            ProcessCommand(c, &m, t, sender, known);
        else
        {
            KEM_LOG_ERROR(Cat(),
                          "EmcpClient %s: Could not switch %s to new connection, UseConnection failed, responding with "
                          "BadConnection.",
                          Id(c), from);
            SendErrorOn(c, kErrBadConnection, messageId, connection);
            // ProcessCommand was not called, so the reference taken above is still ours.
            KemCsEmcpTransactionRelease(&t);
        }
        KemCsContactMgrContactRelease(known);
        break;
    }
    // The endpoint sends no commands, so no response can belong to anything; it is logged and not
    // answered.
    case KemCsEmcpContentResponse:
        KEM_LOG_ERROR(Cat(), "EmcpClient %s: recived a Response from %s. This is not allowed.", Id(c), from);
        break;
    case KemCsEmcpContentNotification:
        KEM_LOG_ERROR(Cat(), "EmcpClient %s: recived a Notification from %s. This is not allowed.", Id(c), from);
        SendErrorOn(c, kErrNotificationUnexpected, messageId, connection);
        break;
    case KemCsEmcpContentAcknowledgement:
    {
        KEM_LOG_INFO(Cat(), "EmcpClient %s: %s Acknowledgement received from %s.", Id(c),
                     KemCsEmcpRequestTypeName(int32_t(m.messageKind)), from);
        // Open requests are kept per contact, so without one there is nothing to match the id
        // against.
        if (!contact)
        {
            KEM_LOG_WARNING(Cat(), "EmcpClient %s: acknowledgement received from unknown contact %s.", Id(c), from);
            break;
        }
        int32_t kind = 0;
        void* requestData = nullptr;
        // Finds the open request by message id and returns the kind and requestData given to
        // SendRequest. An acknowledgement that comes after its time-out, or twice, matches nothing
        // and does not reach the owner.
        if (!KemCsContactMgrContactRequestComplete(contact, messageId, &kind, &requestData))
        {
            KEM_LOG_WARNING(Cat(), "EmcpClient %s: spurious acknowledgement received from %s.", Id(c), from);
            break;
        }
        ProcessAck(c, &m, kind, requestData, sender, connection);
        break;
    }
    case KemCsEmcpContentMessageError:
    {
        if (!contact)
            break;
        int32_t kind = 0;
        void* requestData = nullptr;
        // An error message names the id of the request that it rejects, so that request ends at
        // once as not acknowledged instead of running into its time-out. For this content kind,
        // messageKind holds the error number, which goes only to the log.
        if (KemCsContactMgrContactRequestComplete(contact, messageId, &kind, &requestData))
        {
            KEM_LOG_ERROR(Cat(), "EmcpClient %s: %s Acknowledgement from %s is an error (%d), signaling NoAck.", Id(c),
                          KemCsEmcpRequestTypeName(kind), from, int(m.messageKind));
            SignalNoAck(c, kind, requestData);
        }
        else
            KEM_LOG_WARNING(Cat(), "EmcpClient %s: spurious error (%d) received from %s.", Id(c), int(m.messageKind),
                            from);
        break;
    }
    default:
        KEM_LOG_ERROR(Cat(), "EmcpClient %s: unknown message type received from %s.", Id(c), from);
        break;
    }
    // Each case of the switch comes through here. The texts and buffers that the callbacks
    // received become invalid at this point.
    KemCsEmcpMessageDestruct(&m);
}
