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
</context>
</TS>
