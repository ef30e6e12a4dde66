/*
 * Fills in-call messages: it turns the library's camera-control record into list entries, builds
 * one participant message from another, and keeps the active speakers.
 */
#include "source/messages/ZDRequestResponseInCall.h"

#include <cstddef>
#include <cstring>

#include "ZivraClientRequests.h"

ZDRequestResponseAttendeeData::ZDRequestResponseAttendeeData(int type, const ZDRequestResponseAttendeeData& other)
    : ZDRequestResponse(type), attendeeUri(other.attendeeUri), flag(other.flag)
{
    // The status lives in the base class, which was built afresh from the type alone, so it is
    // carried over separately.
    SetStatus(other.GetStatus());
}

void ZDRequestResponseFecc::SetFromRecord(const void* record, uint32_t size)
{
    // Cleared before the size check, so a null or short record leaves an empty list, not the
    // previous one.
    cameras.clear();
    count = 0;
    if (!record || size < sizeof(ZivraClientFeccListRecord))
        return;
    ZivraClientFeccListRecord list;
    std::memcpy(&list, record, sizeof list);
    const uint32_t entries = list.count < ZIVRA_CLIENT_FECC_LIST_MAX ? list.count : ZIVRA_CLIENT_FECC_LIST_MAX;
    count = int(entries);
    for (uint32_t i = 0; i < entries; ++i) {
        auto entry = QSharedPointer<ZDFeccEntry>::create();
        // strnlen stops at the array's end when a name fills it without a terminator.
        entry->name = QString::fromUtf8(list.uri[i], int(strnlen(list.uri[i], sizeof list.uri[i])));
        entry->flag = list.privacy[i] == 1;
        cameras.append(entry);
    }
}

void ZDRequestResponseActiveUserAudio::AddUser(const QString& participant, int value)
{
    if (value != 0)
        activeUsers.append(qMakePair(participant, value));
}

const QPair<QString, int>* ZDRequestResponseActiveUserAudio::GetUser(int index) const
{
    if (index < 0 || index >= activeUsers.size())
        return nullptr;
    return &activeUsers[index];
}
