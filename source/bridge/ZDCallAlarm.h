// ZDCallAlarm: one in-call alarm (a call status indicator): its kind, its level and the two texts
// the kind chooses. A plain value type.
#pragma once

#include <QString>

class ZDCallAlarm
{
public:
    // Kinds 0–9; level 0 no icon, 1 orange, 2 red.
    explicit ZDCallAlarm(int type = -1, int level = 0);

    int type;
    int level;
    QString indicator;  // short text naming the condition
    QString remedy;     // what the user can do
};
