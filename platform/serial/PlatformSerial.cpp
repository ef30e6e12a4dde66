/*
 * Opens, configures, writes and closes serial lines through termios, and adds clock helpers for
 * periodic work. The functions share no state beyond the descriptor the caller carries from
 * PlatformSerialOpen through PlatformSerialConfigure to PlatformSerialClose. Failures come back as
 * -1, false or an empty string.
 */
#include "serial/PlatformSerial.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace
{
// Zero marks an unlisted rate, so 4800 makes PlatformSerialConfigure fail with EINVAL before it
// touches the line.
speed_t Speed(uint32_t baud)
{
    switch (baud)
    {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    }
    return 0;
}
} // namespace

int PlatformSerialOpen(const char* path)
{
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::ioctl(fd, TIOCEXCL) != 0)
    {
        // close may overwrite errno, so the ioctl's error is kept for the caller.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool PlatformSerialConfigure(int fd, uint32_t baud, uint8_t readTimeoutDs)
{
    speed_t speed = Speed(baud);
    if (!speed)
    {
        errno = EINVAL;
        return false;
    }
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    cfmakeraw(&t);
    // CSIZE masks all the character-size bits, so it must be cleared before CS8 is set.
    t.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    // With VMIN 0 a read returns once a byte arrives, or with 0 bytes when VTIME runs out; 5 means
    // half a second.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = readTimeoutDs;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0 || tcsetattr(fd, TCSANOW, &t) != 0)
        return false;
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIC, &lines); // a pseudo-terminal has no modem lines
    return true;
}

bool PlatformSerialSetReadTimeout(int fd, uint8_t readTimeoutDs)
{
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return false;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = readTimeoutDs;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool PlatformSerialWrite(int fd, const uint8_t* bytes, size_t size)
{
    while (size)
    {
        ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero count is a failure too, so the loop cannot spin; earlier bytes may already have
        // gone out.
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void PlatformSerialClose(int fd)
{
    if (fd < 0)
        return;
    // The line is ours only while open.
    (void)::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

std::string PlatformSerialFirstUsbAdapter(const char* folder)
{
    DIR* dir = ::opendir(folder);
    if (!dir)
        return std::string();
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir))
        if (std::strncmp(entry->d_name, "usb-", 4) == 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    if (names.empty())
        return std::string();
    // readdir promises no order, so sorting keeps the choice repeatable.
    std::sort(names.begin(), names.end());
    std::string path(folder);
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + names.front();
}

uint64_t PlatformSerialMonotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

bool PlatformSerialSleepUntil(uint64_t monotonicNs)
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(monotonicNs / 1000000000u);
    ts.tv_nsec = static_cast<long>(monotonicNs % 1000000000u);
    int rc;
    // The deadline is absolute, so a wait cut short by a signal resumes with the same ts.
    while ((rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr)) == EINTR)
    {
    }
    return rc == 0;
}
