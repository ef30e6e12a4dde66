/*
 * Escapes only text that looks like markup, keeping its spaces and not wrapping lines.
 */
#include "source/widgets/ZDPlainText.h"

#include <QTextDocument>

QString ZDPlainToolTip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}
