// Fatal-signal report. Everything below the handler is async-signal-safe: fixed buffers,
// open/read/write/close, clock_gettime, sigaction, raise.
#include "crash/PlatformCrash.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace
{

// The order is shared with g_previous: the action saved for kSignals[i] is g_previous[i], in
// Handler, install and uninstall alike.
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kAltStackSize = 64 * 1024;
constexpr size_t kReportSize = 32 * 1024;

struct sigaction g_previous[kSignalCount];
bool g_installed = false;
// The first signal to reach Handler sets this to 1 and it stays there, so later signals skip the
// report until the next installation stores 0 again.
std::atomic<int> g_handling{0};
char g_folder[512];
char g_product[64];
char g_tag[32];
// localtime_r is not async-signal-safe, so the handler adds this saved offset instead. A
// daylight-saving change after installation does not show in the report's times.
long g_utcOffset = 0; // seconds east of UTC, taken at installation
void* g_altStack = nullptr;
// Static rather than local: 32 KiB would take up half of the alternate stack the handler may be
// running on.
char g_report[kReportSize];
char g_path[700];
char g_meminfo[4096];

// ---- a bounded text builder that only copies bytes ----
struct Text
{
    // Next byte to write. It never passes end, so text that does not fit is dropped silently and
    // the terminator always has room. The buffer must hold at least one byte.
    char* at;
    char* end; // one before the buffer's end, for the terminator

    void Add(const char* s)
    {
        while (*s && at < end)
            *at++ = *s++;
        *at = '\0';
    }
    void Char(char c)
    {
        if (at < end)
            *at++ = c;
        *at = '\0';
    }
    // Takes four bits at a time from the highest digit down and keeps leading zeros: Hex(0x1A, 4)
    // shifts by 12, 8, 4 and 0 and writes "001A".
    void Hex(uint64_t v, int digits)
    {
        static const char kDigits[] = "0123456789ABCDEF";
        for (int i = digits - 1; i >= 0; --i)
            Char(kDigits[(v >> (i * 4)) & 0xF]);
    }
    // Decimal, right-aligned in width (0: no padding).
    void Dec(int64_t v, int width = 0, char pad = ' ')
    {
        char digits[24];
        int n = 0;
        bool negative = v < 0;
        // Negating v + 1 instead of v keeps the lowest int64_t from overflowing. For -5 this is 4
        // + 1 = 5.
        uint64_t u = negative ? (uint64_t)(-(v + 1)) + 1 : (uint64_t)v;
        do
        {
            // Digits come out lowest first and are written back in reverse. 24 bytes suffice for
            // the longest case, 20 characters with the sign. The do loop makes 0 print as "0".
            digits[n++] = (char)('0' + u % 10);
            u /= 10;
        } while (u);
        if (negative)
            digits[n++] = '-';
        for (int i = n; i < width; ++i)
            Char(pad);
        while (n)
            Char(digits[--n]);
    }
};

// Cuts to size - 1 characters and always terminates; a null input gives an empty string. size must
// be at least 1.
void Copy(char* out, size_t size, const char* in)
{
    size_t i = 0;
    for (; in && in[i] && i + 1 < size; ++i)
        out[i] = in[i];
    out[i] = '\0';
}

const char* SignalName(int signal)
{
    switch (signal)
    {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day)
{
    // Counts from 1 March of year 0, so that the leap day is the last day of a counted year, and
    // splits into eras of 400 years (146097 days). For day 0: 719468 gives era 4, doe 135080, yoe
    // 369, doy 306 and mp 10, hence day 1, month 1, year 369 + 1600 + 1 = 1970.
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    *day = (int)(doy - (153 * mp + 2) / 5 + 1);
    *month = (int)(mp < 10 ? mp + 3 : mp - 9);
    *year = yoe + era * 400 + (*month <= 2);
}

struct LocalTime
{
    int64_t year;
    int month, day, hour, minute, second;
};

LocalTime ToLocal(int64_t seconds)
{
    int64_t local = seconds + g_utcOffset;
    // Rounds down rather than toward zero, so that rest stays within 0..86399 before 1970 too. For
    // local = -1, days is -1 and rest is 86399, which is 23:59:59 on 1969-12-31.
    int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    int64_t rest = local - days * 86400;
    LocalTime t;
    CivilFromDays(days, &t.year, &t.month, &t.day);
    t.hour = (int)(rest / 3600);
    t.minute = (int)(rest / 60 % 60);
    t.second = (int)(rest % 60);
    return t;
}

// The value in kB of a /proc/meminfo line ("Name:   123 kB"), 0 when absent.
int64_t MemValue(const char* text, const char* name)
{
    size_t n = strlen(name);
    for (const char* line = text; *line;)
    {
        // The colon check stops a name from matching a longer one that begins with it. line[n] is
        // read only after n characters matched, so it is still inside the terminated text.
        if (strncmp(line, name, n) == 0 && line[n] == ':')
        {
            const char* p = line + n + 1;
            while (*p == ' ')
                ++p;
            int64_t v = 0;
            while (*p >= '0' && *p <= '9')
                v = v * 10 + (*p++ - '0');
            return v;
        }
        while (*line && *line != '\n')
            ++line;
        if (*line)
            ++line;
    }
    return 0;
}

void ReadMeminfo()
{
    // Emptied first, so that a failed open leaves no figures of an earlier read behind; MemValue
    // then finds nothing and returns 0.
    g_meminfo[0] = '\0';
    int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    size_t total = 0;
    for (;;)
    {
        // One read may return only part of the file, so the loop runs until end, error or a full
        // buffer. What was read by then is kept, and a line beyond 4095 bytes counts as absent.
        ssize_t n = read(fd, g_meminfo + total, sizeof(g_meminfo) - 1 - total);
        if (n <= 0)
            break;
        total += (size_t)n;
        if (total == sizeof(g_meminfo) - 1)
            break;
    }
    g_meminfo[total] = '\0';
    close(fd);
}

void AddMemory(Text& t)
{
    ReadMeminfo();
    int64_t total = MemValue(g_meminfo, "MemTotal");
    int64_t available = MemValue(g_meminfo, "MemAvailable");
    int64_t swapTotal = MemValue(g_meminfo, "SwapTotal");
    int64_t swapFree = MemValue(g_meminfo, "SwapFree");
    int64_t commitLimit = MemValue(g_meminfo, "CommitLimit");
    int64_t committed = MemValue(g_meminfo, "Committed_AS");
    // The zero test avoids a division fault inside the crash handler when meminfo could not be
    // read. With total 16000 and available 4000 the result is 12000 * 100 / 16000 = 75.
    int64_t percent = total ? (total - available) * 100 / total : 0;
    // With overcommit the committed figure can exceed the limit; that shows as 0 instead of a
    // negative number.
    int64_t freeVirtual = commitLimit > committed ? commitLimit - committed : 0;
    t.Dec(percent, 7);
    t.Add(" percent of memory in use.\r\n");
    t.Dec(total, 7);
    t.Add(" total Kbytes of physical memory.\r\n");
    t.Dec(available, 7);
    t.Add(" free Kbytes of physical memory.\r\n");
    t.Dec(swapTotal, 7);
    t.Add(" total Kbytes of paging file.\r\n");
    t.Dec(swapFree, 7);
    t.Add(" free Kbytes of paging file.\r\n");
    t.Dec(commitLimit, 7);
    t.Add(" total Kbytes of virtual memory.\r\n");
    t.Dec(freeVirtual, 7);
    t.Add(" free Kbytes of virtual memory.\r\n");
}

void AddRegister(Text& t, const char* name, uint64_t value, const char* after)
{
    t.Add(name);
    t.Char('=');
    t.Hex(value, 16);
    t.Add(after);
}

void AddTime(Text& t)
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    LocalTime l = ToLocal(now.tv_sec);
    t.Dec(l.year, 4, '0');
    t.Char('-');
    t.Dec(l.month, 2, '0');
    t.Char('-');
    t.Dec(l.day, 2, '0');
    t.Char(' ');
    t.Dec(l.hour, 2, '0');
    t.Char(':');
    t.Dec(l.minute, 2, '0');
    t.Char(':');
    t.Dec(l.second, 2, '0');
    t.Char('.');
    t.Dec(now.tv_nsec / 1000000, 3, '0');
}

// Writes the report at most once, puts all previous actions back, then hands the signal to the
// action saved for it. A raise at the end stays pending, because the signal is blocked while its
// handler runs, and takes effect when this function returns.
void Handler(int signal, siginfo_t* info, void* context)
{
    int index = 0;
    while (index < kSignalCount && kSignals[index] != signal)
        ++index;
    // The atomic exchange lets one thread in. Another thread that crashes meanwhile, or a
    // different signal raised while the report is being written, goes straight to the hand-on step
    // and leaves the shared buffers alone.
    if (g_handling.exchange(1) == 0)
    {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        size_t length =
            PlatformCrashFormatReport(g_report, sizeof(g_report), signal, info ? info->si_addr : nullptr, context);
        PlatformCrashFormatFileName(g_path, sizeof(g_path), now.tv_sec);
        // Mode 0600 because registers and stack words can hold private data. The name has a
        // resolution of one second, so a second report within it replaces the first.
        int fd = open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            size_t done = 0;
            // write may take fewer bytes than asked, so the rest is sent again. An error ends the
            // loop and keeps the part already in the file.
            while (done < length)
            {
                ssize_t n = write(fd, g_report + done, length - done);
                if (n <= 0)
                    break;
                done += (size_t)n;
            }
            close(fd);
        }
        // Every signal goes back to what it was before: a second fault, in the chained
        // handler too, is not ours to report.
        for (int i = 0; i < kSignalCount; ++i)
            sigaction(kSignals[i], &g_previous[i], nullptr);
    }
    if (index == kSignalCount)
        return;
    const struct sigaction& previous = g_previous[index];
    // SA_SIGINFO tells which of the two handler forms the saved action holds; both may share
    // storage, so the flag has to be tested before either is called.
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction)
    {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN)
    {
        previous.sa_handler(signal);
        return;
    }
    // Default disposition is back in place: a fault happens again when the instruction is
    // retried; a sent signal (abort) is sent again.
    if (!info || info->si_code <= 0)
        raise(signal);
}

