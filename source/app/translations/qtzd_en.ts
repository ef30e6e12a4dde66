<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QTZD</name>
    <message>
        <source>APP_STRINGS_MWBT_CONFIGURATION</source>
        <translation>Configuration</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_LOGIN</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_LOGOUT</source>
        <translation>Log out</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_QUIT</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_MM_CONTACTS</source>
        <translation>Contacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_START_MY_MEETING</source>
        <translation>Start My Meeting</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_CHECK_UPDATES</source>
        <translation>Check for Updates</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_TIM_MANAGE_ACCOUNT</source>
        <translation>Manage Account</translation>
    </message>
    <message>
        <source>APP_STRINGS_SC_YES</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>APP_STRINGS_SC_NO</source>
        <translation>No</translation>
    </message>
    <message>
        <source>APP_STRINGS_CDB_OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>APP_STRINGS_UNSIGNED_PLUGIN</source>
        <translation>A plug-in that is not authorised was found. Do you want to go on?</translation>
    </message>
    <message>
        <source>APP_STRINGS_ABOUT_TITLE</source>
        <translation>About ZivraDesktop</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWB_CANCEL</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWSTA_BANDWIDTH_INDICATOR</source>
        <translation>Low bandwidth</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWSTA_BANDWIDTH_REMEDY</source>
        <translation>Close other programs that use the network, or move closer to your wireless access point.</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWSTA_HIGH_CPU_INDICATOR</source>
        <translation>High processor load</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWSTA_HIGH_CPU_REMEDY</source>
        <translation>Close other programs to free the processor.</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWSTA_POWER_INDICATOR</source>
        <translation>Running on battery</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWSTA_POWER_REMEDY</source>
        <translation>Connect the computer to power for the best video.</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWSTA_USING_PROXY</source>
        <translation>Connected through a proxy</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_STATUS</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>APP_STRINGS_CHECK_FOR_UPDATES</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>APP_STRINGS_CSW_CLOSE</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>APP_STRINGS_ERROR_MESSAGE_ROOMDISABLED</source>
        <translation>This room is disabled.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ERROR_MESSAGE_ROOMLOCKED</source>
        <translation>This room is locked.</translation>
    </message>
    <message>
        <source>APP_STRINGS_LAL_CALL_ONGOING</source>
        <translation>A call is in progress.</translation>
    </message>
    <message>
        <source>APP_STRINGS_LAL_JOINING</source>
        <translation>Joining…</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONTACT_EXTERNAL_STATUS</source>
        <translation>External</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONTROLLER_MSG_SIGNED_OUT</source>
        <translation>You have been signed out.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_GENERATE_DIAGNOSTICS_REPORT_COMPLETE</source>
        <translation>Diagnostics report (%1) has been generated and placed on your desktop</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_GENERATE_DIAGNOSTICS_REPORT_ERROR</source>
        <translation>Diagnostics report could not be generated (Error %1)</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_JOIN_MEETING_FAILED</source>
        <translation>Could not join the meeting.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_JOIN_MEETING_FAILED_ROOM_LOCKED</source>
        <translation>Could not join the meeting: the room is locked.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_JOIN_MEETING_FAILED_ROOM_UNAVAILABLE</source>
        <translation>Could not join the meeting: the room is not available.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_JOIN_MEETING_FAILED_WRONG_PIN</source>
        <translation>Could not join the meeting: the PIN is wrong.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_KIOSK_DEVICE_LOST</source>
        <translation>%1 was disconnected.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_NETWORK_LOSS_WARNING</source>
        <translation>The network connection was lost. Trying to reconnect…</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_PIN_GENERAL_ERROR</source>
        <translation>The room PIN could not be checked.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_USER_ERROR_BAD_STUN_SERVER</source>
        <translation>Message: Failed to connect (error 1001)</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_USER_ERROR_FAILED_OPEN_MEDIA_CONNECTION</source>
        <translation>Message: Failed to establish connection with the router (error 1003)</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_USER_ERROR_NO_NETWORK_INTERFACE</source>
        <translation>Message: Failed to connect (error 1002)</translation>
    </message>
</context>
</TS>
