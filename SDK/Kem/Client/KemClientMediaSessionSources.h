// Local and remote sources of the client media session. Every local source the participant
// sends has a KemClientSender and every remote source it receives a KemClientReceiver, found
// by RTP source id; a source with a secondary id (its separate FEC stream) is entered under
// both ids, each entry holding one reference. Starting and stopping local sources switches
// the media connections and the rate-shaper slots of their type on and off by the number of
// started sources; raw frames go to the encoders; a least-recently-used cache limits how many
// video and application decoders are alive.
//
// Lookups return the object with one reference added; the caller releases it with
// KemClientSenderRelease or KemClientReceiverRelease. Map changes happen under the session's
// sender or receiver lock; encoders are dropped, decoders destroyed, connections told and
// references released after the lock is left.
#pragma once

#include <cstdint>

#include "MediaDescription/KemMedia.h"
#include "MediaDescription/KemMediaSource.h"

struct KemClientMediaSession;
struct KemClientSender;
struct KemClientReceiver;
struct KemMediaFrame;

// Results of KemClientMediaSessionRegisterLocalSource.
enum KemClientMediaSessionRegisterError : uint32_t
{
    KemClientMediaSessionRegisterOk = 0,
    KemClientMediaSessionRegisterNoConnection = 1, // no media connection for the source's type
    KemClientMediaSessionRegisterDuplicate = 2,    // the id is already registered
    KemClientMediaSessionRegisterNotBuilt = 3      // the sender could not be built
};

// Results of KemClientMediaSessionProcessFrame.
enum KemClientMediaSessionFrameResult : uint32_t
{
    KemClientMediaSessionFrameAccepted = 0,
    KemClientMediaSessionFrameNoSource = 1,
    KemClientMediaSessionFrameNotReady = 2,    // the connection's transport has not come up
    KemClientMediaSessionFrameNotStarted = 3,
    KemClientMediaSessionFramePaused = 4,      // its share of the bit rate is below the encoder's minimum
    KemClientMediaSessionFrameNoEncoder = 5,
    KemClientMediaSessionFrameRefused = 6,     // the encoder refused the frame
    KemClientMediaSessionFrameNoConnection = 7
};

// --- lookups (a reference added) ---

// Any entry, primary or secondary.
KemClientSender* KemClientMediaSessionFindSender(KemClientMediaSession* session, uint32_t id);
// The sender whose primary id is id; null with *secondary set when id is a secondary id,
// null with it clear when nothing has the id.
KemClientSender* KemClientMediaSessionFindPrimarySender(KemClientMediaSession* session, uint32_t id, bool* secondary);
KemClientReceiver* KemClientMediaSessionFindReceiver(KemClientMediaSession* session, uint32_t id);
KemClientReceiver* KemClientMediaSessionFindPrimaryReceiver(KemClientMediaSession* session, uint32_t id,
                                                            bool* secondary);

// --- local sources ---

// Builds and registers the sender of a local source; sourceContext is handed back in the
// hooks. The sender is borrowed (valid while registered); null with *error set otherwise.
// A duplicate id releases the sender just built and leaves the registered one (and the data
// shaper's threshold watcher) as it was. A secondary id already taken by another source
// gives null with error 0 while the primary entry stays registered.
KemClientSender* KemClientMediaSessionRegisterLocalSource(KemClientMediaSession* session,
                                                          const KemMediaSource* description, void* sourceContext,
                                                          uint32_t* error);
void KemClientMediaSessionUnregisterLocalSource(KemClientMediaSession* session, uint32_t id);
void KemClientMediaSessionUnregisterAllLocalSources(KemClientMediaSession* session);
// dimensions: width and height (video); frameRate may be null.
void KemClientMediaSessionStartLocalSource(KemClientMediaSession* session, uint32_t id, const uint32_t* dimensions,
                                           const uint32_t* frameRate);
void KemClientMediaSessionStopLocalSource(KemClientMediaSession* session, uint32_t id);
void KemClientMediaSessionStopAllLocalSources(KemClientMediaSession* session);
// Enables the type's connection, starts its shaper with the first started source and counts
// the source; then runs bandwidth reallocation.
void KemClientMediaSessionStartMediaType(KemClientMediaSession* session, uint32_t mediaType);
// Counts one started source less; with the last one stops the type's shaper (its queue goes
// to the drop callback) and disables its connection.
void KemClientMediaSessionStopMediaType(KemClientMediaSession* session, uint32_t mediaType);
bool KemClientMediaSessionSelectCodec(KemClientMediaSession* session, uint32_t id, const KemMedia* codec);
void KemClientMediaSessionRemoveEncoder(KemClientMediaSession* session, uint32_t id);
// Stores a copy of the default codec of the type for new senders; true.
bool KemClientMediaSessionSetDefaultMedia(KemClientMediaSession* session, uint32_t mediaType, const KemMedia* codec);
void KemClientMediaSessionSetFrameRate(KemClientSender* sender, uint32_t frameRate);
void KemClientMediaSessionSetPaceParameters(KemClientMediaSession* session, uint32_t id, const uint32_t values[8]);
bool KemClientMediaSessionIsSourceSending(KemClientMediaSession* session, uint32_t id);
uint32_t KemClientMediaSessionGetEncoderValue(KemClientMediaSession* session, uint32_t id);
void KemClientMediaSessionSetCname(KemClientMediaSession* session, uint32_t id, const char* text);
// Hands a raw frame to the source's encoder; a KemClientMediaSessionFrameResult.
uint32_t KemClientMediaSessionProcessFrame(KemClientMediaSession* session, uint32_t id, KemMediaFrame* frame);

// --- remote sources ---

// Builds and registers the receiver of a remote source (borrowed; null on failure or when
// the id is registered, in which case the receiver just built is released).
KemClientReceiver* KemClientMediaSessionRegisterRemoteSource(KemClientMediaSession* session,
                                                             const KemMediaSource* description, void* sourceContext);
void KemClientMediaSessionUnregisterRemoteSource(KemClientMediaSession* session, uint32_t id);
void KemClientMediaSessionUnregisterAllRemoteSources(KemClientMediaSession* session);
void KemClientMediaSessionRemoveDecoder(KemClientMediaSession* session, uint32_t id);
bool KemClientMediaSessionGetDecoderMedia(KemClientMediaSession* session, uint32_t id, KemMedia* codec);
bool KemClientMediaSessionDecoderControl(KemClientMediaSession* session, uint32_t id, uint32_t value);
// Marks the receiver most recently used; when the cache is full, destroys the decoder of
// the least recently used one (which stays registered). Video and application only.
void KemClientMediaSessionUpdateDecoderLruCache(KemClientMediaSession* session, KemClientReceiver* receiver);
