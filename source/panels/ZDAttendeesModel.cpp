/*
 * Keeps the participant records under two views: the vector owns them and gives the list order,
 * the map borrows their pointers for look-up by SCIP id. Index access goes through the vector,
 * walks and responses through the map. Whatever changes the vector must therefore mend the map in
 * the same call.
 */
#include "source/panels/ZDAttendeesModel.h"

#include <algorithm>

#include "source/messages/ZDRequestResponseInCall.h"
#include "source/shell/ZDLog.h"

namespace {

// Disconnection reports of the library's second attendee report (no class of its own).
constexpr int kAttendeeDisconnectType = 1035;

}  // namespace

ZDAttendeesModel::ZDAttendeesModel(QWidget*) {}

ZDAttendeesModel::~ZDAttendeesModel() = default;

int ZDAttendeesModel::GetCount() const
{
    return int(records.size());
}

void ZDAttendeesModel::Clear()
{
    map.clear();
    // During a walk a visit may still hold a reference to its record, so ownership moves to
    // retired; moving a unique_ptr leaves the record at its address.
    if (walking > 0) {
        for (auto& record : records)
            retired.push_back(std::move(record));
    }
    records.clear();
}

void ZDAttendeesModel::SortAttendees()
{
    std::sort(records.begin(), records.end(),
              [](const std::unique_ptr<ZDAttendee>& a, const std::unique_ptr<ZDAttendee>& b) { return *a < *b; });
    // The sort moves the owning pointers, not the records. The rebuild decides which of several
    // records with one SCIP id is found: the last in sorted order.
    map.clear();
    for (const auto& record : records)
        map.insert(record->scipId, record.get());
}

void ZDAttendeesModel::AddAttendee(ZDAttendee attendee)
{
    if (attendee.displayName.isEmpty())
        return;
    records.push_back(std::make_unique<ZDAttendee>(attendee));
    map.insert(records.back()->scipId, records.back().get());
}

bool ZDAttendeesModel::GetAttendeeAt(int index, ZDAttendee* target) const
{
    if (index < 0 || index >= GetCount() || !target)
        return false;
    *target = *records[size_t(index)];
    return true;
}

ZDAttendee* ZDAttendeesModel::FindAttendee(const QString& scipId) const
{
    return map.value(scipId, nullptr);
}

void ZDAttendeesModel::ForEachAttendee(const std::function<void(const QString&, ZDAttendee&)>& visit)
{
    const QStringList ids = map.keys();
    ++walking;
    for (const QString& id : ids)
        if (ZDAttendee* attendee = FindAttendee(id))
            visit(id, *attendee);
    // Just the outermost walk frees: a walk started inside a visit raises walking from 1 to 2, and
    // its end at 1 leaves retired alone.
    if (--walking == 0)
        retired.clear();
}

void ZDAttendeesModel::UpdateAttendeeInfo(ZDRequestResponseAttendeeData* response)
{
    if (!response)
        return;
    ZDAttendee* attendee = FindAttendee(response->attendeeUri);
    if (!attendee) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("can't find attendee by uri"));
        return;
    }
    switch (response->GetType()) {
    case ZD_REQUEST_TYPE_PIN:
        attendee->pinned = response->flag == 0;
        break;
    case ZD_REQUEST_TYPE_ATTENDEE_DATA:
    case kAttendeeDisconnectType:
        attendee->canDoFecc = false;
        break;
    default:
        break;
    }
}
