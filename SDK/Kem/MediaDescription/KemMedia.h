// The media model's codec records: the media type names, one codec or payload format as
// offered or accepted for an RTP payload type (KemMedia), an RTCP feedback capability
// (KemMediaFeedback) and an RTP header extension (KemMediaExtensionHeader), with the rules
// the media session applies to lists of them: retransmission ("rtx") and FEC ("ulpfec")
// entries, answer filtering and change detection. All are value types: construct,
// copy-construct, assign and destruct; every record keeps the allocator that owns its
// strings and lists; none has a lock of its own.
#pragma once

#include <cstdint>

#include "Os/KemStringContainers.h"
#include "Os/KemVector.h"

// Name/value lists of format parameters, feedback attributes and source properties.
KEM_VECTOR_DECLARE(KemPair_KemString__KemString, KemPair_KemString__KemString, KemPair_KemString__KemStringOps);

// ---- Media types -------------------------------------------------------------------------

typedef uint32_t KemMediaType;
enum : uint32_t
{
    KemMediaTypeVideo = 0,       // "video"
    KemMediaTypeAudio = 1,       // "audio"
    KemMediaTypeApplication = 2, // "application"
    KemMediaTypeText = 3,        // "text"
    KemMediaTypeMessage = 4,     // "message"
    KemMediaTypeCount = 5
};

// The name of a type, or null for a value outside 0-4.
const char* KemMediaTypeToString(KemMediaType type);
// True and the type when name equals a type name regardless of ASCII case; false (type
// untouched) otherwise.
bool KemMediaTypeFromString(const char* name, KemMediaType* type);

// ---- Directions of header extensions -----------------------------------------------------

typedef uint32_t KemMediaDirection;
enum : uint32_t
{
    KemMediaDirectionSendRecv = 0, // "sendrecv"
    KemMediaDirectionInactive = 1, // "inactive"
    KemMediaDirectionRecvOnly = 2, // "recvonly"
    KemMediaDirectionSendOnly = 3  // "sendonly"
};

// ---- KemMediaFeedback ---------------------------------------------------------------------

// One RTCP feedback capability of a payload or of a whole connection: the whole type text
// ("nack", "ccm fir", "abafb", ...) and its name/value attributes.
struct KemMediaFeedback
{
    KemString name;
    KemVector_KemPair_KemString__KemString attributes;
    KemAllocator* allocator;
};

// A feedback entry named name (copied) without attributes; null when the copy fails.
KemMediaFeedback* KemMediaFeedbackConstruct(KemMediaFeedback* feedback, const char* name, KemAllocator* allocator);
// Name, attributes and allocator; null (nothing left) when a copy fails.
KemMediaFeedback* KemMediaFeedbackConstructCopy(KemMediaFeedback* feedback, const KemMediaFeedback* other);
// Copy over feedback; null when a copy fails (feedback unchanged then).
KemMediaFeedback* KemMediaFeedbackAssign(KemMediaFeedback* feedback, const KemMediaFeedback* other);
void KemMediaFeedbackDestruct(KemMediaFeedback* feedback);
// Assigns the attribute list; false when the copy fails.
bool KemMediaFeedbackSetAttributes(KemMediaFeedback* feedback, const KemVector_KemPair_KemString__KemString* attributes);

// Feedback lists have no element equality: two lists are equal only when both are empty.
inline bool KemMediaFeedbackNeverEqualOp(const KemMediaFeedback*, const KemMediaFeedback*) { return false; }
typedef KemElementOps<KemMediaFeedback, &KemMediaFeedbackConstructCopy, &KemMediaFeedbackDestruct,
                      &KemMediaFeedbackAssign, &KemMediaFeedbackNeverEqualOp, nullptr>
    KemMediaFeedbackOps;
KEM_VECTOR_DECLARE(KemMediaFeedback, KemMediaFeedback, KemMediaFeedbackOps);

// True when the feedback's name equals (ASCII case ignored) the name of an entry of supported.
bool KemMediaFeedbackIsSupported(const KemVector_KemMediaFeedback* supported, const KemMediaFeedback* feedback);
// Erases every entry that KemMediaFeedbackIsSupported rejects; the rest keep their order.
void KemVector_KemMediaFeedbackRetainSupported(KemVector_KemMediaFeedback* list,
                                               const KemVector_KemMediaFeedback* supported);

// ---- KemMediaExtensionHeader --------------------------------------------------------------

// One RTP header extension a connection offers or accepts. The URI string carries its own
// allocator.
struct KemMediaExtensionHeader
{
    KemString uri;
    uint32_t id;                 // the local identifier carried in RTP packets
    KemMediaDirection direction;
};

// From the URI text, id and direction; null when the copy fails.
KemMediaExtensionHeader* KemMediaExtensionHeaderConstruct(KemMediaExtensionHeader* header, const char* uri, uint32_t id,
                                                          KemMediaDirection direction, KemAllocator* allocator);
KemMediaExtensionHeader* KemMediaExtensionHeaderConstructCopy(KemMediaExtensionHeader* header,
                                                              const KemMediaExtensionHeader* other);
KemMediaExtensionHeader* KemMediaExtensionHeaderAssign(KemMediaExtensionHeader* header,
                                                       const KemMediaExtensionHeader* other);
void KemMediaExtensionHeaderDestruct(KemMediaExtensionHeader* header);
KemMediaDirection KemMediaExtensionHeaderGetDirection(const KemMediaExtensionHeader* header);
// Always true.
bool KemMediaExtensionHeaderSetDirection(KemMediaExtensionHeader* header, KemMediaDirection direction);

