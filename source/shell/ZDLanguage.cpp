#include "source/shell/ZDLanguage.h"

#include <iterator>

namespace {

const char* const kCodes[] = {"", "en", "de", "es", "fr", "it", "ja", "ko", "pt", "zh_cn",
                              "po", "fi", "zh_tw", "th", "ru", "tr", "no", "sv", "da", "nl"};

}  // namespace

QString ZDLanguageToCode(int language)
{
    if (language <= 0 || language >= int(std::size(kCodes)))
        return QString();
    return QLatin1String(kCodes[language]);
}

ZDLanguage ZDLanguageFromCode(const QString& code)
{
    for (int language = 1; language < int(std::size(kCodes)); ++language)
        if (code == QLatin1String(kCodes[language]))
            return ZDLanguage(language);
    return ZD_LANGUAGE_NONE;
}
