// Texts and value conversions the bridge's handlers and the controller share.
#pragma once

#include <QSharedPointer>
#include <QString>

// Translated (context "QTZD") failure texts of a join and of a guest join.
QSharedPointer<QString> ZDJoinMeetingFailedText(int code);
QSharedPointer<QString> ZDGuestJoinErrorText(int code);
// "ZD_CONTROLLER_PORTAL_STATE_…" for the portal states 0-14, else "unknown": the name the logs
// give a portal state, and the same as a shared string for the bridge's handlers.
const char* ZDPortalStateName(int state);
QSharedPointer<QString> ZDControllerPortalStateName(int state);

int ZDPinAnswerValue(int value);          // 1 -> 1; 2, 3 -> 0; others unchanged
int ZDMuteKindOfOutEvent(int event);      // 1500 -> 4, 1501 -> 3, 1502 -> 5, 1503 -> 6, 1504 -> 7; else 0
int ZDGuestJoinAnswerKind(int code);      // 0 -> 0, 6 -> 2, 8 -> 3; else 1
int ZDSelfViewMode(int value);            // 1, 2 kept; else 0
int ZDAlarmLevel(int value);              // 1, 2 kept; else 0
int ZDPortalFeatureNumber(int feature);   // GUI feature -> portal feature; 18: none
int ZDLoginTypeOf(int reported);          // 2, 3, 4 kept; else 1
