// kem: own-translation-unit (its file-local names meet those of another file of the module)
// In-conference moderation, room links, PINs, webcast and invitations, and recording.
#include <cstdio>
#include <cstring>

#include "app/Portal/AppZcsoapClientInternal.h"

namespace
{

const char kGuestService[] = "ZivraPortalGuestService";

// A v1 request with a header: the children as lines of (indent, name, value); a child with a
// null value is left out.
struct Child
{
    const char* indent;
    const char* name;
    const char* value;
};

bool V1Request(KemString* out, bool header, const char* element, std::initializer_list<Child> children,
               const char* endIndent)
{
    bool ok = AppZcsoapBeginRequest(out, "v1", nullptr, header, element);
    for (const Child& c : children)
        if (ok && c.value)
            ok = AppZcsoapAppendElement(out, c.indent, "v1", c.name, c.value);
    return ok && AppZcsoapEndRequest(out, endIndent, "v1", element);
}

const char* Optional(const char* text)
{
    return text[0] ? text : nullptr;
}

// ---- Per-participant moderation

bool ParticipantRequest(const void* p, const char* element, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapParticipantControlRecord*>(p);
    return V1Request(out, true, element,
                     {{" ", "conferenceID", r->conferenceId}, {" ", "participantID", r->participantId}}, "  ");
}

bool GenerateMuteAudioRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return ParticipantRequest(p, "MuteAudioRequest", out);
}
bool GenerateUnmuteAudioRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return ParticipantRequest(p, "UnmuteAudioRequest", out);
}
bool GenerateStartVideoRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return ParticipantRequest(p, "StartVideoRequest", out);
}
bool GenerateStopVideoRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return ParticipantRequest(p, "StopVideoRequest", out);
}

APP_ZCSOAP_OK_READER(ParseMuteAudioResponse, MuteAudioResponse, "ZcsoapResponsesGetMuteAudioResponse")
APP_ZCSOAP_OK_READER(ParseUnmuteAudioResponse, UnmuteAudioResponse, "ZcsoapResponsesGetUnmuteAudioResponse")
APP_ZCSOAP_OK_READER(ParseStartVideoResponse, StartVideoResponse, "ZcsoapResponsesGetStartVideoResponse")
APP_ZCSOAP_OK_READER(ParseStopVideoResponse, StopVideoResponse, "ZcsoapResponsesGetStopVideoResponse")

// ---- Conference identifier

bool GenerateGetConferenceIDRequestHC(const AppZcsoapClient*, const void*, KemString* out)
{
    return AppZcsoapEmptyRequest(out, "v1", nullptr, true, "GetConferenceIDRequest");
}

bool ParseGetConferenceIDResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapGetConferenceIdRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetGetConferenceIDResponse,
                               "ZcsoapResponsesGetGetConferenceIDResponse",
                               [&](const ZcsoapGetConferenceIDResponseParam* a)
                               {
                                   if (const KemString* id = ZcsoapGetConferenceIDResponseParamGetConferenceID(a))
                                       APP_ZCSOAP_COPY(r->conferenceId, KemStringGetCStr(id));
                                   return true;
                               });
}

// ---- Conference-wide commands

bool ConferenceAllRequest(const char* conferenceId, const char* muteState, const char* moderatorPin,
                          const char* element, KemString* out)
{
    return V1Request(out, true, element,
                     {{" ", "conferenceID", conferenceId},
                      {" ", "muteState", muteState},
                      {"", "moderatorPIN", Optional(moderatorPin)}},
                     "");
}

bool GenerateDropAllRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapConferenceAllRecord*>(p);
    return ConferenceAllRequest(r->conferenceId, nullptr, r->moderatorPin, "disconnectConferenceAllRequest", out);
}

bool GenerateMuteAudioClientAllRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapConferenceAllRecord*>(p);
    return ConferenceAllRequest(r->conferenceId, nullptr, r->moderatorPin, "muteAudioClientAllRequest", out);
}

bool GenerateControlAudioServerAllRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapConferenceAllControlRecord*>(p);
    return ConferenceAllRequest(r->conferenceId, r->mute == 1 ? "true" : "false", r->moderatorPin,
                                "muteAudioServerAllRequest", out);
}

bool GenerateControlPrivacyServerAllRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapConferenceAllControlRecord*>(p);
    return ConferenceAllRequest(r->conferenceId, r->mute == 1 ? "true" : "false", r->moderatorPin,
                                "muteVideoServerAllRequest", out);
}

bool GeneratePrivacyOnClientAllRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapConferenceAllControlRecord*>(p);
    return ConferenceAllRequest(r->conferenceId, nullptr, r->moderatorPin, "muteVideoClientAllRequest", out);
}

APP_ZCSOAP_OK_READER(ParseDropAllResponse, DisconnectConferenceAllResponse,
                     "ZcsoapResponsesGetDisconnectConferenceAllResponse")
APP_ZCSOAP_OK_READER(ParseControlAudioServerAllResponse, MuteAudioServerAllResponse,
                     "ZcsoapResponsesGetMuteAudioServerAllResponse")
APP_ZCSOAP_OK_READER(ParseMuteAudioClientAllResponse, MuteAudioClientAllResponse,
                     "ZcsoapResponsesGetMuteAudioClientAllResponse")
APP_ZCSOAP_OK_READER(ParseControlPrivacyServerAllResponse, MuteVideoServerAllResponse,
                     "ZcsoapResponsesGetMuteVideoServerAllResponse")
APP_ZCSOAP_OK_READER(ParsePrivacyOnClientAllResponse, MuteVideoClientAllResponse,
                     "ZcsoapResponsesGetMuteVideoClientAllResponse")

// ---- Silence speaker

bool SilenceRequest(const AppZcsoapSilenceSpeakerRecord* r, bool one, const char* element, KemString* out)
{
    char participant[16], state[8];
    snprintf(participant, sizeof(participant), "%d", (int)r->participantId);
    snprintf(state, sizeof(state), "%u", (unsigned)r->silenceState);
    return V1Request(out, false, element,
                     {{"", "conferenceID", r->conferenceId},
                      {"", "participantID", one ? participant : nullptr},
                      {"", "silenceState", state},
                      {"", "moderatorPIN", Optional(r->moderatorPin)}},
                     "");
}

bool GenerateSilenceSpeakerServerRequestHCAnonymous(const AppZcsoapClient*, const void* p, KemString* out)
{
    return SilenceRequest(static_cast<const AppZcsoapSilenceSpeakerRecord*>(p), true, "SilenceSpeakerServerRequest",
                          out);
}

bool GenerateSilenceSpeakerServerAllRequestHCAnonymous(const AppZcsoapClient*, const void* p, KemString* out)
{
    return SilenceRequest(static_cast<const AppZcsoapSilenceSpeakerRecord*>(p), false, "SilenceSpeakerServerAllRequest",
                          out);
}

// The answer's state back into the record; the participant only for the one-participant form.
void CopySilence(AppZcsoapSilenceSpeakerRecord* r, const ZcsoapSilenceSpeakerServerResponseParam* a, bool one)
{
    APP_ZCSOAP_COPY(r->conferenceId, KemStringGetCStr(&a->conferenceID));
    if (one)
        r->participantId = ZcsoapSilenceSpeakerServerResponseParamHasParticipantID(a) ? a->participantID : 0;
    if (ZcsoapSilenceSpeakerServerResponseParamHasModeratorPIN(a))
        APP_ZCSOAP_COPY(r->moderatorPin, KemStringGetCStr(&a->moderatorPIN));
    r->silenceState = (uint8_t)(a->silenceState & 0xff);
}

bool ParseSilenceSpeakerServerResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapSilenceSpeakerRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetSilenceSpeakerServerResponse,
                               "ZcsoapResponsesGetSilenceSpeakerServerResponse",
                               [&](const ZcsoapSilenceSpeakerServerResponseParam* a)
                               {
                                   CopySilence(r, a, true);
                                   return true;
                               });
}

bool ParseSilenceSpeakerServerAllResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapSilenceSpeakerRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetSilenceSpeakerServerAllResponse,
                               "ZcsoapResponsesGetSilenceSpeakerServerAllResponse",
                               [&](const ZcsoapSilenceSpeakerServerResponseParam* a)
                               {
                                   CopySilence(r, a, false);
                                   return true;
                               });
}

// ---- Lecture hand

