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
        <source>APP_STRINGS_CASWNT_AUTO</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_MENU_NO_VIDEO_FEED</source>
        <translation>No Video Feed</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_MENU_SEE_NO_SHARES</source>
        <translation>Stop Viewing Share</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_MENU_NO_SHARES_AVAILABLE</source>
        <translation>There are no shares in the conference</translation>
    </message>
    <message>
        <source>APP_STRINGS_MWBT_STOP_SHARING</source>
        <translation>Stop Sharing</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_EXIT_SHARE_SCREEN_MODE</source>
        <translation>Exit Screen Share Mode</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_SHARE</source>
        <translation>Start Sharing</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_MULTIPLE_SHARES_TOOLTIP</source>
        <translation>Select the application(s) you would like to share and then click on Start Sharing</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CLICK_TOGGLE_CONFERENCE_TIME_CLOCK</source>
        <translation>Toggle conference duration and clock</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_SELECT_SCREEN_TO_SHARE</source>
        <translation>Please select a screen to share</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_LOGIN</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_LOGIN_CONFERENCING_SERVER</source>
        <translation>Portal</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_USERNAME</source>
        <translation>Username:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_PASSWORD</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_FORGOT_PASSWORD</source>
        <translation>Forgot password?</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_FORGOT_PASSWORD_GUIDE</source>
        <translation>Enter the portal first to recover your password.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_LOGIN_WELCOME</source>
        <translation>Welcome. Please sign in to your portal.</translation>
    </message>
    <message>
        <source>APP_STRINGS_AUTH_FAIL_ACCOUNT_DISABLED</source>
        <translation>Invalid user name or password, or the account is disabled.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_LOGIN_CONNECTING_TO_SERVER</source>
        <translation>Connecting to the portal...</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_LOGIN_CANCELLED</source>
        <translation>Sign-in cancelled.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_LOGIN_TIMEOUT</source>
        <translation>Sign-in timed out. Please try again.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_LOGIN_CONNECTED</source>
        <translation>Connected. Loading contacts...</translation>
    </message>
    <message>
        <source>APP_STRINGS_ERROR_CONTACTING_ZIVRA_PORTAL</source>
        <translation>Error contacting the portal.</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWST_NOT_SIGNED_IN</source>
        <translation>Not signed in.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_LOGIN_CAPS_LOCK_WARNING</source>
        <translation>Caps Lock is on.</translation>
    </message>
    <message>
        <source>APP_STRINGS_PD_UPGRADING_MESSAGE</source>
        <translation>Downloading the update...</translation>
    </message>
    <message>
        <source>APP_STRINGS_NO_CONNECTION</source>
        <translation>The connection to the server was lost. Check your network connection and try again.</translation>
    </message>
    <message>
        <source>APP_STRINGS_MWBT_PREVIEW</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>APP_STRINGS_PROGRESS_STARTINGUP</source>
        <translation>Starting up...</translation>
    </message>
    <message>
        <source>APP_STRINGS_SC_SERVER_CERTIFICATE_VERIFICATION_FAILED</source>
        <translation>The portal&apos;s certificate could not be verified. Sign in anyway?</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_BANNER_ACKNOWLEDGE</source>
        <translation>Acknowledge</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_BANNER_LOGIN_HISTORY</source>
        <translation>Recent sign-ins</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_BANNER_RESULTS</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_BANNER_IP_ADDRESS</source>
        <translation>IP address</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_BANNER_TIME</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_SELECT_CERTIFICATE_TO_LOGIN</source>
        <translation>Select a certificate to sign in:</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_SERIAL_NUMBER</source>
        <translation>Serial number:</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_SELECT_CERTIFICATE</source>
        <translation>Select a certificate</translation>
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
        <source>APP_STRINGS_ZUR_UPGRADE_DONOT_SHOW_AGAIN</source>
        <translation>Do not show again for this version</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_UPGRADE_NOT_NOW</source>
        <translation>Not Now</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_UPGRADE_INSTALL</source>
        <translation>Install</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_UPGRADE_CURRENT_VERSION</source>
        <translation>Current Version - </translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_UPGRADE_AVAILABLE_1</source>
        <translation>An updated ZivraDesktop %1</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_UPGRADE_AVAILABLE_2</source>
        <translation>is available. Would you like to install it?</translation>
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
        <source>APP_STRINGS_ZUR_CONTACT_LEGACY_STATUS</source>
        <translation>H.323/SIP Endpoint</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_STATUS_AVAILABLE</source>
        <translation>Available</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_STATUS_BUSY</source>
        <translation>Busy</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_STATUS_OFFLINE</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_AVAILABLE</source>
        <translation>Available</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_FULL</source>
        <translation>Full</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_LOCKED</source>
        <translation>Locked</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_PINPROTECTED</source>
        <translation>PIN Protected</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_OCCUPIED</source>
        <translation>Occupied</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_SEARCH_FOR_CONTACTS</source>
        <translation>Search Contacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_SEARCH_FOR_PARTICIPANTS</source>
        <translation>Search Participants</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONTACTS_TIP_ADD_X_TO_FAVS</source>
        <translation>Click to Add %1 to My Contacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_MAINTABS_MYCONTACTS</source>
        <translation>My Contacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_TOO_MANY_RESULTS</source>
        <translation>Too many search results. First %1 shown</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_SEARCH_CONTACTS</source>
        <translation>Search Contacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONTACTS_TIP_SEARCH_CONTACTS</source>
        <translation>Search Contacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_SCHEDULE_A_MEETING</source>
        <translation>Schedule a Meeting</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_HEADER_FOR_EXTERNAL</source>
        <translation>No match found?</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_HEADER_FOR_EXTERNAL_CALL</source>
        <translation>Call externally:</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONTACTS_MSG_CALLING2</source>
        <translation>Calling</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ABORT_CALL</source>
        <translation>Cancel Call</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONTACTS_MSG_CALL_NO_RESPONSE</source>
        <translation>No Response</translation>
    </message>
    <message>
        <source>APP_STRINGS_CALLEE_DECLINED</source>
        <translation>%s has declined the call</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONFERENCE</source>
        <translation>Conference</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_H323_SIP_LABEL</source>
        <translation>Call a non-Zivra system</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_JOIN_ROOM_BY_EXTENSION</source>
        <translation>Join room by extension</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_ROOM_ANOTHER_PORTAL_LABEL</source>
        <translation>Join an external Zivra conference</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONNECT_TO_YOUR_ROOM</source>
        <translation>Connect to your {BOLD}Room{ENDBOLD}</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONNECT_TO_MEMBER_ROOM</source>
        <translation>Connect to [MEMBER]&apos;s {BOLD}Room{ENDBOLD}</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONNECT_WITH_MEMBER_DIRECTLY</source>
        <translation>Connect with [MEMBER] {BOLD}Directly{ENDBOLD}</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONNECT_TO_MEMBER</source>
        <translation>Connect to {BOLD}[MEMBER]{ENDBOLD}</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMDTLS_ROOMSETTINGS</source>
        <translation>Room Settings</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_INVITE_OTHERS_BY_EMAIL</source>
        <translation>Invite by Email</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_UNLOCK_ROOM</source>
        <translation>Unlock Room</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_LOCK_ROOM</source>
        <translation>Lock Room</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_EMPTY_OF_PARTICIPANTS</source>
        <translation>Your room is currently empty of participants</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMSTATUS_USERSINROOM</source>
        <translation>Participants in Room</translation>
    </message>
    <message>
        <source>APP_STRINGS_BTN_REMOVE_FROM_CONTACTS</source>
        <translation>Remove from contacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CAMERA_OFF_UPON_CONNECTION</source>
        <translation>Camera OFF upon connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CAMERA_ON_UPON_CONNECTION</source>
        <translation>Camera ON upon connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_MIC_OFF_UPON_CONNECTION</source>
        <translation>Microphone OFF upon connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_MIC_ON_UPON_CONNECTION</source>
        <translation>Microphone ON upon connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_SPEAKER_OFF_UPON_CONNECTION</source>
        <translation>Speaker OFF upon connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_SPEAKER_ON_UPON_CONNECTION</source>
        <translation>Speaker ON upon connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_SHARE_SCREEN_UPON_CONNECTION</source>
        <translation>Share screen upon connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL</source>
        <translation>Call</translation>
    </message>
    <message>
        <source>APP_STRINGS_BTN_JOIN_ROOM</source>
        <translation>Join Room</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_STATUS</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_OWNER</source>
        <translation>Room Owner</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_STRING_NOT_AVAILABLE</source>
        <translation>Not Available</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_EMAIL_ADDRESS</source>
        <translation>Email Address</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_EXTENSION</source>
        <translation>Extension</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_TENANT</source>
        <translation>Tenant</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMDETAILS_PARTICIPANTS_IN_ROOM</source>
        <translation>Participants:</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_NONE</source>
        <translation>None</translation>
    </message>
    <message>
        <source>There are no saved contacts</source>
        <translation>There are no saved contacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONTROLLER_MSG_SIGNED_OUT</source>
        <translation>You have been signed out.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONTROLLER_MSG_UP_TO_DATE</source>
        <translation>You have the latest version of ZivraDesktop (%1).</translation>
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
        <source>APP_STRINGS_ZUR_USER_ERROR_HELPER_PORT_HELD</source>
        <translation>Another program on this computer holds port %1, where your portal&apos;s web pages reach ZivraDesktop. Sign-ins and room links from the browser may go to that program instead. Close it, then restart ZivraDesktop.</translation>
    </message>
    <message>
        <source>APP_STRINGS_PLAIN_HTTP_PASSWORD</source>
        <translation>The address %1 starts with http:// : your password would be sent to the portal without encryption, readable on the network. Sign in over http anyway?</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_USER_ERROR_FAILED_OPEN_MEDIA_CONNECTION</source>
        <translation>Message: Failed to establish connection with the router (error 1003)</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_USER_ERROR_NO_NETWORK_INTERFACE</source>
        <translation>Message: Failed to connect (error 1002)</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_START_CAMERA</source>
        <translation>Control Camera</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_START_PRIVATE_CHAT_WITH</source>
        <translation>Start chat with %1</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_INCOMING_PRIVATE_CHAT_FROM</source>
        <translation>Incoming chat from %1</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_GUEST</source>
        <translation>Guest</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_LEFT_THE_CALL</source>
        <translation>Left the call</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_DOWNLOAD_NOT_SIGNED</source>
        <translation>The downloaded update is not signed, so it was not installed:
