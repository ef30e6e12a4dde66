#include "source/shell/ZDGUIException.h"

ZDGUIException::ZDGUIException(int code, int severity, const QString& title, const QString& text)
    : m_code(code), m_severity(severity), m_title(title), m_text(text), m_what((title + QStringLiteral(": ") + text).toStdString())
{
}
