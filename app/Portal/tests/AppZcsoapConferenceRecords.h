// The records of the conference, directory, room, moderation, room-link, recording, version
// and download operations, zeroed, with the result words preset to 1001 as the request layer
// presets them.
#pragma once

#include <cstring>

#include "app/Portal/AppZcsoapConferenceOperations.h"

struct AppZcsoapConferenceTestRecords
{
    AppZcsoapConferenceTestRecords()
    {
        memset(this, 0, sizeof(*this));
        join.result = ipc.result = start.result = guestJoin.result = call.result = invite.result = drop.result =
            participants.result = search.result = byId.result = entity.result = roomKey.result = account.result =
                contact.result = createRoom.result = room.result = pin.result = lock.result = participant.result =
                    conferenceId.result = all.result = allControl.result = silence.result = hand.result =
                        webcast.result = moderatorUrl.result = scheduled.result = inviteContent.result = access.result =
                            startRecording.result = recording.result = profiles.result = 1001;
        participant.head.httpStatus = 200;
    }
    ~AppZcsoapConferenceTestRecords()
    {
        if (webcast.hasAddress)
            KemStringDestruct(&webcast.address);
    }
    AppZcsoapJoinConferenceRecord join;
    AppZcsoapJoinIpcConferenceRecord ipc;
    AppZcsoapStartMyConferenceRecord start;
    AppZcsoapJoinConferenceGuestRecord guestJoin;
    AppZcsoapDirectCallRecord call;
    AppZcsoapInviteToConferenceRecord invite;
    AppZcsoapDropParticipantRecord drop;
    AppZcsoapGetParticipantsRecord participants;
    AppZcsoapSearchRecord search;
    AppZcsoapSearchByEntityIdRecord byId;
    AppZcsoapGetEntityByEntityIdRecord entity;
    AppZcsoapGetEntityByRoomKeyRecord roomKey;
    AppZcsoapMyAccountRecord account;
    AppZcsoapContactRecord contact;
    AppZcsoapCreateRoomRecord createRoom;
    AppZcsoapRoomRecord room;
    AppZcsoapRoomPinRecord pin;
    AppZcsoapLockRoomRecord lock;
    AppZcsoapClientVersionRecord version;
    AppZcsoapBrowserAccessKeyRecord key;
    AppZcsoapParticipantControlRecord participant;
    AppZcsoapGetConferenceIdRecord conferenceId;
    AppZcsoapConferenceAllRecord all;
    AppZcsoapConferenceAllControlRecord allControl;
    AppZcsoapSilenceSpeakerRecord silence;
    AppZcsoapLectureHandRecord hand;
    AppZcsoapGetWebcastUrlRecord webcast;
    AppZcsoapGetModeratorUrlRecord moderatorUrl;
    AppZcsoapCreateScheduledRoomRecord scheduled;
    AppZcsoapGetInviteContentRecord inviteContent;
    AppZcsoapGetRoomAccessOptionsRecord access;
    AppZcsoapStartRecordingRecord startRecording;
    AppZcsoapRecordingControlRecord recording;
    AppZcsoapRecordingProfilesRecord profiles;
};
