// ZDAttendeesModel: the participants of the conference behind the call window's participants
// list, in the order they were added, with a look-up by SCIP id. Each record is allocated once and
// keeps its address until Clear; the map points at those records. GUI thread only.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "source/messages/ZDAttendee.h"
#include "source/lists/ZDModel.h"

class QWidget;
class ZDRequestResponseAttendeeData;

class ZDAttendeesModel : public ZDModel
{
    Q_OBJECT

public:
    // The call window that owns the model; not used (the model has no parent).
    explicit ZDAttendeesModel(QWidget* callWindow = nullptr);
    ~ZDAttendeesModel() override;

    int GetCount() const override;
    // Empties the list and the map. Records being walked by ForEachAttendee stay valid until the
    // walk ends.
    void Clear() override;
    // Sorts the records by ZDAttendee::operator< (not stable), then rebuilds the map in list order.
    virtual void SortAttendees();

    // Nothing for a record without display name; otherwise stores a copy, which the SCIP id then
    // maps to (an older record of the same SCIP id stays in the list).
    void AddAttendee(ZDAttendee attendee);
    // For 0 <= index < GetCount: assigns the stored record to target; else false, target untouched.
    bool GetAttendeeAt(int index, ZDAttendee* target) const;
    // The stored record the SCIP id maps to, or null.
    ZDAttendee* FindAttendee(const QString& scipId) const;
    // The mapped SCIP ids in ascending order.
    QStringList ScipIds() const { return map.keys(); }
    // Calls visit for each mapped record in SCIP-id order. The walk is over a snapshot of the ids,
    // each looked up again before its call: visit may clear or refill the model, and then sees
    // only records that are still mapped.
    void ForEachAttendee(const std::function<void(const QString& scipId, ZDAttendee& attendee)>& visit);
    // Applies a per-participant response: 1033 sets pinned from its value (0 pin, 1 unpin), 1034
    // and 1035 clear can-do-FECC, other types change nothing. An unknown SCIP id logs the warning
    // "can't find attendee by uri".
    void UpdateAttendeeInfo(ZDRequestResponseAttendeeData* response);

private:
    std::vector<std::unique_ptr<ZDAttendee>> records;
    QMap<QString, ZDAttendee*> map;
    int walking = 0;  // nested ForEachAttendee walks
    std::vector<std::unique_ptr<ZDAttendee>> retired;  // cleared during a walk, freed after it
};
