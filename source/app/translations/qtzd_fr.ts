<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>QTZD</name>
    <message>
        <source>APP_STRINGS_MWBT_CONFIGURATION</source>
        <translation>Configuration</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_LOGIN</source>
        <translation>Connexion</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_LOGOUT</source>
        <translation>Déconnexion</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_QUIT</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_MM_CONTACTS</source>
        <translation>Contacts</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_START_MY_MEETING</source>
        <translation>Démarrer ma réunion</translation>
    </message>
    <message>
        <source>APP_STRINGS_TIM_CHECK_UPDATES</source>
        <translation>Rechercher des mises à jour</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_TIM_MANAGE_ACCOUNT</source>
        <translation>Gérer le compte</translation>
    </message>
    <message>
        <source>APP_STRINGS_SC_YES</source>
        <translation>Oui</translation>
    </message>
    <message>
        <source>APP_STRINGS_SC_NO</source>
        <translation>Non</translation>
    </message>
    <message>
        <source>APP_STRINGS_CDB_OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>APP_STRINGS_UNSIGNED_PLUGIN</source>
        <translation>Un module non autorisé a été trouvé. Voulez-vous continuer ?</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_GENERATE_DIAGNOSTICS_REPORT_COMPLETE</source>
        <translation>Le rapport de diagnostic (%1) a été généré et placé sur votre bureau</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_GENERATE_DIAGNOSTICS_REPORT_ERROR</source>
        <translation>Le rapport de diagnostic n’a pas pu être généré (erreur %1)</translation>
    </message>
</context>
</TS>
