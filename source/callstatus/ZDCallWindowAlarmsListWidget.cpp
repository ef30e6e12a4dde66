/*
 * Turns stored alarms into list rows: SetAlarms only keeps them, and rows appear when SetupContent
 * runs.
 */
#include "source/callstatus/ZDCallWindowAlarmsListWidget.h"

#include <QIcon>
#include <QListWidgetItem>

ZDCallWindowAlarmsListWidget::ZDCallWindowAlarmsListWidget(QWidget* parent) : ZDToolBarButtonDropDownItemList(parent) {}

void ZDCallWindowAlarmsListWidget::SetAlarms(const QVector<ZDCallAlarm>& newAlarms)
{
    alarms = newAlarms;
}

QString ZDCallWindowAlarmsListWidget::IconPath(int level)
{
    switch (level) {
    case 1: return QStringLiteral(":/images/call_icon_alarm_orange.png");
    case 2: return QStringLiteral(":/images/call_icon_alarm_red.png");
    default: return QString();
    }
}

void ZDCallWindowAlarmsListWidget::SetupContent(int)
{
    // The highest level decides for the whole list: levels 0 and 1 give two rows, the first
    // without an icon, while 0 and 0 give none.
    if (IconPath(ZDHighestAlarmLevel(alarms)).isEmpty())
        return;
    // The rows' texts stand after the icons' column (the list is sized for it), not under it.
    list->SetIconsShown(true);
    for (const ZDCallAlarm& alarm : std::as_const(alarms)) {
        const QString path = IconPath(alarm.level);
        auto* item = new QListWidgetItem(path.isEmpty() ? QIcon() : QIcon(path), alarm.indicator);
        item->setToolTip(alarm.remedy);
        item->setData(Qt::UserRole, path);
        // The count is read before the row is added, so in an emptied list the alarms get 0, 1, 2
        // in their stored order.
        list->AddItemWithButton(item, nullptr, list->count(), false);
    }
}