// Failure is ignored on purpose: the filter only shapes the system's core file, and the report
// works without it. Uninstalling does not set the earlier value back.
void WriteCoreFilter(uint32_t type)
{
    const char* value = type == 1 ? "0x33" : type == 2 ? "0x7f" : nullptr;
    if (!value)
        return;
    int fd = open("/proc/self/coredump_filter", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, value, strlen(value));
    (void)ignored;
    close(fd);
}

} // namespace

// Returns the length without the terminator. For second 0, an offset of 3600 and the folder
// "/tmp/" the result is "/tmp/Exception_19700101010000.log", length 33.
size_t PlatformCrashFormatFileName(char* buffer, size_t size, int64_t seconds)
{
    // Without this, size - 1 below would wrap around and Text would have no bound.
    if (!size)
        return 0;
    Text t{buffer, buffer + size - 1};
    *buffer = '\0';
    t.Add(g_folder);
    LocalTime l = ToLocal(seconds);
    t.Add("Exception_");
    t.Dec(l.year, 4, '0');
    t.Dec(l.month, 2, '0');
    t.Dec(l.day, 2, '0');
    t.Dec(l.hour, 2, '0');
    t.Dec(l.minute, 2, '0');
    t.Dec(l.second, 2, '0');
    t.Add(".log");
    return (size_t)(t.at - buffer);
}

