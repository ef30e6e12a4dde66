// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "ZDLogCollector.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTextStream>
#include <vector>

#include <X11/Xlib.h>
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/registry/PlatformRegistry.h"
#include "source/os/ZDDataFolder.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"

namespace {

// Counted in calendar dates: AddFiles still takes a crash report written 4 dates ago and leaves
// out one written 5 dates ago.
constexpr int kCrashReportDays = 4;
// What the report writes holds the user's logs and settings: for the user's eyes only.
constexpr QFileDevice::Permissions kPrivate = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// ResultText uses the result code as the index here, so a text may not be moved or inserted
// without the codes changing with it.
const char* const kResultTexts[] = {"Success",
                                    "Undefined error",
                                    "Log folder not found",
                                    "Could not execute DxDiag",
                                    "Error creating zip file",
                                    "Error copying to zip file",
                                    "Desktop not found",
                                    "Please pick zip file from Zivra log folder"};

// Turns a stored value into one readable piece of text for the settings dump. Whatever is neither
// a string nor a 4-byte number comes out as hexadecimal digits, so no value makes the dump fail.
QString ValueText(const PlatformRegistryValue& value)
{
    switch (value.type) {
    case PlatformRegistryTypeString:
    case PlatformRegistryTypeMultiString: {
        // The data is little-endian UTF-16, put together byte by byte so that neither alignment
        // nor the machine's byte order matters; an odd last byte is dropped by the division.
        std::vector<char16_t> units(value.data.size() / 2);
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = char16_t(value.data[2 * i] | (value.data[2 * i + 1] << 8));
        // Only the terminators at the end go. The zeros between the parts of a multi-string become
        // blanks below, so the units a, 0, b, 0, 0 give "a b".
        while (!units.empty() && units.back() == 0)
            units.pop_back();
        QString text = QString::fromUtf16(units.data(), qsizetype(units.size()));
        text.replace(QChar(0), QLatin1Char(' '));
        return text;
    }
    case PlatformRegistryTypeDword:
        // Least significant byte first: 2C 01 00 00 gives 44 + 256 = 300. Another length falls
        // through to the hexadecimal form.
        if (value.data.size() == 4)
            return QString::number(uint32_t(value.data[0]) | (uint32_t(value.data[1]) << 8) |
                                   (uint32_t(value.data[2]) << 16) | (uint32_t(value.data[3]) << 24));
        break;
    default:
        break;
    }
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(value.data.data()),
                                          qsizetype(value.data.size())).toHex());
}