bool HandRequest(const AppZcsoapClient* client, const void* p, const char* element, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapLectureHandRecord*>(p);
    if (!strstr(client->servicePath, kGuestService))
        return AppZcsoapEmptyRequest(out, "v1", nullptr, false, element);
    char guestId[16];
    snprintf(guestId, sizeof(guestId), "%u", r->guestId);
    return AppZcsoapBeginRequest(out, "gues", nullptr, false, element) &&
           AppZcsoapAppendElement(out, " ", "gues", "guestID", guestId) &&
           AppZcsoapAppendElement(out, " ", "gues", "username", r->userName) &&
           AppZcsoapEndRequest(out, " ", "gues", element);
}

bool GenerateRaiseHandRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    return HandRequest(client, p, "RaiseHandRequest", out);
}

bool GenerateUnraiseHandRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    return HandRequest(client, p, "UnraiseHandRequest", out);
}

APP_ZCSOAP_ANY_READER(ParseRaiseHandResponse, RaiseHandResponse, "ZcsoapResponsespSoapRaiseHandResponse")
APP_ZCSOAP_ANY_READER(ParseUnraiseHandResponse, UnraiseHandResponse, "ZcsoapResponsespSoapUnraiseHandResponse")

// ---- Room links, PINs, webcast and invitations

bool RoomLinkRequest(const char* prefix, const void* p, const char* element, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapRoomRecord*>(p);
    return AppZcsoapBeginRequest(out, prefix, nullptr, true, element) &&
           AppZcsoapAppendElement(out, " ", prefix, "roomID", r->roomId) &&
           AppZcsoapEndRequest(out, " ", prefix, element);
}

bool GenerateCreateRoomUrlRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return RoomLinkRequest("user", p, "CreateRoomURLRequest", out);
}
bool GenerateRemoveRoomUrlRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return RoomLinkRequest("user", p, "RemoveRoomURLRequest", out);
}
bool GenerateCreateWebcastUrlRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return RoomLinkRequest("v1", p, "CreateWebcastURLRequest", out);
}
bool GenerateRemoveWebcastUrlRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return RoomLinkRequest("v1", p, "RemoveWebcastURLRequest", out);
}
bool GenerateRemoveWebcastPinRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return RoomLinkRequest("v1", p, "RemoveWebcastPINRequest", out);
}
bool GenerateRemoveModeratorPinRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return RoomLinkRequest("v1", p, "RemoveModeratorPINRequest", out);
}

bool GenerateGetWebcastUrlRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapGetWebcastUrlRecord*>(p);
    return V1Request(out, true, "GetWebcastURLRequest", {{" ", "roomID", r->roomId}}, " ");
}

bool GenerateGetModeratorURLWithTokenRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapGetModeratorUrlRecord*>(p);
    return V1Request(out, true, "GetModeratorURLWithTokenRequest", {{" ", "roomID", r->roomId}}, " ");
}

bool PinRequest(const void* p, const char* element, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapRoomPinRecord*>(p);
    return V1Request(out, true, element, {{" ", "roomID", r->roomId}, {" ", "PIN", r->pin}}, " ");
}

bool GenerateCreateWebcastPinRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return PinRequest(p, "CreateWebcastPINRequest", out);
}
bool GenerateCreateModeratorPinRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return PinRequest(p, "CreateModeratorPINRequest", out);
}

bool GenerateCreateScheduledRoomRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapCreateScheduledRoomRecord*>(p);
    return AppZcsoapBeginRequest(out, "v1", nullptr, true, nullptr) &&
           KemStringAppendFormatted(out, "<v1:CreateScheduledRoomRequest>  <v1:setPIN>%s</v1:setPIN>\n \n",
                                    r->setPin == 1 ? "true" : "false") &&
           AppZcsoapEndRequest(out, "", "v1", "CreateScheduledRoomRequest");
}

// Invitation text and access options: the room only when one is named.
bool OptionalRoomRequest(const char* roomId, const char* element, KemString* out)
{
    if (!roomId[0])
        return AppZcsoapEmptyRequest(out, "v1", nullptr, true, element);
    return V1Request(out, true, element, {{" ", "roomID", roomId}}, " ");
}

bool GenerateGetInviteContentRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return OptionalRoomRequest(static_cast<const AppZcsoapGetInviteContentRecord*>(p)->roomId,
                               "GetInviteContentRequest", out);
}

bool GenerateGetRoomAccessOptionsRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return OptionalRoomRequest(static_cast<const AppZcsoapGetRoomAccessOptionsRecord*>(p)->roomId,
                               "RoomAccessOptionsRequest", out);
}

APP_ZCSOAP_OK_READER(ParseCreateRoomUrlResponse, CreateRoomURLResponse, "ZcsoapResponsesGetCreateRoomURLResponse")
APP_ZCSOAP_OK_READER(ParseRemoveRoomUrlResponse, RemoveRoomURLResponse, "ZcsoapResponsesGetRemoveRoomURLResponse")
APP_ZCSOAP_OK_READER(ParseCreateWebcastUrlResponse, CreateWebcastURLResponse,
                     "ZcsoapResponsesGetCreateWebcastURLResponse")
APP_ZCSOAP_OK_READER(ParseRemoveWebcastUrlResponse, RemoveWebcastURLResponse,
                     "ZcsoapResponsesGetRemoveWebcastURLResponse")
APP_ZCSOAP_OK_READER(ParseCreateWebcastPinResponse, CreateWebcastPINResponse,
                     "ZcsoapResponsesGetCreateWebcastPINResponse")
APP_ZCSOAP_OK_READER(ParseRemoveWebcastPinResponse, RemoveWebcastPINResponse,
                     "ZcsoapResponsesGetRemoveWebcastPINResponse")
APP_ZCSOAP_OK_READER(ParseCreateModeratorPinResponse, CreateModeratorPINResponse,
                     "ZcsoapResponsesGetCreateModeratorPINResponse")
APP_ZCSOAP_OK_READER(ParseRemoveModeratorPinResponse, RemoveModeratorPINResponse,
                     "ZcsoapResponsesGetRemoveModeratorPINResponse")

bool ParseGetWebcastUrlResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapGetWebcastUrlRecord*>(p);
    return AppZcsoapReadAnswer(
        client, text, &ZcsoapResponsesGetGetWebcastURLResponse, "ZcsoapResponsesGetGetWebcastURLResponse",
        [&](const ZcsoapGetWebcastURLResponseParam* a)
        {
            const KemString* url = ZcsoapGetWebcastURLResponseParamGetWebCastURL(a);
            if (!url)
                return false;
            if (r->hasAddress)
                KemStringDestruct(&r->address);
            r->hasAddress = KemStringConstructCopy(&r->address, url) != nullptr;
            if (!r->hasAddress)
                return false;
            r->hasWebcastPin = ZcsoapGetWebcastURLResponseParamHasHasWebCastPINFlag(a) && a->hasWebCastPIN;
            return true;
        });
}

bool ParseGetModeratorURLWithTokenResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapGetModeratorUrlRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetGetModeratorURLWithTokenResponse,
                               "ZcsoapResponsesGetGetModeratorURLWithTokenResponse",
                               [&](const ZcsoapGetModeratorURLWithTokenResponseParam* a)
                               {
                                   const KemString* url = ZcsoapGetModeratorURLWithTokenResponseParamGetModeratorURL(a);
                                   APP_ZCSOAP_COPY(r->moderatorUrl, url ? KemStringGetCStr(url) : "");
                                   r->hasModeratorPin =
                                       ZcsoapGetModeratorURLWithTokenResponseParamHasHasModeratorPINFlag(a) &&
                                       a->hasModeratorPIN;
                                   return true;
                               });
}

bool ParseCreateScheduledRoomResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapCreateScheduledRoomRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetCreateScheduledRoomResponse,
                               "ZcsoapResponsesGetCreateScheduledRoomResponse",
                               [&](const ZcsoapCreateScheduledRoomResponseParam* a)
                               {
                                   APP_ZCSOAP_COPY(r->extension, KemStringGetCStr(&a->extension));
                                   APP_ZCSOAP_COPY(r->pin, KemStringGetCStr(&a->pin));
                                   APP_ZCSOAP_COPY(r->inviteContent, KemStringGetCStr(&a->inviteContent));
                                   APP_ZCSOAP_COPY(r->roomUrl, KemStringGetCStr(&a->roomURL));
                                   const KemString* subject = ZcsoapCreateScheduledRoomResponseParamGetInviteSubject(a);
                                   APP_ZCSOAP_COPY(r->inviteSubject, subject ? KemStringGetCStr(subject) : "");
                                   return true;
                               });
}