%1</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONNECT</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_WELCOME</source>
        <translation>Welcome</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_WELCOME_BACK</source>
        <translation>Welcome back</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ALREADY_REGISTERED</source>
        <translation>Already registered?</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_LINK_PROMPT_DISPLAY_NAME</source>
        <translation>Enter the name others will see</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_LINK_PROMPT_CREDENTIALS</source>
        <translation>Sign in to %1with your user name and password</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_LINK_LOGIN_AS_GUEST</source>
        <translation>Join as a guest instead</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_LINK_ALREADY_HAVE_AN_ACCOUNT</source>
        <translation>Have an account on %1?</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_LINK_AUTH_FAIL</source>
        <translation>The user name or password is wrong</translation>
    </message>
    <message>
        <source>APP_STRINGS_EXTERNALLINK_NAME</source>
        <translation>Your name</translation>
    </message>
    <message>
        <source>APP_STRINGS_SETTINGS_WEBPROXY_USERNAME_TITLE</source>
        <translation>User name</translation>
    </message>
    <message>
        <source>APP_STRINGS_LOGIN_PASSWORD</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_LINK_PROMPT_ROOM_PIN</source>
        <translation>This room needs a PIN</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_LINK_PROMPT_ROOM_PIN_AGAIN</source>
        <translation>Wrong PIN. Please try again</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_LINK_PROMPT_ROOM_PIN_PLACEHOLDER</source>
        <translation>Room PIN</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_LINK_DONE_BUTTON</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_PIN_REQUIRED</source>
        <translation>Room PIN required</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_PIN</source>
        <translation>Room PIN:</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_PIN_JOINING</source>
        <translation>Joining %1%2%3 needs the room's PIN.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_PIN_WRONG_PIN</source>
        <translation>Wrong PIN</translation>
    </message>
    <message>
        <source>APP_STRINGS_PDB_CANCEL</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWST_USING_SECURE_CONNECTION</source>
        <translation>Using secure connection</translation>
    </message>
    <message>
        <source>APP_STRINGS_MWBT_CONFERENCE_RECORDING</source>
        <translation>Conference is being recorded</translation>
    </message>
    <message>
        <source>APP_STRINGS_MWBT_CONFERENCE_WEBCASTING</source>
        <translation>Conference is being webcasted</translation>
    </message>
    <message>
        <source>APP_STRINGS_OTHER_PARTY_HANGUP</source>
        <translation>The other participant in the call has ended the call.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_BACK_TO_PARTICIPANT_LIST</source>
        <translation>Back to participant list</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_CLICK_FOR_ACTIVE_ALARMS</source>
        <translation>Click to see active alarms</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_DTMF</source>
        <translation>Show DTMF Keypad</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_MSG_ACTIVATE_CONF_FAILED</source>
        <translation>Unable to start a conference. Please check your ZivraProxy configuration or contact Customer Support.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_MSG_CALL_ENDED</source>
        <translation>Call Ended</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_SHOW_GROUP_CHAT</source>
        <translation>Show Group Chat</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_ATTENDEES</source>
        <translation>Show Participants</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_CAMERA</source>
        <translation>Camera Privacy</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_CONFIGURATION</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_END_CONF</source>
        <translation>End Call</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_FULLSCREEN</source>
        <translation>Full Screen</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_LAYOUT</source>
        <translation>Change Layout</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_LECTURE_RAISE_HAND</source>
        <translation>Request permission to speak</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_MIC</source>
        <translation>Microphone Volume</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_PREVIEW</source>
        <translation>Change Self-view Options</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_SHARE_TOGGLE</source>
        <translation>Toggle Conference Shares</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_VOLUME</source>
        <translation>Speaker Volume</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONTROL_MEETING</source>
        <translation>Launch Control-Meeting panel</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_EMAIL_INVITE_TO_THIS_CONF</source>
        <translation>Send e-mail invitations to join this conference</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_GROUP_CHAT</source>
        <translation>Group Chat</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_INVITE_OTHERS_TO_THIS_CONF</source>
        <translation>Invite others to join this conference</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_SAML_BROWSER_MISSING</source>
        <translation>The sign-in page of this portal cannot be shown: the program's browser is missing or damaged. Reinstall the program.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_OLD_PORTAL</source>
        <translation>This ZivraPortal doesn't support this operation</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_PRIVATE_CHAT_WITH</source>
        <translation>Chat - %1</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_PRIVATE_CHAT_USER_OFFLINE</source>
        <translation>%1 (offline)</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_MICROPHONE_UNMUTED</source>
        <translation>Your microphone has been unmuted</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONF_PRESENTER_HAS_CHANGED</source>
        <translation>Conference presenter has changed</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONF_NO_LONGER_IN_PRESENTER_MODE</source>
        <translation>All conference functions are now available</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONF_WAITING_PRESENTER</source>
        <translation>Please wait for the conference to begin</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONF_PRESENTER_MODE</source>
        <translation>Conference is now in presenter mode</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_LECTURE_UNRAISE_HAND</source>
        <translation>Dismiss request</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_INVITE_BTN_TEXT</source>
        <translation>Invite</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CHAT_INDICATION_YOU</source>
        <translation>You</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_CHAT_SAY_SOMETHING</source>
        <translation>Send a message</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_LECTURE_UNRAISE_HAND</source>
        <translation>Dismiss request</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_DO_NOT_SHOW_NEXT_TIME</source>
        <translation>Do not show next time</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_YOU_ARE_NOW_SHARING</source>
        <translation>You are now sharing your screen</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_INCOMING_CALL_FROM</source>
        <translation>%1 %2 %3 Is Calling</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_INCOMING_INVITATION_FROM</source>
        <translation>%1 %2 %3 is inviting you to a conference</translation>
    </message>
    <message>
        <source>APP_STRINGS_ICDB_ANSWER</source>
        <translation>Answer</translation>
    </message>
    <message>
        <source>APP_STRINGS_ICDB_DECLINE</source>
        <translation>Decline</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_DETAILS</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ALL_MISSED_CALLS</source>
        <translation>Missed calls</translation>
    </message>
    <message>
        <source>APP_STRINGS_EVENTS_CLEAREVENTS_ACCEPT</source>
        <translation>Clear All</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_LINK</source>
        <translation>ROOM LINK:</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_WEBCAST_PIN</source>
        <translation>WEBCAST PIN:</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_WEBCAST_LINK</source>
        <translation>WEBCAST LINK:</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_MODERATOR_PIN</source>
        <translation>MODERATOR PIN:</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_COPY</source>
        <translation>COPY</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWB_SAVE</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_COPY_LINK</source>
        <translation>Copy Link</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CREATE_NEW</source>
        <translation>Create New</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_REMOVE</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMLINKS_REMOVE_MESSAGE</source>
        <translation>Are you sure you want to remove this link?  Contacts who had the previous link will no longer be able to access the room.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_INVALID_PIN</source>
        <translation>Invalid PIN</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMLINK_INVALID_SO_CREATE</source>
        <translation>Your room does not have a link setup.Would you like one created?</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ROOM_DETAILS_TITLE</source>
        <translation>Room Details</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMDTLS_MY_ROOM</source>
        <translation>My Room</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_SCHEDULE_A_MEETING_PROMPT</source>
        <translation>You have scheduled a meeting in a one-time room. Please note that it is not possible to search for this room. To join the meeting users should either click the room link or connect by specifying the room's extension number</translation>
    </message>
    <message>
        <source>ZivraDesktop™ - In Call</source>
        <translation>ZivraDesktop™ - In Call</translation>
    </message>
    <message>
        <source>Conference Status</source>
        <translation>Conference Status</translation>
    </message>
    <message>
        <source>Bandwidth (kbps)</source>
        <translation>Bandwidth (kbps)</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>Receive</source>
        <translation>Receive</translation>
    </message>
    <message>
        <source>Video Send</source>
        <translation>Video Send</translation>
    </message>
    <message>
        <source>Video Stats</source>
        <translation>Video Stats</translation>
    </message>
    <message>
        <source>Audio Stats</source>
        <translation>Audio Stats</translation>
    </message>
    <message>
        <source>Echo Coupling:</source>
        <translation>Echo Coupling:</translation>
    </message>
    <message>
        <source>Number of participants:</source>
        <translation>Number of participants:</translation>
    </message>
    <message>
        <source>Rate Shaper</source>
        <translation>Rate Shaper</translation>
    </message>
    <message>
        <source>Source</source>
        <translation>Source</translation>
    </message>
    <message>
        <source>Video:</source>
        <translation>Video:</translation>
    </message>
    <message>
        <source>App:</source>
        <translation>App:</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Retransmit</source>
        <translation>Retransmit</translation>
    </message>
    <message>
        <source>Delay</source>
        <translation>Delay</translation>
    </message>
    <message>
        <source>Packets</source>
        <translation>Packets</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>captionCloseButton</source>
        <translation>captionCloseButton</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASW_TITLE</source>
        <translation>Configuration and Status</translation>
    </message>
    <message>
        <source>ZivraProxy:</source>
        <translation>ZivraProxy:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_ALWAYS_USE_PROXY</source>
        <translation>Always use ZivraProxy</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_START_WITH_WINDOWS</source>
        <translation>Start ZivraDesktop on login</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_PERSONAL_MEETING_ROOM_SETTING</source>
        <translation>Your personal Zivra room information will be used for each meeting invitation</translation>
    </message>
    <message>
        <source>APP_STRINGS_CD_DEFAULT_SYSTEM_DEVICE</source>
        <translation>Default System Device</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONFIGURATION_STRING_CALL_TO</source>
        <translation>Call to %1 %2 %3</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONFIGURATION_STRING_CALL_FROM</source>
        <translation>Call from %1 %2 %3</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONFIGURATION_STRING_IN_CONFERENCE</source>
        <translation>In Conference: %1 %2 %3, Using ZivraRouter: %4 %5 %6, Receiving %7 %8 %9 HD</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWST_NOT_IN_CONFERENCE</source>
        <translation>Not in conference</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWST_USING_PROXY</source>
        <translation>Using ZivraProxy</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWST_USING_WEB_PROXY</source>
        <translation>Using Web Proxy</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWST_USING_SECURE_CONNECTION_NO_SERVER_VALIDATION</source>
        <translation>Using secure connection. No server validation.</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_RECOMMENDED</source>
        <translation>(Preferred)</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ABOUT_TEXT4</source>
        <translation>For help, visit %1.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ANDROID_ABOUT_VIEWLICENSEAGREEMENT</source>
        <translation>View the license agreement</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ABOUT_PATENT</source>
        <translation>Patents: %1</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ABOUT_PATENT2</source>
        <translation>Open-source notices: https://www.zivra.example/open-source</translation>
    </message>
    <message>
        <source>APP_STRINGS_ADSD_RECOMMENDATION</source>
        <translation>%s is a recommended audio device. You selected a different microphone or speaker.</translation>
    </message>
    <message>
        <source>APP_STRINGS_ADSD_ALLOW_SELECTION_CHANGE</source>
        <translation>Would you like to change your selection?</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWB_APPLY</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_UNDO_BUTTON</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWSTB_SHOW_CONFERENCE_STATUS</source>
        <translation>Show Conference Status</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWSTB_GENERATE_DIAGNOSTICS_REPORT</source>
        <translation>Generate Diagnostics Report</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONFIGURATION_STRING_WEB_PROXY_CREDENTIALS</source>
        <translation>Web Proxy Credentials:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY</source>
        <translation>Web Proxy:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY_FROM_OS</source>
        <translation>Use settings from operating system</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY_LOCAL</source>
        <translation>Use the following settings</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY_AUTO_DETECT</source>
        <translation>Automatically detect settings</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY_CONFIG_SCRIPT</source>
        <translation>Use automatic configuration script</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_WEB_PROXY_MANUAL_PROXY_SERVER</source>
        <translation>Use proxy server</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_ADDRESS</source>
        <translation>Address:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_PORT</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_VALIDATE_SERVER_CERTIFICATE</source>
        <translation>Validate Server Certificate</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_MEDIA_PORT_RANGE</source>
        <translation>Media Port Range:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_TO</source>
        <translation>to</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_HOME_SERVER</source>
        <translation>Home Server:</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_DEVICES</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONFIGURATION_STRING_PLAYBACK</source>
        <translation>Speaker</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONFIGURATION_STRING_RECORD</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>APP_STRINGS_CD_CAMERA</source>
        <translation>Camera</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVTB_SETUP</source>
        <translation>Setup</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_MIC_GAIN_CONTROL</source>
        <translation>Auto Adjust Microphone Level</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ECHO_CANCELLATION</source>
        <translation>Echo Cancellation</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_RESTART_SPEAKER</source>
        <translation>Restart Speaker</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_VIDEO_PREFERENCES</source>
        <translation>Video Preferences</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_BEST_QUALITY</source>
        <translation>Best Quality (recommended)</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_BEST_SPEED</source>
        <translation>Best Frame Rate</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_BEST_RESOLUTION</source>
        <translation>Best Resolution</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_LIMITED_BANDWIDTH</source>
        <translation>Limited Bandwidth</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWVT_ADVANCED</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_CURRENT_LANGUAGE</source>
        <translation>Current Language</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_SHOW_PARTICIPANT_NAME</source>
        <translation>Show Participant Names</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_PLAY_TONE</source>
        <translation>Play a tone when participants join/leave</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_FULL_SCREEN</source>
        <translation>Start Conference in Full Screen</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWOT_AUTO_ANSWER</source>
        <translation>Auto Answer Enabled</translation>
    </message>
    <message>
        <source>APP_STRINGS_CD_RING_TONE_DEVICE</source>
        <translation>Ringing Device</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_ALWAYS_ADD_PIN</source>
        <translation>Always add PIN to my meetings</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CREATE_SCHEDULED_ROOM_SETTING</source>
        <translation>A new room will be created for each meeting invitation</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_SCHEDULE_MEETING_SETTINGS_TITLE</source>
        <translation>Choose which videoconferencing room for each meeting invite you create</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CONFIGURE_AUDIO_DEVICES</source>
        <translation>Configure Audio Devices</translation>
    </message>
    <message>
        <source>APP_STRINGS_CD_SPEAKER</source>
        <translation>Speaker</translation>
    </message>
    <message>
        <source>APP_STRINGS_CD_MICROPHONE</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_NETWORK</source>
        <translation>Network</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_VIDEO</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_OPTIONS</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWT_ABOUT</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Filter expression:</source>
        <translation>Filter expression:</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Log Filter</source>
        <translation>Log Filter</translation>
    </message>
    <message>
        <source>Some more setings</source>
        <translation>Some more setings</translation>
    </message>
    <message>
        <source>Username</source>
        <translation>Username</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>Remember Me</source>
        <translation>Remember Me</translation>
    </message>
    <message>
        <source>Web Proxy Credentials</source>
        <translation>Web Proxy Credentials</translation>
    </message>
    <message>
        <source>Web proxy user name / password are not correct</source>
        <translation>Web proxy user name / password are not correct</translation>
    </message>
    <message>
        <source>User name and password must be at most 63 plain ASCII characters</source>
        <translation>User name and password must be at most 63 plain ASCII characters</translation>
    </message>
    <message>
        <source>Kiosk Mode Alert</source>
        <translation>Kiosk Mode Alert</translation>
    </message>
    <message>
        <source>Devices...</source>
        <translation>Devices...</translation>
    </message>
    <message>
        <source>Available</source>
        <translation>Available</translation>
    </message>
    <message>
        <source>Actual</source>
        <translation>Actual</translation>
    </message>
    <message>
        <source>Audio:</source>
        <translation>Audio:</translation>
    </message>
    <message>
        <source>W x H:</source>
        <translation>W x H:</translation>
    </message>
    <message>
        <source>IFrame:</source>
        <translation>IFrame:</translation>
    </message>
    <message>
        <source>RTT:</source>
        <translation>RTT:</translation>
    </message>
    <message>
        <source>FPS:</source>
        <translation>FPS:</translation>
    </message>
    <message>
        <source>FIRs:</source>
        <translation>FIRs:</translation>
    </message>
    <message>
        <source>Ping:</source>
        <translation>Ping:</translation>
    </message>
    <message>
        <source>Layers:</source>
        <translation>Layers:</translation>
    </message>
    <message>
        <source>NACKs:</source>
        <translation>NACKs:</translation>
    </message>
    <message>
        <source>Frms</source>
        <translation>Frms</translation>
    </message>
    <message>
        <source>Drop</source>
        <translation>Drop</translation>
    </message>
    <message>
        <source>Kiosk Mode</source>
        <translation>Kiosk Mode</translation>
    </message>
    <message>
        <source>360p30</source>
        <translation>360p30</translation>
    </message>
    <message>
        <source>450p30</source>
        <translation>450p30</translation>
    </message>
    <message>
        <source>720p15</source>
        <translation>720p15</translation>
    </message>
    <message>
        <source>720p30</source>
        <translation>720p30</translation>
    </message>
    <message>
        <source>1080p30</source>
        <translation>1080p30</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ABOUT_TEXT1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ABOUT_TEXT2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ABOUT_TEXT3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWAT_ENABLE_PATENT_2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
