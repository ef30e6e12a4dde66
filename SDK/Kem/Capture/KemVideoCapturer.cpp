#include "Capture/KemVideoCapturer.h"

#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemVideoCapturerGetLogCategory, "KemVideoCapturer", "Video Capturer")

bool KemVideoCapturerInitialize()
{
    return KemVideoCapturerGetLogCategory() >= 0;
}

void KemVideoCapturerUninitialize()
{
}
