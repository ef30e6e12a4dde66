// KemLocalSource: one media source this endpoint sends (camera, microphone, share), shared
// by reference between the capturer that made it, the local participant's list and the
// media session's sender holder; freed with its last reference. Its lock guards the sender
// and the count. Also here: what the local participant advertises about itself (the
// endpoint id, the product list's texts) and the one-line log of a far end's codec offer.
#pragma once

#include <cstdint>

#include "MediaDescription/KemMedia.h"
#include "MediaDescription/KemMediaSource.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemVector.h"
#include "Transport/KemNetworkInterface.h"

struct KemLocalParticipant;
struct KemClientSender;
struct KemScipSignalingStack;

struct KemLocalSource
{
    KemMutex lock; // the sender and the count
    KemMediaSource description;
    KemClientSender* sender; // set at registration, cleared at removal
    void* applicationData;   // the capturer's record
    int32_t references;
    KemLocalParticipant* localParticipant;
    KemAllocator* allocator;
    int32_t senderWord; // -1; copied into the sender at registration
};

// A new source of the media type (id 0) and name with one reference; null when memory runs out.
KemLocalSource* KemLocalSourceConstruct(KemLocalSource** out, uint32_t mediaType, const char* name,
                                        void* applicationData, KemLocalParticipant* localParticipant,
                                        KemAllocator* allocator);
void KemLocalSourceImplAddReference(KemLocalSource* source);
// The last reference destroys and frees the source.
void KemLocalSourceImplRemoveReference(KemLocalSource* source);


// The endpoint id: the hardware address bytes ("%X" each) of the first non-loopback
// interface that has a non-zero one (of every non-loopback interface when none has, with a
// warning), then ":port" and ":nanoseconds since 1970". False (logged) when the interfaces
// cannot be read or there are none.
bool KemLocalParticipantEndpointIdFromInterfaces(KemAllocator* allocator, KemString* out, uint32_t port);
// The same with the port of the signalling stack's first listener; false when it has none.
bool GenerateLocalEndpointId_(KemAllocator* allocator, KemString* out, KemScipSignalingStack* stack);

// True when the text is not empty and holds only letters, digits and "_.+-".
bool KemLocalParticipantIsProductText(const char* text);

// Writes "List of <type> codecs received: " and each codec as "%d/%s" (audio also
// "/%u/%uHz" and its bit rates) followed by ", " into out; false when memory runs out.
bool LogMediaList_(uint32_t mediaType, const KemVector_KemMedia* codecs, KemString* out);
// The media type's name ("video", "audio", "application", "text", "message"; "?" beyond).
const char* KemLocalParticipantMediaTypeName(uint32_t mediaType);
