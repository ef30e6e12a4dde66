// AppZcapClient: ZCAP over one channel (the manager's EMCP application messages, or the
// router's "ConfInfoUpdate" data). The owner gives a send callback for outgoing texts and
// passes every incoming text to AppZcapClientReceiveData; the client numbers the requests
// and indications it sends (one counter from 1), matches responses to the requests that
// wait for them, times those out after 10 s on the owner's timer manager, and hands every
// incoming message to the owner as a transaction through the event callback.
//
// Threads: one worker ("ZCAP") runs a queue of at most 15 events and alone touches the
// transaction map, the counter and the transactions between queueing and hand-out; it calls
// both callbacks, which must not wait for it. Every other operation may be called from any
// thread.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemTimer.h"

struct AppZcapClient;
struct AppZcapTransaction;

#define APPZCAP_CHANNEL_NAME_MAX 15u
#define APPZCAP_QUEUE_CAPACITY 15u
#define APPZCAP_REQUEST_TIMEOUT (10 * KEM_TIME_NS_PER_S)

// Events handed to the owner; the transaction is the owner's until it answers or closes it.
enum AppZcapEvent : uint32_t
{
    APPZCAP_EVENT_TRANSACTION_TIMEOUT = 2,
    APPZCAP_EVENT_EXTENSION = 3,
    APPZCAP_EVENT_REQUEST_BINDUSER = 4,
    APPZCAP_EVENT_REQUEST_UNBINDUSER = 5,
    APPZCAP_EVENT_REQUEST_MEDIACONTROL = 6,
    APPZCAP_EVENT_REQUEST_KEYPRESS = 7,
    APPZCAP_EVENT_REQUEST_EVENTNOTIFY = 8,
    APPZCAP_EVENT_REQUEST_LECTUREMODE = 9,
    APPZCAP_EVENT_REQUEST_JOINTOLEGACY = 10,
    APPZCAP_EVENT_RESPONSE_EVENTSUBSCRIBE = 11,
    APPZCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES = 12,
    APPZCAP_EVENT_INDICATION_REMOTECONTROL = 13,
};

// Called on the worker with (event, transaction, user data); the result is ignored.
typedef bool (*AppZcapEventCallback)(uint32_t event, AppZcapTransaction* transaction, void* userData);
// Called on the worker with an outgoing document (length without terminator) and the
// transaction it belongs to (its carrier tells where an answer goes); the result is ignored.
typedef bool (*AppZcapSendCallback)(const char* text, uint32_t length, void* userData,
                                    AppZcapTransaction* transaction);
// Whether the link the channel runs on is TLS with a verified peer (asked for each BindUser).
typedef bool (*AppZcapLinkVerifiedGetter)(void* data);

// A client that is not started, or null ("Error allocating ZCAP object", "KemQueueConstruct()
// returned error", "Construction of ZCAP map failed"). channelName is cut to 15 characters.
AppZcapClient* AppZcapClientCreate(const char* channelName, AppZcapEventCallback eventCallback,
                                   AppZcapSendCallback sendCallback, void* userData, KemTimerManager* timerManager,
                                   KemAllocator* allocator);
// Starts the worker; false when its thread cannot be made or started (destroy the client).
bool AppZcapClientStart(AppZcapClient* client);
// Stops accepting events, ends the worker and frees every transaction still waiting or
// queued, without events. True.
bool AppZcapClientStop(AppZcapClient* client);
// Stops a started client, then frees it.
void AppZcapClientDestroy(AppZcapClient* client);
// Installs the getter whose answer each BindUser transaction records (no getter: unverified).
void AppZcapClientSetLinkVerifiedGetter(AppZcapClient* client, AppZcapLinkVerifiedGetter getter, void* data);

// Queues an incoming text (copied); false when not started ("ZCAP is not started. Dropping
// event") or the queue stays full. carrier tags the transactions the text gives, so that their
// answers leave the way the text came (AppZcapTransactionGetCarrier).
bool AppZcapClientReceiveData(AppZcapClient* client, const char* bytes, uint32_t length);
bool AppZcapClientReceiveDataOn(AppZcapClient* client, const char* bytes, uint32_t length, uint32_t carrier);
// Queue a transaction for the worker. On false the transaction stays with the caller.
bool AppZcapClientSendResponse(AppZcapTransaction* transaction);   // then closed by the client
bool AppZcapClientSendRequest(AppZcapTransaction* transaction);    // comes back with event 2, 11 or 12
bool AppZcapClientSendIndication(AppZcapTransaction* transaction); // then closed by the client
bool AppZcapClientTransactionClose(AppZcapTransaction* transaction);
// The client's allocator, from which messages and transactions are built.
KemAllocator* AppZcapClientGetAllocator(AppZcapClient* client);
// The channel name as stored (at most 15 characters).
const char* AppZcapClientGetChannelName(const AppZcapClient* client);
