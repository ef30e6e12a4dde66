// The exception of a fatal start-up error (code 0: no tray area; 2: the client library could
// not be started). The program entry catches it and ends quietly.
#pragma once

#include <QString>
#include <exception>
#include <string>

class ZDGUIException : public std::exception
{
public:
    ZDGUIException(int code, int severity, const QString& title, const QString& text);

    int GetCode() const { return m_code; }
    int GetSeverity() const { return m_severity; }
    const QString& GetTitle() const { return m_title; }
    const QString& GetText() const { return m_text; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    int m_code;
    int m_severity;
    QString m_title;
    QString m_text;
    std::string m_what;
};
