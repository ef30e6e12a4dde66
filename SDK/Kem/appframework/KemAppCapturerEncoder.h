// The capturer's side of the media session's encoders: the local participant's adapters call
// these when an encoder is made for one of the capturer's local sources, when it goes, and
// when the camera's starts sending. The camera's encoder is configured and joined to the
// camera's adaptation (VEZO, the per-picture report); a share's encoder is configured as a
// share encoder while a share is expected, else parked in standby.
#pragma once

#include <cstdint>

#include "appframework/KemAppParticipant.h"

struct KemAppCapturer;
struct KemLocalSource;

// Installs the two encoder functions below in the participant's capturer hooks (capturer
// null: removes them).
void KemAppCapturerInstallEncoderHooks(KemAppCapturer* c, KemAppParticipantHandle* participant);

// Under the capturer's state lock; encoder is the source's KemH264SvcEncoderPlugIn (video and
// application sources). Sources of other kinds are left alone.
void KemAppCapturerOnEncoderCreated(KemAppCapturer* c, KemLocalSource* source, void* encoder);
void KemAppCapturerOnEncoderReleased(KemAppCapturer* c, KemLocalSource* source, void* encoder);
void KemAppCapturerOnEncoderStarting(KemAppCapturer* c, KemLocalSource* source);

// The encode parameters of the camera's adaptation a as the capturer reports them; under the
// capturer's state lock.
struct KemAppEncodeParameters;
struct KemAppVideoAdaptation;
void KemAppCapturerFillEncodeParameters(const KemAppCapturer* c, const KemAppVideoAdaptation& a,
                                        KemAppEncodeParameters* out);

// The camera encoder's last report: its degradation state reduced to 0..3 (1 and 2 as they
// are, 3 and 4 both 3, anything else 0), and its spatial layers.
uint32_t KemAppCapturerGetEncoderState(KemAppCapturer* c);
uint32_t KemAppCapturerGetEncoderLayers(KemAppCapturer* c);
// The layer modes of the camera encoder and of the share encoder, each reduced to 0..3 as
// above from its last report (0 before an encoder reported and after the share encoder went).
void KemAppCapturerGetEncoderLayerModes(KemAppCapturer* c, uint32_t* camera, uint32_t* share);
