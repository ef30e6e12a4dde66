// The desktop program's entry.
#include <QMessageBox>
#include <QSharedPointer>
#include <cstdio>

#include "source/app/ZDApplication.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDGUIException.h"
#include "source/shell/ZDLog.h"

int main(int argc, char** argv)
{
    QSharedPointer<ZDApplication> application(new ZDApplication(argc, argv));
    try {
        if (!application->Setup())
            return application->SetupExitCode();
        application->setQuitOnLastWindowClosed(false);
        return application->exec();
    } catch (const ZDGUIException& e) {
        // A start that fails says so, on the terminal, (written where it was thrown, while the
        // library's log was open) in the log and on screen, where a user who started it from a
        // menu sees it, and ends with failure.
        std::fprintf(stderr, "%s\n%s\n", qPrintable(e.GetTitle()), qPrintable(e.GetText()));
        const QSharedPointer<QString> product = ZDCustomizationManager::GetProductName();
        QMessageBox box(QMessageBox::Critical, product ? *product : QStringLiteral("ZivraDesktop"), e.GetTitle(),
                        QMessageBox::Ok);
        box.setObjectName(QStringLiteral("StartFailure"));
        box.setInformativeText(e.GetText());
        box.exec();
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        ZD_LOG(ZD_LOG_FATAL, QString::fromLocal8Bit(e.what()));
        return 1;
    }
}