// Words of a setting's name that say its value is a secret (a password, a passphrase, a token,
// a PIN, a key or a secret), compared without regard to case: the dump masks them as the log
// masks such elements, beside the names MaskedSettingNames lists.
bool NameSaysSecret(const QString& name)
{
    static const char* const kWords[] = {"password", "passphrase", "passwd", "token", "pin", "key", "secret"};
    // Splits at punctuation and blanks, and where a lower-case letter meets an upper-case one:
    // "meetingToken" gives "meeting" and "Token" and is masked. Whole words are compared, so
    // "Keyboard" does not count as "key".
    const QStringList words = name.split(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+|(?<=[a-z])(?=[A-Z])")),
                                         Qt::SkipEmptyParts);
    for (const QString& word : words)
        for (const char* secret : kWords)
            if (word.compare(QLatin1String(secret), Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

// Opens a new file of the report for writing with mode 0600 (an earlier one is replaced, a
// symbolic link in its place is not followed).
bool OpenPrivate(QFile& file, QIODevice::OpenMode mode)
{
    // The old file has to go first because O_EXCL refuses an existing name. Creating the file anew
    // also gives it mode 0600 from the start, where reopening an old one would keep that file's
    // mode.
    const QByteArray path = QFile::encodeName(file.fileName());
    ::unlink(path.constData());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // From here the QFile owns the descriptor and closes it when it is closed or destroyed; when
    // the open fails the ownership did not pass, so it is closed by hand.
    if (!file.open(fd, mode | QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// Reads at most the given number of bytes, or nothing when the file cannot be opened. The limit is
// a byte count and not the file's size because files under /proc report a size of 0.
QByteArray FileStart(const QString& path, qint64 most)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(most) : QByteArray();
}

// Must run on the GUI thread, which owns the QScreen objects. The text is empty under a plain
// QCoreApplication; otherwise there is one line per screen, such as "Screen 2: DP-1
// 1920x1080+1920+0" for one standing to the right of a screen 1920 wide.
QString ScreensText()
{
    QString text;
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (gui) {
        const QList<QScreen*> screens = QGuiApplication::screens();
        for (int i = 0; i < screens.size(); ++i) {
            const QRect g = screens[i]->geometry();
            text += QStringLiteral("Screen %1: %2 %3x%4+%5+%6\n")
                        .arg(i + 1)
                        .arg(screens[i]->name())
                        .arg(g.width())
                        .arg(g.height())
                        .arg(g.x())
                        .arg(g.y());
        }
    }
    return text;
}

}  // namespace

// The state handed from Generate to the run and from the run to ArchiveName. Generate fills the
// screens before it starts the thread, so the two do not write them at the same time.
class ZDLogCollector::ZDLogCollectorPrivate
{
public:
    void DumpSettings(const QString& path);
    void WriteSystemSummary(const QString& path, const QString& screens);
    // Adds the report's files of the data folder; the number of files that matched.
    int AddFiles(struct archive* zip, const QString& dataFolder);

    QString reportName;
    // The screens as Generate read them on the GUI thread; taken by the run it started.
    QString screens;
    // True from Generate until the next Start takes the text. It tells an empty screen text that
    // was read from one that was not read at all.
    bool screensRead = false;
    QString archiveName;
};

// Writes one "name=value" line per setting between an opening and a closing line. When the
// settings file cannot be selected, the two lines still appear with nothing between them.
void ZDLogCollector::ZDLogCollectorPrivate::DumpSettings(const QString& path)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("LogCollector settings in : - %1").arg(path));
    QFile file(path);
    if (!OpenPrivate(file, QIODevice::Text)) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error opening output file : - %1").arg(path));
        return;
    }
    QTextStream out(&file);
    out << "....." << "Zivradesktop" << " settings " << "....." << "\n";
    // The file and key the client library keeps its settings in (selecting the same file the
    // library selected changes nothing for it).
    if (PlatformRegistryUseFile(kZDRegistryKey)) {
        std::vector<PlatformRegistryValue> values;
        PlatformRegistryEnumValues(PlatformRegistryCurrentUser, kZDSettingsRegistryKey, &values);
        const QStringList masked = MaskedSettingNames();
        for (const PlatformRegistryValue& value : values) {
            const QString name = QString::fromStdString(value.name);
            // Either test is enough to mask. The list is needed beside the word test: "Web Proxy
            // Username" has no telltale word, and "Passphrase2" is one word that differs from
            // "passphrase". The mask has a fixed length, so it does not show how long the value
            // is.
            const bool secret = masked.contains(name, Qt::CaseInsensitive) || NameSaysSecret(name);
            out << "\t" << name << "=" << (secret ? QStringLiteral("xxxxx") : ValueText(value)) << "\n";
        }
    }
    out << "....." << "Zivradesktop" << " settings complete " << "....." << "\n";
}

// Gathers the facts about the machine from system files, uname and the X server. A source that
// cannot be read leaves its part empty and the rest is still written. The screens come in as text
// because this may run on the worker thread.
void ZDLogCollector::ZDLogCollectorPrivate::WriteSystemSummary(const QString& path, const QString& screens)
{
    QFile file(path);
    if (!OpenPrivate(file, QIODevice::Text)) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error opening output file : - %1").arg(path));
        return;
    }
    QTextStream out(&file);
    out << "System summary " << QDateTime::currentDateTime().toString(Qt::ISODate) << "\n\n";
    out << "[Operating system]\n" << FileStart(QStringLiteral("/etc/os-release"), 4096) << "\n";
    utsname names = {};
    if (::uname(&names) == 0)
        out << "Kernel: " << names.sysname << " " << names.release << " " << names.version << " " << names.machine
            << "\n";
    out << "\n[Processor]\n";
    const QList<QByteArray> cpu = FileStart(QStringLiteral("/proc/cpuinfo"), 1 << 20).split('\n');
    int processors = 0;
    QByteArray model;
    // Each logical processor has its own block in this file, so the "processor" lines are counted,
    // while the model is taken from the first "model name" line only.
    for (const QByteArray& line : cpu) {
        if (line.startsWith("processor"))
            ++processors;
        else if (model.isEmpty() && line.startsWith("model name"))
            model = line.mid(line.indexOf(':') + 1).trimmed();
    }
    out << "Model: " << model << "\nProcessors: " << processors << "\n";
    out << "\n[Memory]\n";
    for (const QByteArray& line : FileStart(QStringLiteral("/proc/meminfo"), 1 << 16).split('\n'))
        if (line.startsWith("MemTotal") || line.startsWith("MemAvailable") || line.startsWith("SwapTotal"))
            out << line << "\n";
    out << "\n[Display]\n" << screens;
    const QByteArray display = qgetenv("DISPLAY");
    // Opens a connection of its own, used by this thread alone and closed below, and so does not
    // touch the one Qt uses on the GUI thread.
    if (Display* x = display.isEmpty() ? nullptr : XOpenDisplay(display.constData())) {
        out << "X server: " << ServerVendor(x) << " " << VendorRelease(x) << " on " << display << "\n";
        for (int i = 0; i < ScreenCount(x); ++i)
            out << "X screen " << i << ": " << DisplayWidth(x, i) << "x" << DisplayHeight(x, i) << "\n";
        XCloseDisplay(x);
    } else {
        out << "X server: none\n";
    }
    out << "\n[Program]\nQt: " << qVersion() << "\n";
}

