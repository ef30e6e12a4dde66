// Choosing and loading the GUI language: the stored "general"/"language", else the system
// locale's name; the catalogue "qtzd_<code>.qm" from ":/translation" with Qt's search (cut at the
// last "_" or "." until a file is found), else the English one.
#pragma once

#include <QString>

#include "source/shell/ZDLanguage.h"

class QTranslator;

// The code to load; stored tells whether it came from the settings. systemLocale: the system
// locale's name (QLocale::system().name() when not given).
QString ZDInitialLanguageCode(bool* stored, const QString& systemLocale = QString());
// Removes and deletes the installed translator, installs a new one with the code's catalogue
// and returns the code's language (the part before the first "_" when the whole code has none).
ZDLanguage ZDLoadLanguage(QTranslator*& translator, const QString& code);
