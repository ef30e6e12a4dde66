// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "source/os/ZDCompositor.h"

#include <QByteArray>
#include <QGuiApplication>
#include <X11/Xlib.h>

namespace {

int g_compositingForTest = -1;

}  // namespace

bool ZDCompositingActive()
{
    if (g_compositingForTest >= 0)
        return g_compositingForTest == 1;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return true;
    // The selection is per screen; the owner is the compositing manager (EWMH).
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return selection != None && XGetSelectionOwner(display, selection) != None;
}

void ZDSetCompositingForTest(int state) { g_compositingForTest = state; }