// Packs the matching files in name order. A file that cannot be read is logged and passed over
// though it counts as matched; a failed write to the archive ends the loop with -1, which Start
// treats like no match.
int ZDLogCollector::ZDLogCollectorPrivate::AddFiles(struct archive* zip, const QString& dataFolder)
{
    const QDateTime now = QDateTime::currentDateTime();
    int matched = 0;
    const QStringList names = QDir(dataFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        if (name.startsWith(QLatin1String("Exception"))) {
            const QStringList parts = name.split(QLatin1Char('_'));
            if (parts.size() < 2)
                continue;
            // The time stands after the first underscore: "Exception_20240310142530_x.log" was
            // written on 10 March 2024 at 14:25:30. A name without a valid time there is left out.
            const QDateTime written = QDateTime::fromString(parts[1].left(14), QStringLiteral("yyyyMMddhhmmss"));
            if (!written.isValid() || written.daysTo(now) > kCrashReportDays)
                continue;
        } else if (!name.startsWith(QLatin1String("ZivraDesktop"))) {
            continue;
        }
        ++matched;
        // Up to the size the file had when opened: a log that grows meanwhile is cut there.
        QFile file(QDir(dataFolder).filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Could not read %1").arg(name));
            continue;
        }
        // Read in one piece before the header is written, because the entry's size must be
        // announced first and must agree with the data that follows, even when the read came out
        // shorter than expected.
        const QByteArray bytes = file.read(file.size());
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, name.toUtf8().constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0600);
        archive_entry_set_size(entry, bytes.size());
        archive_entry_set_mtime(entry, file.fileTime(QFileDevice::FileModificationTime).toSecsSinceEpoch(), 0);
        // An empty file is complete with its header, so no data call is made for it.
        const bool written = archive_write_header(zip, entry) == ARCHIVE_OK &&
                             (bytes.isEmpty() || archive_write_data(zip, bytes.constData(), size_t(bytes.size())) ==
                                                     la_ssize_t(bytes.size()));
        archive_entry_free(entry);
        if (!written) {
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Could not add %1: %2").arg(name, QString::fromUtf8(archive_error_string(zip))));
            return -1;
        }
    }
    return matched;
}

