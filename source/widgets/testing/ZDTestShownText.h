// Test helper: the text a person sees in a label or a tooltip. Qt renders an auto-format text as
// markup when it looks like markup, so a name that carries tags shows as something else.
#pragma once
#include <QCoreApplication>
#include <QHash>
#include <QLabel>
#include <QString>
#include <QTextDocument>
#include <QTranslator>

namespace zd_test
{
// A peer's or portal's name that, taken as markup, shows large red text and loads a local file.
inline QString MarkupName()
{
    return QStringLiteral("<font size=7 color=red>Eve</font><img src=x.png> & <b>co</b>");
}

inline QString ShownText(const QString& text, Qt::TextFormat format = Qt::AutoText)
{
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

inline QString ShownText(const QLabel* label)
{
    return ShownText(label->text(), label->textFormat());
}
// Gives the program's texts of the keys named (context "QTZD") while it lives, so that a
// template such as "Start a private chat with %1" takes the name in a test.
class ScopedTexts : public QTranslator
{
public:
    explicit ScopedTexts(QHash<QString, QString> texts) : texts(std::move(texts))
    {
        QCoreApplication::installTranslator(this);
    }
    ~ScopedTexts() override { QCoreApplication::removeTranslator(this); }
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* key, const char*, int) const override
    {
        return QLatin1String(context) == QLatin1String("QTZD") ? texts.value(QLatin1String(key)) : QString();
    }

private:
    QHash<QString, QString> texts;
};
}  // namespace zd_test
