// The module that holds Qt WebEngine for the SAML sign-in (see ZDSamlBrowser.h).
#include <QAuthenticator>
#include <QCoreApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "source/controller/ZDSamlBrowser.h"

// Qt's own setter (exported by Qt GUI) of the OpenGL context that later ones share with. Qt
// WebEngine needs that context; the application makes it only when asked before it starts
// (Qt::AA_ShareOpenGLContexts), which costs every start the loading of the OpenGL stack. Made
// here instead, when the browser is first needed (the program has no OpenGL window of its own
// that would have to share with it).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

void EnsureSharedContext()
{
    if (QOpenGLContext::globalShareContext())
        return;
    auto* shared = new QOpenGLContext(QCoreApplication::instance());
    // Without OpenGL (no driver, or Qt's OpenGL integration turned off) the page is drawn by
    // Qt Quick's software renderer; the browser still asks the (unmade) context its format.
    if (!shared->create())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qt_gl_set_global_share_context(shared);
}

} // namespace

extern "C" Q_DECL_EXPORT QWidget* ZDSamlBrowserModuleCreate(const ZDSamlBrowserHooks* hooks)
{
    EnsureSharedContext();
    auto* view = new QWebEngineView;
    QWebEnginePage* page = view->page();
    const ZDSamlBrowserHooks own = hooks ? *hooks : ZDSamlBrowserHooks();
    QObject::connect(page, &QWebEnginePage::proxyAuthenticationRequired, view,
                     [own](const QUrl&, QAuthenticator* authenticator, const QString&) {
                         if (own.proxyAuthentication)
                             own.proxyAuthentication(authenticator);
                     });
    // Without an owner's word a certificate the browser cannot verify stops the page.
    QObject::connect(page, &QWebEnginePage::certificateError, view, [own](const QWebEngineCertificateError& error) {
        QWebEngineCertificateError copy = error;
        if (!own.rejectCertificate || own.rejectCertificate(copy.description(), copy.url()))
            copy.rejectCertificate();
        else
            copy.acceptCertificate();
    });
    return view;
}
