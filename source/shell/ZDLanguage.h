// The GUI language: a number whose code names its translation file "qtzd_<code>.qm".
#pragma once

#include <QMetaType>
#include <QString>

enum ZDLanguage
{
    ZD_LANGUAGE_NONE = 0,
    ZD_LANGUAGE_EN = 1,
    ZD_LANGUAGE_DE = 2,
    ZD_LANGUAGE_ES = 3,
    ZD_LANGUAGE_FR = 4,
    ZD_LANGUAGE_IT = 5,
    ZD_LANGUAGE_JA = 6,
    ZD_LANGUAGE_KO = 7,
    ZD_LANGUAGE_PT = 8,
    ZD_LANGUAGE_ZH_CN = 9,
    ZD_LANGUAGE_PO = 10,
    ZD_LANGUAGE_FI = 11,
    ZD_LANGUAGE_ZH_TW = 12,
    ZD_LANGUAGE_TH = 13,
    ZD_LANGUAGE_RU = 14,
    ZD_LANGUAGE_TR = 15,
    ZD_LANGUAGE_NO = 16,
    ZD_LANGUAGE_SV = 17,
    ZD_LANGUAGE_DA = 18,
    ZD_LANGUAGE_NL = 19
};

// The code of a language; empty for 0 or an unknown value.
QString ZDLanguageToCode(int language);
// The language of a code (exact case), 0 when none has it.
ZDLanguage ZDLanguageFromCode(const QString& code);

Q_DECLARE_METATYPE(ZDLanguage)