// The stack dump reads raw words that may lie in AddressSanitizer's red zones; instrumented, those
// reads would raise a report of their own in the middle of this one.
__attribute__((no_sanitize("address"))) size_t PlatformCrashFormatReport(char* buffer, size_t size, int signal, const void* fault,
                                                                const void* context)
{
    if (!size)
        return 0;
    Text t{buffer, buffer + size - 1};
    *buffer = '\0';
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    const greg_t* r = uc ? uc->uc_mcontext.gregs : nullptr;
    // Without a context each register prints as 0 and the stack dump is left out, so the layout of
    // the text before it stays the same.
    auto reg = [r](int i) -> uint64_t { return r ? (uint64_t)r[i] : 0; };

    t.Add(g_product);
    t.Add(" (Tag: ");
    t.Add(g_tag);
    t.Add(") crashed on ");
    AddTime(t);
    t.Add("\r\n");
    AddMemory(t);
    t.Add("Exception ");
    t.Add(SignalName(signal));
    t.Add(" (");
    t.Dec(signal);
    t.Add(") at address ");
    t.Hex(reg(REG_RIP), 16);
    t.Add("\r\nFault address ");
    t.Hex((uint64_t)(uintptr_t)fault, 16);
    t.Add("\r\nRegisters: \r\n");
    AddRegister(t, "RAX", reg(REG_RAX), " ");
    AddRegister(t, "RBX", reg(REG_RBX), " ");
    AddRegister(t, "RCX", reg(REG_RCX), " ");
    AddRegister(t, "RDX", reg(REG_RDX), "\r\n");
    AddRegister(t, "RSI", reg(REG_RSI), " ");
    AddRegister(t, "RDI", reg(REG_RDI), " ");
    AddRegister(t, "RBP", reg(REG_RBP), " ");
    AddRegister(t, "RSP", reg(REG_RSP), "\r\n");
    AddRegister(t, "R8", reg(REG_R8), " ");
    AddRegister(t, "R9", reg(REG_R9), " ");
    AddRegister(t, "R10", reg(REG_R10), " ");
    AddRegister(t, "R11", reg(REG_R11), "\r\n");
    AddRegister(t, "R12", reg(REG_R12), " ");
    AddRegister(t, "R13", reg(REG_R13), " ");
    AddRegister(t, "R14", reg(REG_R14), " ");
    AddRegister(t, "R15", reg(REG_R15), "\r\n");
    AddRegister(t, "RIP", reg(REG_RIP), "\r\n");
    AddRegister(t, "EFL", reg(REG_EFL), " ");
    AddRegister(t, "CSGSFS", reg(REG_CSGSFS), "\r\n");
    const _libc_fpstate* fp = uc ? uc->uc_mcontext.fpregs : nullptr;
    for (int i = 0; i < 16; ++i)
    {
        t.Add("XMM");
        t.Dec(i);
        t.Char('=');
        // Highest element first, so that the four 32-bit parts read as one 128-bit number.
        for (int w = 3; w >= 0; --w)
            t.Hex(fp ? fp->_xmm[i].element[w] : 0, 8);
        t.Add("\r\n");
    }
    // The address of a local shows which stack this function runs on. On an alternate stack it
    // lies far from the RSP printed above, which belongs to the interrupted code.
    char here = 0;
    t.Add("current RSP=");
    t.Hex((uint64_t)(uintptr_t)&here, 16);
    t.Add("\r\nStack dump:\r\n");
    // The stack words, unless the fault lies within a page of the stack pointer: then the
    // stack itself is what failed (an overflow), and reading it would fault again.
    uint64_t sp = reg(REG_RSP);
    uint64_t address = (uint64_t)(uintptr_t)fault;
    // The distance is taken in both directions without a sign. With sp 0x7000 and a fault at
    // 0x6FF8 it is 8, so the dump is skipped; a null pointer access is normally far from sp and
    // keeps it.
    uint64_t distance = address > sp ? address - sp : sp - address;
    bool overflow = (signal == SIGSEGV || signal == SIGBUS) && distance < 4096;
    if (r && sp && !overflow)
    {
        const uint64_t* words = reinterpret_cast<const uint64_t*>(sp);
        for (int i = 0; i < 32; ++i)
        {
            t.Hex(sp + (uint64_t)i * 8, 16);
            t.Add(": ");
            t.Hex(words[i], 16);
            t.Add("\r\n");
        }
    }
    return (size_t)(t.at - buffer);
}

