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
    <message>
        <source>APP_STRINGS_ROOMDETAILS_PARTICIPANTS_IN_ROOM</source>
        <translation>Participants :</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_ATTENDEES</source>
        <translation>Afficher les participants</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_LAYOUT</source>
        <translation>Changer la disposition</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_FULLSCREEN</source>
        <translation>Plein écran</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_SHARE_TOGGLE</source>
        <translation>Basculer entre les partages de la conférence</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_SHARE</source>
        <translation>Démarrer le partage</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_PREVIEW</source>
        <translation>Options de la vue de soi</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_VOLUME</source>
        <translation>Volume du haut-parleur</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_MIC</source>
        <translation>Volume du microphone</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_CAMERA</source>
        <translation>Confidentialité de la caméra</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_CONFIGURATION</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_TB_TIP_END_CONF</source>
        <translation>Terminer l’appel</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_SHOW_GROUP_CHAT</source>
        <translation>Afficher la discussion de groupe</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_GROUP_CHAT</source>
        <translation>Discussion de groupe</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_SEARCH_FOR_PARTICIPANTS</source>
        <translation>Rechercher des participants</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_CHAT_SAY_SOMETHING</source>
        <translation>Envoyer un message</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_DTMF</source>
        <translation>Afficher le clavier DTMF</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_INVITE_OTHERS_TO_THIS_CONF</source>
        <translation>Inviter d’autres personnes à cette conférence</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_EMAIL_INVITE_TO_THIS_CONF</source>
        <translation>Envoyer des invitations par e-mail à cette conférence</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_MENU_SEE_NO_SHARES</source>
        <translation>Ne plus voir le partage</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_MENU_NO_SHARES_AVAILABLE</source>
        <translation>Il n’y a aucun partage dans la conférence</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_CALL_MENU_NO_VIDEO_FEED</source>
        <translation>Aucun flux vidéo</translation>
    </message>
    <message>
        <source>APP_STRINGS_MWBT_STOP_SHARING</source>
        <translation>Arrêter le partage</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_EXIT_SHARE_SCREEN_MODE</source>
        <translation>Quitter le mode de partage d’écran</translation>
    </message>
    <message>
        <source>APP_STRINGS_ZUR_MULTIPLE_SHARES_TOOLTIP</source>
        <translation>Sélectionnez la ou les applications à partager, puis cliquez sur Démarrer le partage</translation>
    </message>
    <message>
        <source>APP_STRINGS_CASWNT_AUTO</source>
        <translation>Automatique</translation>
    </message>
</context>
</TS>
