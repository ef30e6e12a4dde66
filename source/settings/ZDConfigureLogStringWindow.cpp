/*
 * Shows a small fixed-size dialog for typing a log filter expression and sends the text on as a
 * log control request. The constructor has Form build the widgets, then connects the two buttons.
 * OK emits the request through SendRequest and hides the window, while Cancel only hides it.
 * Neither clears the edit, so the typed text stays in it while the window lives.
 */
#include "source/settings/ZDConfigureLogStringWindow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "source/messages/ZDRequestResponseMedia.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"

// Holds plain pointers to the widgets used after building. They are null until Build runs, and
// their Qt parents own them.
struct ZDConfigureLogStringWindow::Form
{
    QLineEdit* edit = nullptr;
    QPushButton* apply = nullptr;
    QPushButton* cancel = nullptr;

    // Passing the owner to the constructor installs the layout on it. A widget takes only one
    // layout, so call this once per owner.
    static QVBoxLayout* Column(QWidget* owner, const char* name, int spacing)
    {
        auto* layout = new QVBoxLayout(owner);
        layout->setObjectName(QLatin1String(name));
        layout->setSpacing(spacing);
        layout->setContentsMargins(0, 0, 0, 0);
        return layout;
    }

    static QWidget* Nested(QWidget* parent, QVBoxLayout* into, const char* name)
    {
        auto* widget = new QWidget(parent);
        widget->setObjectName(QLatin1String(name));
        into->addWidget(widget);
        return widget;
    }

    void Build(QWidget* window)
    {
        window->setObjectName(QStringLiteral("ZDConfigureLogStringWindow"));
        window->resize(391, 172);
        // Minimum and maximum equal the size, so the window can't be resized; the fixed
        // coordinates below rely on that.
        window->setMinimumSize(391, 172);
        window->setMaximumSize(391, 172);
        auto* clientArea = new QWidget(window);
        clientArea->setObjectName(QStringLiteral("ClientArea"));
        clientArea->setGeometry(0, 0, 391, 172);
        QWidget* content = Nested(clientArea, Column(clientArea, "verticalLayout_10", 0), "Content_3");
        content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        QWidget* client = Nested(content, Column(content, "verticalLayout_11", 0), "LogStringClient");
        client->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        QVBoxLayout* clientLayout = Column(client, "verticalLayout_12", 0);
        // These margins leave the inner area 381 x 167. The edit ends at 20 + 341 = 361, as does
        // the button row at 160 + 201, so both keep 20 pixels free on the right.
        clientLayout->setContentsMargins(5, 5, 5, 0);
        QWidget* bottom = Nested(client, clientLayout, "BottomWidget_LogString");
        QWidget* area = Nested(bottom, Column(bottom, "verticalLayout_13", 3), "LogStringWidget");
        // Changing a copy of the area's font keeps its family; the children inherit the result
        // from their parent.
        QFont font = area->font();
        font.setPointSize(11);
        font.setWeight(QFont::Normal);
        area->setFont(font);

        auto* label = new QLabel(Tr("Filter expression:"), area);
        label->setObjectName(QStringLiteral("label"));
        label->setGeometry(20, 50, 111, 16);
        edit = new QLineEdit(area);
        edit->setObjectName(QStringLiteral("LogStringEdit"));
        edit->setGeometry(20, 70, 341, 22);
        edit->setAttribute(Qt::WA_MacShowFocusRect, false);
        auto* buttons = new QWidget(area);
        buttons->setObjectName(QStringLiteral("layoutWidget"));
        buttons->setGeometry(160, 120, 201, 32);
        auto* row = new QHBoxLayout(buttons);
        row->setObjectName(QStringLiteral("horizontalLayout"));
        row->setContentsMargins(0, 0, 0, 0);
        apply = new QPushButton(Tr("OK"), buttons);
        apply->setObjectName(QStringLiteral("ConfigLogStringApplyButton"));
        apply->setEnabled(true);
        apply->setCursor(Qt::PointingHandCursor);
        apply->setAccessibleName(QStringLiteral("cancelBtn"));
        cancel = new QPushButton(Tr("Cancel"), buttons);
        cancel->setObjectName(QStringLiteral("ConfigLogStringCancelButton"));
        cancel->setCursor(Qt::PointingHandCursor);
        cancel->setAccessibleName(QStringLiteral("cancelBtn"));
        row->addWidget(apply);
        row->addWidget(cancel);
        window->setWindowTitle(Tr("Log Filter"));
    }
};

ZDConfigureLogStringWindow::ZDConfigureLogStringWindow(QWidget* parent, QObject* controller)
    : ZDControlledWindowWidget(parent, controller), ui(new Form)
{
    // Must come before the connects, which need the button pointers it sets.
    ui->Build(this);
    connect(ui->apply, &QPushButton::clicked, this, &ZDConfigureLogStringWindow::SetLogString);
    connect(ui->cancel, &QPushButton::clicked, this, &QWidget::hide);
}

ZDConfigureLogStringWindow::~ZDConfigureLogStringWindow()
{
    // Frees only the struct; the widgets go afterwards, when the base destructor deletes the
    // window's children.
    delete ui;
}

void ZDConfigureLogStringWindow::SetLogString()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Setting log filter"));
    auto* request = new ZDRequestResponseLogControl(0);
    // Set before the emit because directly connected slots run inside it. The text goes out as
    // typed, so an empty edit sends an empty filter. The request isn't used here after the emit.
    request->filter = ui->edit->text();
    emit SendRequest(request);
    hide();
}