bool ParseGetInviteContentResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapGetInviteContentRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetGetInviteContentResponse,
                               "ZcsoapResponsesGetInviteContentResponse",
                               [&](const ZcsoapGetInviteContentResponseParam* a)
                               {
                                   APP_ZCSOAP_COPY(r->content, KemStringGetCStr(&a->content));
                                   const KemString* subject = ZcsoapGetInviteContentResponseParamGetSubject(a);
                                   APP_ZCSOAP_COPY(r->subject, subject ? KemStringGetCStr(subject) : "");
                                   return true;
                               });
}

int32_t AccessOption(ZcsoapAccessOptionName name)
{
    switch (name)
    {
    case ZCSOAPACCESSOPTIONNAME_roomURL:
        return AppZcsoapAccessRoomUrl;
    case ZCSOAPACCESSOPTIONNAME_extension:
        return AppZcsoapAccessExtension;
    case ZCSOAPACCESSOPTIONNAME_PIN:
        return AppZcsoapAccessPin;
    case ZCSOAPACCESSOPTIONNAME_dial_in_Number:
        return AppZcsoapAccessDialInNumber;
    default:
        return AppZcsoapAccessOther;
    }
}

bool ParseGetRoomAccessOptionsResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapGetRoomAccessOptionsRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetRoomAccessOptionsResponse,
                               "ZcsoapResponsesGetGetRoomAccessOptionsResponse",
                               [&](const ZcsoapRoomAccessOptionsResponseParam* a)
                               {
                                   uint32_t n = 0;
                                   for (const ZcsoapRoomAccessOptionsParam* o = a->RoomAccessOption.begin;
                                        o != a->RoomAccessOption.end && n < 4; ++o, ++n)
                                   {
                                       r->options[n].option = AccessOption(o->accessOption);
                                       APP_ZCSOAP_COPY(r->options[n].value, KemStringGetCStr(&o->value));
                                   }
                                   r->optionCount = n;
                                   return true;
                               });
}

// ---- Recording

bool GenerateStartRecordingRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapStartRecordingRecord*>(p);
    return V1Request(out, true, "StartRecordingRequest",
                     {{" ", "conferenceID", r->conferenceId},
                      {" ", "recorderPrefix", r->recorderPrefix},
                      {" ", "webcast", r->webcast == 1 ? "true" : "false"}},
                     " ");
}

bool RecordingControlRequest(const void* p, const char* element, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapRecordingControlRecord*>(p);
    char recorder[16];
    snprintf(recorder, sizeof(recorder), "%d", (int)r->recorderId);
    return V1Request(out, true, element,
                     {{" ", "conferenceID", r->conferenceId},
                      {" ", "recorderID", recorder},
                      {"", "moderatorPIN", Optional(r->moderatorPin)}},
                     "");
}

bool GenerateStopRecordingRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return RecordingControlRequest(p, "StopRecordingRequest", out);
}
bool GeneratePauseRecordingRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return RecordingControlRequest(p, "PauseRecordingRequest", out);
}
bool GenerateResumeRecordingRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return RecordingControlRequest(p, "ResumeRecordingRequest", out);
}
bool GenerateGetRecordingProfilesRequestHC(const AppZcsoapClient*, const void*, KemString* out)
{
    return AppZcsoapEmptyRequest(out, "v1", nullptr, true, "GetRecordingProfilesRequest");
}

APP_ZCSOAP_ANY_READER(ParseStartRecordingResponse, StartRecordingResponse, "ZcsoapResponsesGetStartRecordingResponse")
APP_ZCSOAP_ANY_READER(ParseStopRecordingResponse, StopRecordingResponse, "ZcsoapResponsesGetStopRecordingResponse")
APP_ZCSOAP_ANY_READER(ParsePauseRecordingResponse, PauseRecordingResponse, "ZcsoapResponsesGetPauseRecordingResponse")
APP_ZCSOAP_ANY_READER(ParseResumeRecordingResponse, ResumeRecordingResponse,
                      "ZcsoapResponsesGetResumeRecordingResponse")

bool ParseGetRecordingProfilesResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapRecordingProfilesRecord*>(p);
    return AppZcsoapReadAnswer(
        client, text, &ZcsoapResponsesGetGetRecordingProfilesResponse, "ZcsoapResponsesGetGetRecordingProfilesResponse",
        [&](const ZcsoapGetRecordingProfilesResponseParam* a)
        {
            r->profileCount = (uint32_t)a->total;
            if (a->total == 0)
                return true;
            uint32_t n = 0;
            for (const ZcsoaprecorderParam* e = a->recorder.begin; e != a->recorder.end && n < 16; ++e, ++n)
            {
                APP_ZCSOAP_COPY(r->profiles[n].recorderPrefix, KemStringGetCStr(&e->recorderPrefix));
                if (const KemString* d = ZcsoaprecorderParamGetDescription(e))
                    APP_ZCSOAP_COPY(r->profiles[n].description, KemStringGetCStr(d));
            }
            r->profileCount = n;
            return true;
        });
}

} // namespace

using V = AppZcsoapVariant;

APP_ZCSOAP_DEFINE(AppZcsoapMuteAudioRequest, AppZcsoapParticipantControlRecord, "MuteAudioRequest",
                  GenerateMuteAudioRequestHC, ParseMuteAudioResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapUnmuteAudioRequest, AppZcsoapParticipantControlRecord, "UnmuteAudioRequest",
                  GenerateUnmuteAudioRequestHC, ParseUnmuteAudioResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapStartVideoRequest, AppZcsoapParticipantControlRecord, "StartVideoRequest",
                  GenerateStartVideoRequestHC, ParseStartVideoResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapStopVideoRequest, AppZcsoapParticipantControlRecord, "StopVideoRequest",
                  GenerateStopVideoRequestHC, ParseStopVideoResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapGetConferenceIdRequest, AppZcsoapGetConferenceIdRecord, "GetConferenceIDRequest",
                  GenerateGetConferenceIDRequestHC, ParseGetConferenceIDResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapDropAllRequest, AppZcsoapConferenceAllRecord, "disconnectConferenceAllRequest",
                  GenerateDropAllRequestHC, ParseDropAllResponse, V::ConferenceWide)
APP_ZCSOAP_DEFINE(AppZcsoapControlAudioServerAllRequest, AppZcsoapConferenceAllControlRecord,
                  "muteAudioServerAllRequest", GenerateControlAudioServerAllRequestHC,
                  ParseControlAudioServerAllResponse, V::ConferenceWide)
APP_ZCSOAP_DEFINE(AppZcsoapMuteAudioClientAllRequest, AppZcsoapConferenceAllRecord, "muteAudioClientAllRequest",
                  GenerateMuteAudioClientAllRequestHC, ParseMuteAudioClientAllResponse, V::ConferenceWide)
APP_ZCSOAP_DEFINE(AppZcsoapControlPrivacyServerAllRequest, AppZcsoapConferenceAllControlRecord,
                  "muteVideoServerAllRequest", GenerateControlPrivacyServerAllRequestHC,
                  ParseControlPrivacyServerAllResponse, V::ConferenceWide)
APP_ZCSOAP_DEFINE(AppZcsoapPrivacyOnClientAllRequest, AppZcsoapConferenceAllControlRecord, "muteVideoClientAllRequest",
                  GeneratePrivacyOnClientAllRequestHC, ParsePrivacyOnClientAllResponse, V::ConferenceWide)
APP_ZCSOAP_DEFINE(AppZcsoapSilenceSpeakerServerRequest, AppZcsoapSilenceSpeakerRecord, "SilenceSpeakerServerRequest",
                  GenerateSilenceSpeakerServerRequestHCAnonymous, ParseSilenceSpeakerServerResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapSilenceSpeakerServerAllRequest, AppZcsoapSilenceSpeakerRecord,
                  "SilenceSpeakerServerAllRequest", GenerateSilenceSpeakerServerAllRequestHCAnonymous,
                  ParseSilenceSpeakerServerAllResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapLectureRaiseHand, AppZcsoapLectureHandRecord, "RaiseHandRequest", GenerateRaiseHandRequestHC,
                  ParseRaiseHandResponse, V::Unchecked)
APP_ZCSOAP_DEFINE(AppZcsoapLectureUnraiseHand, AppZcsoapLectureHandRecord, "UnraiseHandRequest",
                  GenerateUnraiseHandRequestHC, ParseUnraiseHandResponse, V::Unchecked)

