// The share list the call window offers: the screens and the application windows of the
// desktop. The base keeps the entries; a platform's manager fills them (RefreshShareList) and
// fetches an application's icon on demand (LoadApplicationIcon). This is the base's least
// form: the entries and their accessors.
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <cstdint>

struct ZDShareScreenEntry
{
    QString name;  // "Display n"
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    int number = 0;  // n
};

struct ZDShareApplicationEntry
{
    uint32_t window = 0;  // the native window (X id)
    QString title;
    QImage icon;  // null without one
};

class ZDScreenAppShareManagerBase
{
public:
    virtual ~ZDScreenAppShareManagerBase() = default;
    // Rebuilds both lists.
    virtual void RefreshShareList() = 0;
    // Fetches the entry's icon into it (left null when the window has none).
    virtual void LoadApplicationIcon(ZDShareApplicationEntry& entry) = 0;

    const QList<ZDShareScreenEntry>& Screens() const { return screens_; }
    const QList<ZDShareApplicationEntry>& Applications() const { return applications_; }

protected:
    void ClearShareList()
    {
        screens_.clear();
        applications_.clear();
    }
    void AddScreen(const ZDShareScreenEntry& entry) { screens_.append(entry); }
    void AddApplication(const ZDShareApplicationEntry& entry) { applications_.append(entry); }

private:
    QList<ZDShareScreenEntry> screens_;
    QList<ZDShareApplicationEntry> applications_;
};
