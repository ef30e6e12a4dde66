// The reference of the login window's start-up: a minimal Qt 6 Widgets form of the same widgets
// at the same places (545 x 371: three labels, an editable combo box, two line edits, a button,
// a status label). It prints "FIRST_PAINT <ns since the epoch>" at its first paint.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "bench/common/KemBenchFirstPaint.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    KemBenchFirstPaintWindow form;
    form.setFixedSize(545, 371);
    form.setWindowTitle(QStringLiteral("Log in"));
    (new QLabel(QStringLiteral("Portal"), &form))->setGeometry(261, 71, 249, 16);
    auto* portal = new QComboBox(&form);
    portal->setEditable(true);
    portal->setGeometry(261, 89, 241, 22);
    (new QLabel(QStringLiteral("User name"), &form))->setGeometry(261, 125, 271, 16);
    (new QLineEdit(&form))->setGeometry(261, 143, 181, 22);
    (new QLabel(QStringLiteral("Password"), &form))->setGeometry(261, 179, 271, 16);
    auto* password = new QLineEdit(&form);
    password->setEchoMode(QLineEdit::Password);
    password->setGeometry(261, 197, 181, 22);
    (new QPushButton(QStringLiteral("Log in"), &form))->setGeometry(261, 241, 130, 29);
    (new QLabel(QStringLiteral("Welcome. Please sign in to your portal."), &form))->setGeometry(5, 341, 535, 25);
    form.show();
    return application.exec();
}
