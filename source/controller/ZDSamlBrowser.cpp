#include "source/controller/ZDSamlBrowser.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QWidget>

namespace {

QString& ModulePath()
{
    static QString path;
    return path;
}

} // namespace

void ZDSamlBrowserSetModulePath(const QString& path) { ModulePath() = path; }

QWidget* ZDSamlBrowserCreate(const ZDSamlBrowserHooks& hooks, QString* error)
{
    static ZDSamlBrowserModuleCreateFunction create = nullptr;
    if (!create) {
        // Only the program's own folder (or the path a test set): never a search path that
        // another user could put a library of the same name into. QLibrary adds the platform's
        // prefix and suffix. The module stays loaded for the process's life.
        QLibrary library(ModulePath().isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/ZDSamlBrowser")
                                                : ModulePath());
        create = reinterpret_cast<ZDSamlBrowserModuleCreateFunction>(library.resolve(ZD_SAML_BROWSER_MODULE_ENTRY));
        if (!create) {
            if (error)
                *error = library.errorString();
            return nullptr;
        }
    }
    return create(&hooks);
}
