// Small services of the desktop program that sit close to the operating system: waking the
// display for an incoming call, bringing another program's window to the front, and
// the horizontal layout the call window's share rows are built with.
#pragma once

#include <QHBoxLayout>
#include <QSharedPointer>
#include <QString>
#include <cstdint>

class QCheckBox;

// "/Zivra/Resources/". The program's data folder is ZDGetDataFolderPath() (ZDDataFolder.h): the
// bridge names it to the client library as the log folder before anything above it runs.
QSharedPointer<QString> ZDGetResourcesFolderSuffix();
// Wakes a sleeping display the way user input would (screen saver reset, DPMS on).
void ZDWakeDisplay();
// Brings the X window to the front; nothing for 0.
void ZDSwitchToWindow(uint32_t window);
// Caps Lock: 1 toggled on, 0x80 held down (both may be set); -1 without an X server.
int ZDCapsLockState();
// The X display these helpers open (null: $DISPLAY), for a program or test that starts its own
// server; and the calling thread's connection to it closed (a thread that used the helpers
// closes it before the server goes).
void ZDUseXDisplay(const char* name);
void ZDCloseXConnection();

// A horizontal box layout; a share row's layout keeps the row's check box.
class ZDHLayout : public QHBoxLayout
{
    Q_OBJECT

public:
    using QHBoxLayout::QHBoxLayout;

    QCheckBox* CheckBox() const { return checkBox; }
    void SetCheckBox(QCheckBox* box) { checkBox = box; }

private:
    QCheckBox* checkBox = nullptr;
};
