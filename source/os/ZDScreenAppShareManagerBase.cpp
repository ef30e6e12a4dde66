#include "ZDScreenAppShareManagerBase.h"

#include "source/customization/ZDCustomizationManager.h"

ZDScreenAppShareManagerBase::ZDScreenAppShareManagerBase(const ZDScreenAppShareManagerBase& other)
    : screens(other.screens), apps(other.apps)
{
    for (ZDSharedApp& app : apps)
        app.preselected = false;
}

ZDSharedScreen* ZDScreenAppShareManagerBase::GetScreen(unsigned int index)
{
    return index < unsigned(screens.size()) ? &screens[int(index)] : nullptr;
}

ZDSharedApp* ZDScreenAppShareManagerBase::GetApp(unsigned int index)
{
    return index < unsigned(apps.size()) ? &apps[int(index)] : nullptr;
}

int ZDScreenAppShareManagerBase::FindApp(qint64 handle, bool preselectedOnly) const
{
    for (int i = 0; i < apps.size(); ++i) {
        if (handle != -1 && qint64(apps[i].window) != handle)
            continue;
        if (!preselectedOnly || apps[i].preselected || handle == -1)
            return i;
        return -1;
    }
    return -1;
}

void ZDScreenAppShareManagerBase::AddScreen(const ZDSharedScreen& screen)
{
    screens.append(screen);
}

void ZDScreenAppShareManagerBase::AddApp(const ZDSharedApp& app)
{
    apps.append(app);
}

void ZDScreenAppShareManagerBase::AddWindow(const WindowEntry& entry)
{
    ZDSharedApp app;
    app.title = entry.first;
    FillIcon(entry, app);
    app.window = entry.second;
    apps.append(app);
}

void ZDScreenAppShareManagerBase::SetSource(ZDRequestResponseScreenSharingAction* action)
{
    source = action;
    Refresh();
}

void ZDScreenAppShareManagerBase::Refresh()
{
    if (!source)
        return;
    for (const ZDSharedScreen& screen : std::as_const(source->screens))
        AddScreen(screen);
    if (source->option != 0)
        return;
    for (const WindowEntry& entry : std::as_const(source->windows))
        AddWindow(entry);
}

bool ZDScreenAppShareManagerBase::IsPresentationApplication(const QString& name, bool slideShow)
{
    return name == QLatin1String("Microsoft PowerPoint") || name == QLatin1String("Keynote") ||
           (slideShow && name == QLatin1String("PowerPoint Slide Show "));
}

bool ZDScreenAppShareManagerBase::IsPreselectedWindow(const QString& title) const
{
    if (!ZDCustomizationManager::IsMultiShareOn())
        return false;
    const QStringList parts = title.split(QLatin1Char('-'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    const QString a = parts.value(0);
    const QString b = parts.size() >= 2 ? parts[1].trimmed() : QString();
    QString name;
    if (IsPresentationApplication(a, true))
        name = a;
    else if (!b.isEmpty() && IsPresentationApplication(b, true))
        name = b;
    else
        return false;
    for (const ZDSharedApp& app : apps)
        if (app.preselected && app.title.split(QLatin1Char('-')).value(0) == name)
            return true;
    return false;
}
