<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>QTZD</name>
    <message>
        <source>APP_STRINGS_ABOUT_TITLE</source>
        <translation>À propos de Zivra Desktop</translation>
    </message>
    <message>
        <source>APP_STRINGS_CHECK_FOR_UPDATES</source>
        <translation>Rechercher les mises à jour de ZivraDesktop…</translation>
    </message>
    <message>
        <source>APP_STRINGS_UNTRANSLATED</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Other</name>
    <message>
        <source>APP_STRINGS_OTHER_CONTEXT</source>
        <translation>Pas dans QTZD</translation>
    </message>
</context>
</TS>