// Everything the handler reads is prepared before the first sigaction call, since a signal may
// arrive right after it.
bool PlatformCrashInstall(const PlatformCrashSettings* settings)
{
    // Taken off first, or sigaction would save Handler as its own predecessor and the hand-on step
    // would call itself.
    if (g_installed)
        PlatformCrashUninstall();
    // One byte less than the array, which leaves room for the '/' added below: at most 510
    // characters, the slash at index 510 and the terminator at 511.
    Copy(g_folder, sizeof(g_folder) - 1, settings && settings->folder ? settings->folder : "");
    size_t n = strlen(g_folder);
    // An empty folder stays empty and gets no slash, so the report goes to the current directory
    // and not to the root.
    if (n && g_folder[n - 1] != '/')
        g_folder[n] = '/', g_folder[n + 1] = '\0';
    Copy(g_product, sizeof(g_product), settings ? settings->productName : nullptr);
    Copy(g_tag, sizeof(g_tag), settings ? settings->buildTag : nullptr);
    time_t now = time(nullptr);
    struct tm local;
    g_utcOffset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
    ReadMeminfo(); // the first read of /proc may allocate in the kernel's seq_file; warm it

    stack_t current;
    // An alternate stack already set, such as a sanitizer's, is kept. The setting belongs to the
    // calling thread alone; other threads run the handler on their own stack unless they set one
    // themselves.
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE))
    {
        g_altStack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (g_altStack == MAP_FAILED)
            g_altStack = nullptr;
        if (g_altStack)
        {
            stack_t stack{};
            stack.ss_sp = g_altStack;
            stack.ss_size = kAltStackSize;
            if (sigaltstack(&stack, nullptr) != 0)
            {
                munmap(g_altStack, kAltStackSize);
                g_altStack = nullptr;
            }
        }
    }

    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = &Handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Nothing extra is blocked, so a different fault inside Handler can still be delivered;
    // g_handling keeps it from starting a second report.
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i)
    {
        if (sigaction(kSignals[i], &action, &g_previous[i]) != 0)
        {
            for (int j = 0; j < i; ++j)
                sigaction(kSignals[j], &g_previous[j], nullptr);
            return false;
        }
    }
    g_handling.store(0);
    g_installed = true;
    WriteCoreFilter(settings ? settings->dumpType : 0);
    return true;
}

void PlatformCrashUninstall()
{
    if (!g_installed)
        return;
    for (int i = 0; i < kSignalCount; ++i)
    {
        struct sigaction current;
        // A handler that someone installed later stays in place; overwriting it with our saved
        // action would silently remove it.
        if (sigaction(kSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
            current.sa_sigaction == &Handler)
            sigaction(kSignals[i], &g_previous[i], nullptr);
    }
    if (g_altStack)
    {
        stack_t current;
        // Unmapped only if it is still this thread's alternate stack and not in use at this
        // moment. Called from another thread, the query returns that thread's own setting, so the
        // mapping stays.
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == g_altStack && !(current.ss_flags & SS_ONSTACK))
        {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
            munmap(g_altStack, kAltStackSize);
        }
        g_altStack = nullptr;
    }
    g_installed = false;
}

// Stays true after Handler has put the previous actions back; only uninstalling clears it.
bool PlatformCrashIsInstalled()
{
    return g_installed;
}