// The signal is connected by name, so a parent needs a slot OnDiagnosticsComplete(QString). It is
// emitted on the worker thread and therefore reaches a parent living in another thread through
// that thread's event loop.
ZDLogCollector::ZDLogCollector(QObject* parent) : QThread(parent), d(QSharedPointer<ZDLogCollectorPrivate>::create())
{
    if (parent)
        connect(this, SIGNAL(SigDiagnosticsComplete(QString)), parent, SLOT(OnDiagnosticsComplete(QString)));
}

ZDLogCollector::~ZDLogCollector()
{
    // A QThread may not be destroyed while it runs. The wait can last as long as a whole report
    // takes.
    wait();
}

// A code outside the table, negative ones included, gives a null string.
QString ZDLogCollector::ResultText(int code)
{
    return code >= 0 && code < int(std::size(kResultTexts)) ? QString::fromLatin1(kResultTexts[code]) : QString();
}

// Full setting names, compared by DumpSettings without regard to case. A new setting that holds
// private data belongs here unless a word of its name already gives it away.
QStringList ZDLogCollector::MaskedSettingNames()
{
    return {QStringLiteral("Passphrase"),           QStringLiteral("Password"),
            QStringLiteral("Authentication Token"), QStringLiteral("External Access Token"),
            QStringLiteral("Protected Zone"),       QStringLiteral("Web Proxy PAC Script"),
            QStringLiteral("Web Proxy Username"),   QStringLiteral("Web Proxy Password"),
            QStringLiteral("Passphrase2")};
}

QString ZDLogCollector::ArchiveName() const
{
    return d->archiveName;
}

