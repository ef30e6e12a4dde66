/*
 * Picks the code of the GUI language and swaps catalogues so that an English translator stays
 * installed while the one above it is replaced at each language change.
 */
#include "source/app/ZDLanguageLoader.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"

QString ZDInitialLanguageCode(bool* stored, const QString& systemLocale)
{
    const QVariant value = ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("language"));
    // An empty stored value counts as none, so the system locale decides.
    if (value.isValid() && !value.toString().isEmpty()) {
        *stored = true;
        return value.toString();
    }
    *stored = false;
    const QString system = systemLocale.isEmpty() ? QLocale::system().name() : systemLocale;
    return system.isEmpty() ? QStringLiteral("en") : system;
}

namespace {

// A key that a language's catalogue lacks reads in English, not as the key itself: the English
// catalogue lies beneath every language's (the translator installed last is asked first). Once
// per application, owned by it.
void InstallEnglishBeneath()
{
    // QPointer turns null when the application deletes the catalogue, so a later application
    // object gets a fresh one. After a failed load it stays null and the next call tries again.
    static QPointer<QTranslator> english;
    if (english || !QCoreApplication::instance())
        return;
    auto* catalogue = new QTranslator(QCoreApplication::instance());
    if (!catalogue->load(QStringLiteral(":/translation/qtzd_en.qm"))) {
        delete catalogue;
        return;
    }
    QCoreApplication::installTranslator(catalogue);
    english = catalogue;
}

}  // namespace

ZDLanguage ZDLoadLanguage(QTranslator*& translator, const QString& code)
{
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    // Has to precede the new translator's installation, or English would be asked first and hide
    // the chosen language.
    InstallEnglishBeneath();
    translator = new QTranslator;
    if (!translator->load(QStringLiteral("qtzd_") + code, QStringLiteral(":/translation")) &&
        !translator->load(QStringLiteral(":/translation/qtzd_en.qm")))
        ZD_LOG(ZD_LOG_FATAL, QStringLiteral("No Language can be loaded"));
    QCoreApplication::installTranslator(translator);
    ZDLanguage language = ZDLanguageFromCode(code);
    if (language == ZD_LANGUAGE_NONE) {
        // If "pt_BR" is not known as a whole, "pt" is tried; a code without "_" is tried as an
        // empty string.
        const int cut = code.indexOf(QLatin1Char('_'));
        language = ZDLanguageFromCode(cut < 0 ? QString() : code.left(cut));
    }
    return language;
}
