// ZCAPEncoder: ZCAP 2.0 documents to records and back. Every document carries one message
// (request, response, indication or extension); the records are the generated ones of
// "Zcap/ZCAP20.h". Decoding bounds its input: a text longer than ZCAP_MAX_DOCUMENT_BYTES is
// refused before it is read, and the reader bounds element nesting.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemString.h"
#include "Zcap/ZCAP20.h"

// Far above any message the manager or the router sends (an EventNotify of 24 URIs is a few
// kilobytes), low enough that a hostile document cannot make the reader build large records.
#define ZCAP_MAX_DOCUMENT_BYTES (64u * 1024u)

// Most items a list of a received message may hold (media channels, camera URIs, limits).
#define ZCAP_MAX_LIST_ITEMS 256u

// The message of a terminated document text, allocated on allocator, or null: null text or
// allocator, a text over the size limit ("ZCAP document of %u bytes refused"), a list over
// ZCAP_MAX_LIST_ITEMS or a required list left empty, a text that is not such a document.
// Prefixed and plain roots read alike, whatever namespace is declared.
ZCAP20Message* ZCAP20MessageDecode(const char* text, KemAllocator* allocator);
// As ZCAP20MessageDecode over length bytes (no terminator needed).
ZCAP20Message* ZCAP20MessageDecodeBuffer(const char* text, uint32_t length, KemAllocator* allocator);
// Appends the document to output: root "ZCAP20:Root" with its namespace declaration when
// withNamespace is set, plain "Root" otherwise. compact changes nothing (ZCAP has no short
// names). False when a writer step fails; output is then unchanged.
bool ZCAP20MessageEncode(const ZCAP20Message* message, bool withNamespace, bool compact, KemString* output);
// Destructs a decoded or built message and frees it through its allocator; null is ignored.
void ZCAP20MessageDestroy(ZCAP20Message* message);
// A message allocated on allocator holding a copy of kind, or null.
ZCAP20Message* ZCAP20MessageCreate(const ZCAP20MessageKind* kind, KemAllocator* allocator);

// ---- Builders of outgoing messages ----------------------------------------------------
// Each builds into the caller's message record with the client's allocator and returns it,
// or null after logging the step that failed; intermediate records never outlive the call.

// A Response to requestId: result 1 "OK" with an empty ReasonCode; 2, 3, 4 "Error" with
// "None", "Unauthorized", "Invalid state"; any other "Error" with an empty ReasonCode.
// ReasonText only when given. No body.
ZCAP20Message* ZCAPEncoderResponseConstruct(ZCAP20Message* message, KemAllocator* allocator, uint32_t requestId,
                                            uint32_t result, const char* reasonText);
// Adds the BindUser body with ChallengeResponse to a Response; false for another message.
bool ZCAPEncoderSetBindUserChallengeResponse(ZCAP20Message* message, const char* challengeResponse);
// A Request (RequestID 0, set when sent) publishing one controllable camera.
ZCAP20Message* ZCAPEncoderPublishCapabilitiesRequestConstruct(ZCAP20Message* message, KemAllocator* allocator,
                                                              const char* cameraIdentifier);
// A Request (RequestID 0) subscribing to (kind 0) camera-control endpoint updates or (kind 1)
// conference information updates; another kind: null, "Unknown event requested to subscribe".
ZCAP20Message* ZCAPEncoderEventSubscribeRequestConstruct(ZCAP20Message* message, KemAllocator* allocator,
                                                         uint32_t kind, bool subscribe);
// An Indication (IndicationID 0, set when sent) carrying one camera command; control is the
// wire value, commandId and commandData are written only when given.
ZCAP20Message* ZCAPEncoderRemoteControlIndicationConstruct(ZCAP20Message* message, KemAllocator* allocator,
                                                           const char* sourceUri, const char* destinationUri,
                                                           uint32_t control, const char* commandId,
                                                           const char* commandData);
// Write the identifier of a Request / an Indication; false for another message.
bool ZCAPEncoderSetRequestId(ZCAP20Message* message, uint32_t identifier);
bool ZCAPEncoderSetIndicationId(ZCAP20Message* message, uint32_t identifier);
// The document for the log: as ZCAP20MessageEncode with the namespace, but with the BindUser
// Challenge and ChallengeResponse and the JoinToLegacy Token replaced by "********".
bool ZCAP20MessageEncodeForLog(const ZCAP20Message* message, KemString* output);