// Does the whole job on the calling thread: writes the two report files into the data folder,
// packs them with the logs in a temporary folder, then moves the archive to the desktop or,
// failing that, to the data folder. It can be called directly or through Generate.
int ZDLogCollector::Start()
{
    const QDateTime now = QDateTime::currentDateTime();
    // One name serves the archive and the temporary folder. It begins with "Zivra_Desktop", not
    // "ZivraDesktop", so an archive left in the data folder by an earlier run is not packed into
    // the next one.
    d->reportName = QStringLiteral("Zivra_Desktop_Diag_") + now.toString(QStringLiteral("yyyyMMdd_hhmm_ss"));
    d->archiveName = d->reportName + QStringLiteral(".zip");

    // Screens belong to the GUI thread: Generate read them there. The run never waits on the GUI
    // thread, which may itself be waiting for the run to end (its owner closing).
    QString screens;
    if (d->screensRead)
        screens = d->screens;
    else if (!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread())
        screens = ScreensText();
    else
        screens = QStringLiteral("Screens: not read\n");
    // The text serves one run only; a later direct call has to read the screens afresh.
    d->screensRead = false;

    const QString dataFolder = ZDGetDataFolderPath();
    if (!QFileInfo(dataFolder).isDir())
        return ZD_LOG_COLLECTOR_NO_LOG_FOLDER;

    ZD_LOG_USER(ZD_LOG_INFO, QStringLiteral("Dumping settings to : - %1").arg(dataFolder));
    // Both report files must be written before AddFiles runs, and their names must begin with
    // "ZivraDesktop", since that prefix is what gets them into the archive.
    d->DumpSettings(QDir(dataFolder).filePath(QStringLiteral("ZivraDesktop_Settings.log")));
    ZD_LOG_USER(ZD_LOG_INFO, QStringLiteral("Writing the system summary : - %1").arg(dataFolder));
    d->WriteSystemSummary(QDir(dataFolder).filePath(QStringLiteral("ZivraDesktop_DxDiag.log")), screens);

    // A private folder of this run: no other user can see or plant anything in it.
    QTemporaryDir temporary(QDir::tempPath() + QStringLiteral("/") + d->reportName + QStringLiteral("-XXXXXX"));
    // The folder and whatever is still in it are removed when this object goes out of scope, so
    // the early returns below need no cleaning up of files.
    if (!temporary.isValid())
        return ZD_LOG_COLLECTOR_CANNOT_CREATE;
    ZD_LOG_USER(ZD_LOG_INFO, QStringLiteral("TemporaryPath : - %1").arg(temporary.path()));
    const QString archivePath = temporary.filePath(d->archiveName);

    archive* zip = archive_write_new();
    const int fd = ::open(QFile::encodeName(archivePath).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The order matters: libarchive wants the format set before its options, and both before the
    // archive is opened. The first failure stops the chain.
    const bool open = zip && fd >= 0 && archive_write_set_format_zip(zip) == ARCHIVE_OK &&
                      archive_write_set_options(zip, "zip:compression=deflate,zip:hdrcharset=UTF-8") == ARCHIVE_OK &&
                      archive_write_open_fd(zip, fd) == ARCHIVE_OK;
    if (!open) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Could not create %1: %2")
                                   .arg(archivePath, QString::fromUtf8(zip ? archive_error_string(zip) : "")));
        // Accepts null, so this also covers a failed archive_write_new. The descriptor is closed
        // separately because archive_write_open_fd leaves it to the caller.
        archive_write_free(zip);
        if (fd >= 0)
            ::close(fd);
        return ZD_LOG_COLLECTOR_CANNOT_CREATE;
    }
    const int added = d->AddFiles(zip, dataFolder);
    // Closing writes the zip's central directory, without which the file cannot be opened as an
    // archive, so its result counts as much as those of the entries.
    const bool closed = archive_write_close(zip) == ARCHIVE_OK;
    archive_write_free(zip);
    ::close(fd);
    if (added <= 0 || !closed) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error in CopyFilesToZipFile"));
        return ZD_LOG_COLLECTOR_NOTHING_ADDED;
    }

    // QFile::rename copies and removes where the desktop lies on another file system.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) {
        const QString destination = QDir(desktop).filePath(d->archiveName);
        // QFile::rename does not overwrite, so a file of the same name would make the move fail.
        QFile::remove(destination);
        // A copy to another file system is made private as the original was.
        if (QFile::rename(archivePath, destination) && QFile::setPermissions(destination, kPrivate))
            return ZD_LOG_COLLECTOR_SUCCESS;
        QFile::remove(destination);
    }
    const QString fallback = QDir(dataFolder).filePath(d->archiveName);
    QFile::remove(fallback);
    if (!QFile::rename(archivePath, fallback))
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Could not move %1 to %2").arg(archivePath, fallback));
    else
        QFile::setPermissions(fallback, kPrivate);
    // This result is not success: run reports it with the error sentence, whose text sends the
    // user to the log folder.
    return ZD_LOG_COLLECTOR_LEFT_IN_DATA_FOLDER;
}

// Call on the GUI thread, as it reads the screens before the worker starts. A call during a run
// does nothing, which also keeps the state that run is using unchanged.
void ZDLogCollector::Generate()
{
    if (isRunning())
        return;
    d->screens = ScreensText();
    d->screensRead = true;
    start(QThread::InheritPriority);
}

// The worker's body: turns the result of Start into one translated sentence and emits it once, on
// success and on failure alike, so a listener can rely on hearing the end of each run.
void ZDLogCollector::run()
{
    const int code = Start();
    QString sentence;
    if (code == ZD_LOG_COLLECTOR_SUCCESS) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("LogCollector completed diagnostics"));
        sentence = Tr("APP_STRINGS_ZUR_GENERATE_DIAGNOSTICS_REPORT_COMPLETE",
                      "Diagnostics report (%1) has been generated and placed on your desktop")
                     .arg(d->archiveName);
    } else {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("LogCollector failed : - %1").arg(ResultText(code)));
        sentence = Tr("APP_STRINGS_ZUR_GENERATE_DIAGNOSTICS_REPORT_ERROR",
                      "Diagnostics report could not be generated (Error %1)")
                     .arg(ResultText(code));
    }
    emit SigDiagnosticsComplete(sentence);
}
