#include "source/shell/ZDProgramArguments.h"

#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <cstring>

namespace {

QMutex g_lock;
QStringList g_arguments;
std::atomic<bool> g_audioOnly{false};

}  // namespace

void ZDKeepProgramArguments(int argc, const char* const* argv)
{
    QStringList arguments;
    bool audioOnly = false;
    for (int i = 0; i < argc && argv && argv[i]; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
        if (i > 0 && (std::strcmp(argv[i], "-novideo") == 0 || std::strcmp(argv[i], "-AudioOnly") == 0))
            audioOnly = true;
    }
    QMutexLocker guard(&g_lock);
    g_arguments = arguments;
    g_audioOnly.store(audioOnly, std::memory_order_relaxed);
}

QStringList ZDGetProgramArguments()
{
    QMutexLocker guard(&g_lock);
    return g_arguments;
}

bool ZDAudioOnlyMode()
{
    return g_audioOnly.load(std::memory_order_relaxed);
}
