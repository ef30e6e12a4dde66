// The embedded browser of the SAML sign-in. Qt WebEngine is large: linked into the program, it
// made every start take about a quarter of a second longer and hold tens of megabytes more,
// while only portals that sign in through SAML open it. So the browser lives in a module of its
// own (ZDSamlBrowser, beside the program), loaded the first time the sign-in page opens.
#pragma once

#include <QString>
#include <functional>

class QAuthenticator;
class QUrl;
class QWidget;

// What the browser asks of its owner.
struct ZDSamlBrowserHooks
{
    // Fills in the credentials a proxy asks for (once per request).
    std::function<void(QAuthenticator*)> proxyAuthentication;
    // A certificate the browser cannot verify: true rejects it (the page stops), false accepts it.
    std::function<bool(const QString& description, const QUrl& url)> rejectCertificate;
};

// Loads the module once and makes a browser view: a widget whose "url" property loads a page
// and whose "title" property is the page's title (a QWebEngineView). Null, with the reason in
// *error, when the module cannot be loaded.
QWidget* ZDSamlBrowserCreate(const ZDSamlBrowserHooks& hooks, QString* error);

// The module's file, for programs that do not sit beside it (tests); empty: beside the program.
void ZDSamlBrowserSetModulePath(const QString& path);

// The module's entry, which ZDSamlBrowserCreate resolves by this name.
using ZDSamlBrowserModuleCreateFunction = QWidget* (*)(const ZDSamlBrowserHooks* hooks);
#define ZD_SAML_BROWSER_MODULE_ENTRY "ZDSamlBrowserModuleCreate"
