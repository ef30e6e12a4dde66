/*
 * Gives each alarm its translated texts when it is constructed, and finds the highest level in a
 * list. The kind alone selects the texts; the level is only stored. As the texts are fixed at
 * construction, a later change of language does not alter existing alarms.
 */
#include "source/messages/ZDCallAlarm.h"

#include <QCoreApplication>

#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDTranslation.h"

ZDCallAlarm::ZDCallAlarm(int alarmType, int alarmLevel) : type(alarmType), level(alarmLevel)
{
    switch (type) {
    case 0: case 3: case 5:
        indicator = Tr("APP_STRINGS_CASWSTA_HIGH_CPU_INDICATOR");
        remedy = Tr("APP_STRINGS_CASWSTA_HIGH_CPU_REMEDY");
        break;
    case 1: case 2: case 4:
        indicator = Tr("APP_STRINGS_CASWSTA_BANDWIDTH_INDICATOR");
        remedy = Tr("APP_STRINGS_CASWSTA_BANDWIDTH_REMEDY");
        break;
    case 7: case 8:
        indicator = Tr("APP_STRINGS_CASWSTA_POWER_INDICATOR");
        remedy = Tr("APP_STRINGS_CASWSTA_POWER_REMEDY");
        break;
    case 9:
        // Only the indicator is set for this kind; the remedy stays as default-initialised.
        indicator = ZDCustomizationManager::TranslateString("APP_STRINGS_CASWSTA_USING_PROXY");
        break;
    default:  // 6 and unknown kinds: no texts
        break;
    }
}

int ZDHighestAlarmLevel(const QVector<ZDCallAlarm>& alarms)
{
    // Starting at 0 makes an empty list give 0.
    int highest = 0;
    for (const ZDCallAlarm& alarm : alarms)
        highest = qMax(highest, alarm.level);
    return highest;
}
