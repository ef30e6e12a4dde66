/*
 * Maps numeric codes to translated texts, log names and the numbers used on the other side of the
 * bridge. Each function is a stateless lookup with a defined result for unknown input, so callers
 * need no range check of their own. The fallback differs between functions and is part of their
 * contract.
 */
#include "source/messages/ZDBridgeTexts.h"
#include "source/shell/ZDTranslation.h"

#include <QCoreApplication>

QSharedPointer<QString> ZDJoinMeetingFailedText(int code)
{
    switch (code) {
    case 1:
    case 5: return QSharedPointer<QString>::create(Tr("APP_STRINGS_ZUR_JOIN_MEETING_FAILED"));
    case 2: return QSharedPointer<QString>::create(Tr("APP_STRINGS_ZUR_JOIN_MEETING_FAILED_WRONG_PIN"));
    case 3: return QSharedPointer<QString>::create(Tr("APP_STRINGS_ZUR_JOIN_MEETING_FAILED_ROOM_LOCKED"));
    case 4: return QSharedPointer<QString>::create(Tr("APP_STRINGS_ZUR_JOIN_MEETING_FAILED_ROOM_UNAVAILABLE"));
    // Unknown codes give a valid pointer to an empty string, not a null pointer, so the result can
    // be dereferenced without a test.
    default: return QSharedPointer<QString>::create();
    }
}

QSharedPointer<QString> ZDGuestJoinErrorText(int code)
{
    switch (code) {
    case 4: return QSharedPointer<QString>::create(Tr("APP_STRINGS_ERROR_MESSAGE_ROOMLOCKED"));
    case 7:
    case 8: return QSharedPointer<QString>::create(Tr("APP_STRINGS_ERROR_MESSAGE_ROOMDISABLED"));
    // Every other code gets the general error text, 0 included, although ZDGuestJoinAnswerKind
    // gives 0 a kind of its own. Call this only once the join is known to have failed.
    default: return QSharedPointer<QString>::create(Tr("APP_STRINGS_ZUR_ROOM_PIN_GENERAL_ERROR"));
    }
}

const char* ZDPortalStateName(int state)
{
    // The position is the state number, so a new name must go where its number puts it. The upper
    // bound follows the array's size. The strings are static, so the returned pointer stays valid.
    static const char* const kNames[] = {
        "ZD_CONTROLLER_PORTAL_STATE_NONE",
        "ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL",
        "ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO",
        "ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_EXTERNAL",
        "ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED",
        "ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN",
        "ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE",
        "ZD_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN",
        "ZD_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE",
        "ZD_CONTROLLER_PORTAL_STATE_LOGGING_OUT",
        "ZD_CONTROLLER_PORTAL_STATE_LOGGED_OUT",
        "ZD_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY",
        "ZD_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY",
        "ZD_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY",
        "ZD_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP",
    };
    return state >= 0 && state < int(sizeof(kNames) / sizeof(kNames[0])) ? kNames[state] : "unknown";
}

QSharedPointer<QString> ZDControllerPortalStateName(int state)
{
    return QSharedPointer<QString>::create(QLatin1String(ZDPortalStateName(state)));
}

int ZDPinAnswerValue(int value)
{
    return value == 2 || value == 3 ? 0 : value;
}

int ZDMuteKindOfOutEvent(int event)
{
    // The kinds do not follow the event order: 1500 gives 4 but 1501 gives 3, so an offset
    // calculation cannot replace the table.
    switch (event) {
    case 1500: return 4;
    case 1501: return 3;
    case 1502: return 5;
    case 1503: return 6;
    case 1504: return 7;
    default: return 0;
    }
}

int ZDGuestJoinAnswerKind(int code)
{
    // Code 7 falls under the general kind 1 and 8 has kind 3, though both share one text in
    // ZDGuestJoinErrorText.
    return code == 0 ? 0 : code == 6 ? 2 : code == 8 ? 3 : 1;
}

int ZDSelfViewMode(int value)
{
    return value == 1 || value == 2 ? value : 0;
}

int ZDAlarmLevel(int value)
{
    return value == 1 || value == 2 ? value : 0;
}

int ZDPortalFeatureNumber(int feature)
{
    static const int kFeatures[] = {7, 8, 5, 9, 10, 13, 15, 14, 1};
    // Index 0 gives 7, index 8 gives 1, and 9 or -1 gives 18, which ZDPortalFeatureEnabled reports
    // as not enabled.
    return feature >= 0 && feature < 9 ? kFeatures[feature] : 18;
}

int ZDLoginTypeOf(int reported)
{
    return reported >= 2 && reported <= 4 ? reported : 1;
}
