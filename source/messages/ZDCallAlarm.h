// ZDCallAlarm: one in-call alarm (a call status indicator): its kind, its level and the two texts
// the kind chooses. A plain value type.
#pragma once

#include <QString>
#include <QVector>

class ZDCallAlarm
{
public:
    // Kinds 0–9; level 0 no icon, 1 orange, 2 red. Kind 6 and any kind outside 0–9 have no
    // texts. Copies and assignments take all four members.
    explicit ZDCallAlarm(int type = -1, int level = 0);

    int type;
    int level;
    QString indicator;  // short text naming the condition
    QString remedy;     // what the user can do
};

// The highest level of the alarms, 0 for none: what the call window's indicator and the alarms
// list go by.
int ZDHighestAlarmLevel(const QVector<ZDCallAlarm>& alarms);