inline bool KemMediaExtensionHeaderNeverEqualOp(const KemMediaExtensionHeader*, const KemMediaExtensionHeader*)
{
    return false;
}
typedef KemElementOps<KemMediaExtensionHeader, &KemMediaExtensionHeaderConstructCopy, &KemMediaExtensionHeaderDestruct,
                      &KemMediaExtensionHeaderAssign, &KemMediaExtensionHeaderNeverEqualOp, nullptr>
    KemMediaExtensionHeaderOps;
KEM_VECTOR_DECLARE(KemMediaExtensionHeader, KemMediaExtensionHeader, KemMediaExtensionHeaderOps);

// True when the header's URI equals (ASCII case ignored) the URI of an entry of supported.
bool KemMediaExtensionHeaderIsSupported(const KemVector_KemMediaExtensionHeader* supported,
                                        const KemMediaExtensionHeader* header);
// Turns a received offer into the answer in place: unsupported entries are erased; the
// others keep their order, receive-only becomes send-only and send-only receive-only.
void KemVector_KemMediaExtensionHeaderAnswer(KemVector_KemMediaExtensionHeader* list,
                                             const KemVector_KemMediaExtensionHeader* supported);

// ---- KemMedia -------------------------------------------------------------------------------

struct KemMedia
{
    uint32_t payloadType;  // only 0-127 can be described to a peer
    uint32_t apt;          // associated payload type (for "rtx" the protected one); when hasApt
    KemString name;        // encoding name: "H264-SVC", "OPUS", "rtx", "ulpfec" ...
    uint32_t clockRate;    // Hz; 0 = not given
    uint32_t channels;
    KemVector_KemUint bindings; // when hasBindings
    KemVector_KemMediaFeedback feedbackMessages;
    KemVector_KemPair_KemString__KemString properties; // format parameters
    uint8_t hasBindings;
    uint8_t hasApt;
    KemAllocator* allocator;
};

// Clock rate 0, one channel, empty lists, both flags 0. Null when the name cannot be copied.
KemMedia* KemMediaConstruct(KemMedia* media, uint32_t payloadType, const char* name, KemAllocator* allocator);
// "ulpfec" with the clock rate.
KemMedia* KemMediaConstructUlpFec(KemMedia* media, uint32_t payloadType, uint32_t clockRate, KemAllocator* allocator);
// "rtx" with the clock rate, apt and hasApt set.
KemMedia* KemMediaConstructRtx(KemMedia* media, uint32_t payloadType, uint32_t clockRate, uint32_t apt,
                               KemAllocator* allocator);
// Deep copy of every field on the source's allocator; null (nothing left) on failure.
KemMedia* KemMediaConstructCopy(KemMedia* media, const KemMedia* other);
// Name, payload type, apt, clock rate, channels and hasApt; empty lists and hasBindings 0.
KemMedia* KemMediaConstructCopyCore(KemMedia* media, const KemMedia* other);
// Every field over media; null when a copy fails (media unchanged then).
KemMedia* KemMediaAssign(KemMedia* media, const KemMedia* other);
void KemMediaDestruct(KemMedia* media);
uint32_t KemMediaGetPayloadType(const KemMedia* media);
// Same codec: names equal byte for byte, equal clock rates and channel counts.
bool KemMediaEqual(const KemMedia* a, const KemMedia* b);
// By name (bytes over the shorter length, then the shorter first), then by clock rate.
bool KemMediaLess(const KemMedia* a, const KemMedia* b);
// h = h * 33 + byte (signed) over the name, plus channels, plus clock rate.
uint32_t KemMediaHash(const KemMedia* media);
// True when hasBindings is set and value is among the bindings.
bool KemMediaHasBinding(const KemMedia* media, uint32_t value);

typedef KemElementOps<KemMedia, &KemMediaConstructCopy, &KemMediaDestruct, &KemMediaAssign, &KemMediaEqual,
                      &KemMediaLess>
    KemMediaOps;
KEM_VECTOR_DECLARE(KemMedia, KemMedia, KemMediaOps);

typedef bool (*KemMediaPredicate)(const KemMedia* media, const void* key);
// True when some element satisfies predicate(element, key).
bool KemVector_KemMediaFindIf(const KemVector_KemMedia* list, const void* key, KemMediaPredicate predicate);
// The first element named exactly "ulpfec"; copied into out (when given) when found.
// False when none is found or the copy fails.
bool KemVector_KemMediaFindUlpFec(const KemVector_KemMedia* list, KemMedia* out);
// The first element named exactly "rtx" with hasApt and apt == payloadType; copied as above.
bool KemVector_KemMediaFindRtx(const KemVector_KemMedia* list, uint32_t payloadType, KemMedia* out);
// Erases every "ulpfec" and "rtx" element (ASCII case ignored); the rest keep their order.
void KemVector_KemMediaRemoveFecAndRtx(KemVector_KemMedia* list);
// Erases every "rtx" element (ASCII case ignored).
void KemVector_KemMediaRemoveRtx(KemVector_KemMedia* list);
// Change detection: every element of newList goes to kept when oldList holds an equal
// codec, else to added; every element of oldList without an equal codec in newList goes to
// removed. Absent outputs are skipped; outputs keep the order of their source lists. An
// append that fails leaves the element out, the scan goes on, and the result is false.
bool KemVector_KemMediaDiff(const KemVector_KemMedia* newList, const KemVector_KemMedia* oldList,
                            KemVector_KemMedia* removed, KemVector_KemMedia* added, KemVector_KemMedia* kept);
