// ZDCallWindowAlarmsListWidget: the drop-down the call window opens from its alarm indicator: one
// row per alarm of the last report whose highest level is 1 or 2, with the orange (level 1) or
// red (level 2) icon of the alarm's own level (none for level 0), the alarm's indicator text and
// its remedy as the row's tool tip. The call window replaces the alarms with SetAlarms, empties
// the list and calls Setup, which fills it through SetupContent. GUI thread only.
#pragma once

#include <QVector>

#include "source/messages/ZDCallAlarm.h"
#include "source/callwindow/ZDToolBarButtonDropDownItemList.h"

class ZDCallWindowAlarmsListWidget : public ZDToolBarButtonDropDownItemList
{
    Q_OBJECT

public:
    explicit ZDCallWindowAlarmsListWidget(QWidget* parent);

    // Replaces the alarms by a copy.
    void SetAlarms(const QVector<ZDCallAlarm>& alarms);
    const QVector<ZDCallAlarm>& Alarms() const { return alarms; }

    // Adds the rows of the alarms (nothing when no alarm has level 1 or 2); the list is not
    // emptied here.
    void SetupContent(int source) override;

    // ":/images/call_icon_alarm_orange.png" for 1, ":/images/call_icon_alarm_red.png" for 2,
    // empty for any other level.
    static QString IconPath(int level);

private:
    QVector<ZDCallAlarm> alarms;
};