APP_ZCSOAP_DEFINE(AppZcsoapCreateRoomUrlRequest, AppZcsoapRoomRecord, "CreateRoomURLRequest",
                  GenerateCreateRoomUrlRequestHC, ParseCreateRoomUrlResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapRemoveRoomUrlRequest, AppZcsoapRoomRecord, "RemoveRoomURLRequest",
                  GenerateRemoveRoomUrlRequestHC, ParseRemoveRoomUrlResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapCreateWebcastUrlRequest, AppZcsoapRoomRecord, "CreateWebcastURLRequest",
                  GenerateCreateWebcastUrlRequestHC, ParseCreateWebcastUrlResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapRemoveWebcastUrlRequest, AppZcsoapRoomRecord, "RemoveWebcastURLRequest",
                  GenerateRemoveWebcastUrlRequestHC, ParseRemoveWebcastUrlResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapGetWebcastUrlRequest, AppZcsoapGetWebcastUrlRecord, "GetWebcastURLRequest",
                  GenerateGetWebcastUrlRequestHC, ParseGetWebcastUrlResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapCreateWebcastPinRequest, AppZcsoapRoomPinRecord, "CreateWebcastPINRequest",
                  GenerateCreateWebcastPinRequestHC, ParseCreateWebcastPinResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapRemoveWebcastPinRequest, AppZcsoapRoomRecord, "RemoveWebcastPINRequest",
                  GenerateRemoveWebcastPinRequestHC, ParseRemoveWebcastPinResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapCreateModeratorPinRequest, AppZcsoapRoomPinRecord, "CreateModeratorPINRequest",
                  GenerateCreateModeratorPinRequestHC, ParseCreateModeratorPinResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapRemoveModeratorPinRequest, AppZcsoapRoomRecord, "RemoveModeratorPINRequest",
                  GenerateRemoveModeratorPinRequestHC, ParseRemoveModeratorPinResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapGetModeratorURLRequest, AppZcsoapGetModeratorUrlRecord, "GetModeratorURLWithTokenRequest",
                  GenerateGetModeratorURLWithTokenRequestHC, ParseGetModeratorURLWithTokenResponse, V::Unchecked)
APP_ZCSOAP_DEFINE(AppZcsoapCreateScheduledRoomRequest, AppZcsoapCreateScheduledRoomRecord, "CreateScheduledRoomRequest",
                  GenerateCreateScheduledRoomRequestHC, ParseCreateScheduledRoomResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapGetInviteContentRequest, AppZcsoapGetInviteContentRecord, "GetInviteContentRequest",
                  GenerateGetInviteContentRequestHC, ParseGetInviteContentResponse, V::Standard)
APP_ZCSOAP_DEFINE(AppZcsoapGetRoomAccessOptionsRequest, AppZcsoapGetRoomAccessOptionsRecord,
                  "GetRoomAccessOptionsRequest", GenerateGetRoomAccessOptionsRequestHC,
                  ParseGetRoomAccessOptionsResponse, V::Standard)

APP_ZCSOAP_DEFINE(AppZcsoapStartRecordingRequest, AppZcsoapStartRecordingRecord, "StartRecordingRequest",
                  GenerateStartRecordingRequestHC, ParseStartRecordingResponse, V::Unchecked)
APP_ZCSOAP_DEFINE(AppZcsoapStopRecordingRequest, AppZcsoapRecordingControlRecord, "StopRecordingRequest",
                  GenerateStopRecordingRequestHC, ParseStopRecordingResponse, V::Unchecked)
APP_ZCSOAP_DEFINE(AppZcsoapPauseRecordingRequest, AppZcsoapRecordingControlRecord, "PauseRecordingRequest",
                  GeneratePauseRecordingRequestHC, ParsePauseRecordingResponse, V::Unchecked)
APP_ZCSOAP_DEFINE(AppZcsoapResumeRecordingRequest, AppZcsoapRecordingControlRecord, "ResumeRecordingRequest",
                  GenerateResumeRecordingRequestHC, ParseResumeRecordingResponse, V::Unchecked)
APP_ZCSOAP_DEFINE(AppZcsoapGetRecordingProfilesRequest, AppZcsoapRecordingProfilesRecord, "GetRecordingProfilesRequest",
                  GenerateGetRecordingProfilesRequestHC, ParseGetRecordingProfilesResponse, V::Unchecked)
