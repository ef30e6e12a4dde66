// KemCsConfMsg: conference messages ("ConfMsgMessage") that endpoints send each other through
// the router: a far-end camera command, a VISCA command or response for a camera, a text,
// and a media-off (or block-media) request. Builds the ones this endpoint sends (camera
// Start, VISCA, text) and reads the ones it receives; block-media and media-off are only
// read. Messages are owned by one caller at a time; no locks.
#pragma once

#include <cstdint>

#include "Cs/confdata/KemCsConfMsgParser.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemString.h"

#define KEM_CS_CONF_MSG_VERSION "1.0.2"
// A camera movement lasts 1 to this many units; a Start given 0 means this.
#define KEM_CS_CONF_MSG_MAX_CAMERA_TIMEOUT 800u
// VISCA data larger than this is refused both ways (the application keeps it in a buffer
// of this size).
#define KEM_CS_CONF_MSG_MAX_VISCA_BYTES 256u
// Longest document text that is decoded.
#define KEM_CS_CONF_MSG_MAX_TEXT (64u * 1024u)

// The body kinds, as the choice numbers them; 6 is an element in the body's place that is
// none of the five, kept whole.
enum KemCsConfMsgKind : uint32_t
{
    KemCsConfMsgKindNone = 0,
    KemCsConfMsgKindCamera = 1,
    KemCsConfMsgKindVisca = 2,
    KemCsConfMsgKindText = 3,
    KemCsConfMsgKindBlockMedia = 4,
    KemCsConfMsgKindMediaOff = 5,
    KemCsConfMsgKindOther = 6
};

int KemCsConfMsgGetLogCategory();
bool KemCsConfMsgInitialize();
void KemCsConfMsgUninitialize();

// A camera Start with the directions given (each null when not given) and Timeout (0 means
// 800). Null when message or cameraId is null, the timeout is above 800, or no direction is
// given (the last with a log line).
KemCsConfMsgParserMessage* KemCsConfMsgConstructCameraStart(KemCsConfMsgParserMessage* message, uint32_t messageId,
                                                            const char* cameraId, const uint32_t* pan,
                                                            const uint32_t* tilt, const uint32_t* zoom,
                                                            const uint32_t* focus, uint32_t timeout);
// True only for a Camera Start with a timeout of 1 to 800 and at least one direction; each
// direction out points into the message or is null when absent.
bool KemCsConfMsgGetCameraStart(const KemCsConfMsgParserMessage* message, const uint32_t** pan,
                                const uint32_t** tilt, const uint32_t** zoom, const uint32_t** focus,
                                uint32_t* timeout);
bool KemCsConfMsgGetCameraId(const KemCsConfMsgParserMessage* message, const KemString** cameraId);
bool KemCsConfMsgGetCameraCommand(const KemCsConfMsgParserMessage* message, uint32_t* command);

// A VISCA message of the type holding a copy of data; null for null arguments or data
// larger than KEM_CS_CONF_MSG_MAX_VISCA_BYTES (logged).
KemCsConfMsgParserMessage* KemCsConfMsgConstructVisca(KemCsConfMsgParserMessage* message, uint32_t messageId,
                                                      const char* cameraId, uint32_t msgType,
                                                      const KemDataBuffer* data);
// Pointers into the message; false when the body is not VISCA.
bool KemCsConfMsgGetVisca(const KemCsConfMsgParserMessage* message, const KemString** cameraId, uint32_t* msgType,
                          const KemDataBuffer** data);

// A text; Broadcast is written (true) only when broadcast is set.
KemCsConfMsgParserMessage* KemCsConfMsgConstructText(KemCsConfMsgParserMessage* message, uint32_t messageId,
                                                     const char* text, bool broadcast);
bool KemCsConfMsgGetText(const KemCsConfMsgParserMessage* message, const KemString** text, bool* broadcast);
bool KemCsConfMsgGetMediaOff(const KemCsConfMsgParserMessage* message, uint32_t* stream, bool* off,
                             bool* broadcast);
// The body kind; 0 for a null message.
uint32_t KemCsConfMsgGetMessageKind(const KemCsConfMsgParserMessage* message);

// Constructs output and writes the document (prefixed root with its namespace); output, or
// null after destructing it.
KemString* KemCsConfMsgEncodeToXml(KemString* output, const KemCsConfMsgParserMessage* message);
// The decoded message on the default allocator, or null (null, empty or over-long text, a
// document the schema refuses, VISCA data over the limit).
KemCsConfMsgParserMessage* KemCsConfMsgDecode(const char* text, uint32_t length);
void KemCsConfMsgDelete(KemCsConfMsgParserMessage* message);
