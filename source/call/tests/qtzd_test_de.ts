<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QTZD</name>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_SHARE</source>
        <translation>Freigabe starten</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_END_CONF</source>
        <translation>Anruf beenden</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_MIC</source>
        <translation>Mikrofonlautstärke</translation>
    </message>
    <message>
        <source>APP_STRINGS_ROOMDETAILS_PARTICIPANTS_IN_ROOM</source>
        <translation>Teilnehmer:</translation>
    </message>
</context>
</TS>
