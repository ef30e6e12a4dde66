// KemScelTranslation: converts between the SCEL capability description that SCIP sessions
// carry (Signaling/KemScel.h) and the media model (KemMediaCapabilities and its records),
// field by field, in both directions. A received description converts all or nothing: a
// connection, source or component type that is not known, a Base64 salt or key that does
// not decode, a payload type of 128 or more, SRTP key or salt lengths that do not fit the
// connection's cipher, or a failed allocation fails the whole conversion. Transport
// addresses are the exception: one that does not convert (no transport of its name in the
// transport manager, a value the transport cannot read, an unknown candidate type, an
// unreadable related address) is only left out.
//
// Every function constructs its output, which the caller destroys with the output type's
// Destruct, from a read-only input on the given allocator; null (or false) means nothing
// was left constructed. Only the two capabilities functions are meant for the session; the
// others are the steps they take, one record each.
#pragma once

#include "MediaDescription/KemMediaCapabilities.h"
#include "Signaling/KemScel.h"
#include "Transport/KemTransportManager.h"

// Presence bit of KemTransportAddress: the address is the default one of its component.
#define KEM_TRANSPORT_ADDRESS_DEFAULT_ADDRESS 0x200u

// A received description to media capabilities: connections and sources in order (their
// flags set, the sources flag always), the ids of the extension bodies as extension command
// names (other extension items are skipped), the bandwidth (0 when the description has
// none), numericField 0xFFFFFFFF and showRequests 1; focus stays 0 (the session sets it).
// Null for a null description or on any failure above.
KemMediaCapabilities* KemMediaCapabilitiesConstructFromScel(KemMediaCapabilities* out, const KemScelCapabilities* scel,
                                                            KemTransportManager* manager, KemAllocator* allocator);
// Local media capabilities to a description: connections, sources and each extension
// command name as a body of command "info" when their flags are set; the bandwidth always.
// Null when a part cannot be built (a payload type of 128 or more, a media type or
// component id without a name, a connection mode outside 1-3 are refused, not asserted).
KemScelCapabilities* KemScelCapabilitiesConstructFromGeneric(KemScelCapabilities* out, const KemMediaCapabilities* caps,
                                                             KemAllocator* allocator);

// One connection each way. From SCEL: type by media type name (ASCII case ignored),
// profile "AVPF" 2 and anything else 1, SRTP keys, components, receive media, feedback,
// header extensions (extHeadersEnabled and hasExtHeaders set together), user name and
// password; lite is not converted. To SCEL: the same members, each optional one when its
// flag is set.
KemConnection* KemConnectionConstructFromScel(KemConnection* out, const KemScelConnection* scel,
                                              KemTransportManager* manager, KemAllocator* allocator);
KemScelConnection* KemScelConnectionConstructFromGeneric(KemScelConnection* out, const KemConnection* connection,
                                                         KemAllocator* allocator);
// One component each way: type exactly "RTP" (id 0) or "RTCP/AVPF" (id 1), encryption,
// authentication and the addresses that convert.
KemComponent* KemComponentConstructFromScel(KemComponent* out, const KemScelComponent* scel,
                                            KemTransportManager* manager, KemAllocator* allocator);
KemScelComponent* KemScelComponentConstructFromGeneric(KemScelComponent* out, const KemComponent* component,
                                                       KemAllocator* allocator);
// One transport address (an ICE candidate) each way; false when it does not convert (see
// above; to SCEL: texts of 256 characters or more, a connection mode outside 1-3).
bool KemScelTranslateToTransportAddress(KemTransportAddress* out, const KemScelAddress* scel,
                                        KemTransportManager* manager, KemAllocator* allocator);
bool KemScelAddressConstructFromGeneric(KemScelAddress* out, const KemTransportAddress* address,
                                        KemAllocator* allocator);
// One payload format each way; a payload type of 128 or more is refused both ways.
KemMedia* KemMediaConstructFromScel(KemMedia* out, const KemScelMedia* scel, KemAllocator* allocator);
KemScelMedia* KemScelMediaConstructFromGeneric(KemScelMedia* out, const KemMedia* media, KemAllocator* allocator);
// One source each way; the label is not converted.
KemMediaSource* KemMediaSourceConstructFromScel(KemMediaSource* out, const KemScelSource* scel,
                                                KemAllocator* allocator);
KemScelSource* KemScelSourceConstructFromGeneric(KemScelSource* out, const KemMediaSource* source,
                                                 KemAllocator* allocator);
// One feedback entry each way (name, attributes in order).
KemMediaFeedback* KemMediaFeedbackConstructFromScel(KemMediaFeedback* out, const KemScelFeedbackMessage* scel,
                                                    KemAllocator* allocator);
KemScelFeedbackMessage* KemScelFeedbackMessageConstructFromGeneric(KemScelFeedbackMessage* out,
                                                                   const KemMediaFeedback* feedback,
                                                                   KemAllocator* allocator);
// One RTP header extension each way: directions 1-3 carried, any other 0; a received one
// without direction gets 1; the direction is always written.
KemMediaExtensionHeader* KemMediaExtensionHeaderConstructFromScel(KemMediaExtensionHeader* out,
                                                                  const KemScelRtpExtensionHeader* scel,
                                                                  KemAllocator* allocator);
KemScelRtpExtensionHeader* KemScelRtpExtensionHeaderConstructFromGeneric(KemScelRtpExtensionHeader* out,
                                                                         const KemMediaExtensionHeader* header,
                                                                         KemAllocator* allocator);
// One SRTP master key each way: salt and key as Base64 text (standard alphabet, "=" padding)
// in SCEL, raw bytes in the media model; the MKI group and the optional numbers.
KemMasterKey* KemMasterKeyConstructFromScel(KemMasterKey* out, const KemScelMasterKey* scel, KemAllocator* allocator);
KemScelMasterKey* KemScelMasterKeyConstructFromGeneric(KemScelMasterKey* out, const KemMasterKey* key,
                                                       KemAllocator* allocator);
// A component's encryption and authentication each way (method, mode, lengths).
KemEncryption* KemEncryptionConstructFromScel(KemEncryption* out, const KemScelEncryption* scel,
                                              KemAllocator* allocator);
KemScelEncryption* KemScelEncryptionConstructFromGeneric(KemScelEncryption* out, const KemEncryption* encryption,
                                                         KemAllocator* allocator);
KemAuthentication* KemAuthenticationConstructFromScel(KemAuthentication* out, const KemScelAuthentication* scel,
                                                      KemAllocator* allocator);
KemScelAuthentication* KemScelAuthenticationConstructFromGeneric(KemScelAuthentication* out,
                                                                 const KemAuthentication* authentication,
                                                                 KemAllocator* allocator);
