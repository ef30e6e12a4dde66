// The one way the program looks up a text the user reads: by its key in the catalogue context
// "QTZD" (source/app/translations, every key with its English there; the English catalogue lies
// beneath every language's). scripts/check-translations fails on a key used here and absent from
// the English catalogue.
#pragma once

#include <QString>

// The text of the key in the loaded language. Where no catalogue is loaded or holds the key, the
// English given (a window built by a module test without the catalogue reads the same), else the
// key itself.
QString Tr(const char* key, const char* english = nullptr);
