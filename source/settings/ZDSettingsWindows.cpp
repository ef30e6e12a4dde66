#include "source/settings/ZDSettingsWindows.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "source/messages/ZDRequestResponse.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDTranslation.h"

struct ZDPreferencesWindow::Form
{
    QVBoxLayout* layout = nullptr;
    QWidget* widget = nullptr;
    QWidget* widget2 = nullptr;

    void Build(QMainWindow* window)
    {
        window->setObjectName(QStringLiteral("ZDPreferencesWindow"));
        window->resize(632, 414);
        auto* central = new QWidget(window);
        layout = new QVBoxLayout(central);
        layout->setSpacing(0);
        layout->setContentsMargins(0, 0, 0, 0);
        widget = new QWidget(central);
        widget->setObjectName(QStringLiteral("widget"));
        widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        widget->setMinimumHeight(60);
        widget2 = new QWidget(central);
        widget2->setObjectName(QStringLiteral("widget_2"));
        widget2->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(widget);
        layout->addWidget(widget2);
        window->setCentralWidget(central);
        window->setWindowTitle(Tr("Form"));
        QMetaObject::connectSlotsByName(window);
    }
};

ZDPreferencesWindow::ZDPreferencesWindow(QWidget* parent, QObject*) : QMainWindow(parent), form(new Form)
{
    form->Build(this);
}

ZDPreferencesWindow::~ZDPreferencesWindow()
{
    delete form;
}
