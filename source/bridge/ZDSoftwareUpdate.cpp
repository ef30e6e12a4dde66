/*
 * Turns the GUI's update requests into binary records for the portal, and the portal's reports
 * into update objects for the GUI. Requests pass through Handle, which resets the progress filter
 * before it asks for the version, starts a download or cancels one. A started download lives in
 * downloadFile, the two cancel flags and the watchdog, which OnDownloadReport reads and changes
 * until a final report ends it. A cancel only sets flags and sends a record; the file goes when
 * the download's end is reported. BeginWatchdog must run before a download for a stall to be
 * noticed.
 */
#include "source/bridge/ZDSoftwareUpdate.h"

#include <QFile>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <cstring>

#include "source/messages/ZDBridgeRecords.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/shell/ZDLog.h"

namespace {

constexpr uint32_t kVersionRecordSize = 16;
constexpr uint32_t kDownloadUrlAt = 8, kDownloadUrlWidth = 936;  // bytes 8 to 943
constexpr uint32_t kDownloadOperationAt = 944;
constexpr uint32_t kDownloadPathAt = 952, kDownloadPathUnits = 512;  // to the record's end
// These are the record's own codes, not the GUI's operation numbers, where 2 starts and 3 cancels.
constexpr int32_t kDownloadStart = 6, kDownloadCancel = 4;
constexpr uint32_t kReportFileAt = 40, kReportFileWidth = 1024;  // after the file handle (8 bytes)
constexpr int kForwardEvery = 10;     // progress reports: only every tenth reaches the GUI
constexpr int kMostRegressions = 20;  // progress going back more often gives the download up

}  // namespace

bool ZDBuildDownloadRecord(uint8_t (&record)[kZDDownloadRecordSize], int32_t operation, const QString& url,
                           const QString& localFile)
{
    // The zero fill supplies the terminators that the copies below do not write. The lengths are
    // therefore checked with >=: an address may take 935 of its 936 bytes, a path 511 of its 512
    // units.
    std::memset(record, 0, sizeof record);
    const QByteArray address = url.toUtf8();
    const std::u16string path = localFile.toStdU16String();
    // A cut address would fetch another file and a cut path write elsewhere: neither is cut.
    if (uint32_t(address.size()) >= kDownloadUrlWidth || path.size() >= kDownloadPathUnits ||
        address.contains('\0') || localFile.contains(QChar(0)))
        return false;
    ZDPutRecordWord(record, 0, 2);
    std::memcpy(record + kDownloadUrlAt, address.constData(), size_t(address.size()));
    ZDPutRecordWord(record, kDownloadOperationAt, operation);
    // Low byte first whatever the host's byte order: U+0142 is stored as 42 01. The last usable
    // unit, i = 510, ends at byte 1973 and leaves bytes 1974 and 1975 as the terminator.
    for (size_t i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i];
        record[kDownloadPathAt + 2 * i] = uint8_t(unit & 0xFF);
        record[kDownloadPathAt + 2 * i + 1] = uint8_t(unit >> 8);
    }
    return true;
}

ZDSoftwareUpdate::ZDSoftwareUpdate(Bridge b) : bridge(std::move(b)) {}

ZDSoftwareUpdate::~ZDSoftwareUpdate()
{
    EndWatchdog();
}

void ZDSoftwareUpdate::BeginWatchdog(int watchdogMs)
{
    // A second call replaces the timer instead of leaving two that both report.
    EndWatchdog();
    watchdog = new QTimer;
    watchdog->setInterval(watchdogMs);
    // The timer is its own context object, so the connection goes with it.
    QObject::connect(watchdog, &QTimer::timeout, watchdog, [this] { OnWatchdog(); }, Qt::DirectConnection);
}

void ZDSoftwareUpdate::EndWatchdog()
{
    delete watchdog;
    // Null means no watchdog: the other methods test for it, and a repeated call deletes nothing.
    watchdog = nullptr;
}

void ZDSoftwareUpdate::Handle(const ZDRequestResponseSoftwareUpdate& request)
{
    // Must come before the switch, because the reset clears downloadCancelled, which Cancel sets.
    // It leaves userCancelled alone; starting a download clears that one.
    SetAndGetProgress(0);
    switch (request.operation) {
    case 0: GetVersion(); break;
    case 2:
        downloadCancelled = false;
        userCancelled = false;
        Download(request);
        break;
    case 3: Cancel(); break;
    default: break;
    }
}

void ZDSoftwareUpdate::GetVersion()
{
    uint8_t record[kVersionRecordSize] = {};
    ZDPutRecordWord(record, 0, 1);
    ZDPutRecordWord(record, 8, 2);  // the desktop client
    record[12] = 1;
    if (!bridge.sendSoap(record, sizeof record))
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_PRIVATE_SOAP_CLIENT_VERSION failed"));
}

void ZDSoftwareUpdate::Download(const ZDRequestResponseSoftwareUpdate& request)
{
    uint8_t record[kZDDownloadRecordSize];
    const bool built = ZDBuildDownloadRecord(record, kDownloadStart, request.downloadUrl, request.localFile);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("downloading (%1), to  (%2)")
                            .arg(ZDAddressForLog(request.downloadUrl), request.localFile));
    if (built && bridge.sendSoap(record, sizeof record)) {
        // Noted after a successful send, so a start that fails leaves the name of a download
        // already under way and its reports still match.
        downloadFile = request.localFile;
        if (watchdog)
            watchdog->start();
        return;
    }
    if (!built)
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("The download address or file does not fit its record"));
    ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_PRIVATE_SOAP_OPEN_AND_DOWNLOAD_START failed"));
    // The progress window waits for an end: the download failed before it began.
    auto* failed = new ZDRequestResponseSoftwareUpdate(2);
    failed->downloadState = 3;
    failed->soapError = -1;
    bridge.sendResponse(failed);
}

void ZDSoftwareUpdate::Cancel()
{
    downloadCancelled = true;
    // Kept until the next download: a later progress report of 0 resets the filter, not this.
    userCancelled = true;
    uint8_t record[kZDDownloadRecordSize];
    // Empty strings pass the builder's checks, so its result is not tested.
    ZDBuildDownloadRecord(record, kDownloadCancel, QString(), QString());
    if (!bridge.sendSoap(record, sizeof record))
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_PRIVATE_SOAP_DOWNLOAD_CANCEL"));
}

// Cuts the percent to a whole number and counts steps back. After 40, a report of 39.9 becomes 39,
// counts as one step back and is the new mark; a negative value counts too but leaves the mark.
// The 21st step back returns -1. Progress forward does not lower the count; a value that cuts to
// 0, such as 0.7, starts it again.
int ZDSoftwareUpdate::SetAndGetProgress(double progress)
{
    // Bounded first, because converting a double outside int's range is undefined. NaN and
    // infinity count as 0 and so reset the filter.
    const int n = std::isfinite(progress) ? int(std::trunc(qBound(-1.0e9, progress, 1.0e9))) : 0;
    if (n == 0) {
        progressRegressions = 0;
        lastDownloadProgress = 0;
        downloadCancelled = false;
    }
    if (n < lastDownloadProgress && ++progressRegressions > kMostRegressions) {
        downloadCancelled = true;
        return -1;
    }
    if (n >= 0)
        lastDownloadProgress = n;
    if (lastDownloadProgress > 100) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("**DL** Last download progress is %1").arg(lastDownloadProgress));
        // The stored mark is capped too, so 130 followed by 100 is no step back.
        lastDownloadProgress = 100;
    }
    return lastDownloadProgress;
}

void ZDSoftwareUpdate::OnWatchdog()
{
    auto* stalled = new ZDRequestResponseSoftwareUpdate(2);
    stalled->downloadState = 4;
    bridge.sendResponse(stalled);
    // The timer repeats, so without the stop one stall would be reported at every interval.
    // downloadFile stays set, so a later end of the same download is still recognised.
    if (watchdog && watchdog->isActive()) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Upgrade/downgrade file download timer timeout so stop it."));
        watchdog->stop();
    }
}

void ZDSoftwareUpdate::StopWatchdog(const char* why)
{
    if (watchdog && watchdog->isActive()) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Upgrade/downgrade file download %1 so stop it.").arg(QLatin1String(why)));
        watchdog->stop();
    }
}

void ZDSoftwareUpdate::DropDownloadedFile()
{
    if (!downloadFile.isEmpty() && QFile::exists(downloadFile) && QFile::remove(downloadFile))
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Removed the download %1").arg(downloadFile));
    // Cleared even when the removal failed. With no name left, later reports that name a file are
    // dropped as belonging to another download.
    downloadFile.clear();
}

void ZDSoftwareUpdate::OnClientVersionAnswer(const void* param, uint32_t size)
{
    ZDSoapHead head;
    if (!ZDReadSoapHead(param, size, &head))
        return;
    auto* answer = new ZDRequestResponseSoftwareUpdate(0);
    answer->soapError = head.error;
    // On an error the GUI gets the code without version or address.
    if (head.error == 0) {
        answer->version = ZDRecordText(param, size, 17, 32, false);
        answer->downloadUrl = ZDRecordText(param, size, 49, 936, false);
    }
    bridge.sendResponse(answer);
}

void ZDSoftwareUpdate::OnClientVersionOnServer(const void* param, uint32_t size)
{
    // This record has no SOAP head: its first word is the result, with the version at byte 4 and
    // the address at byte 36.
    const int32_t result = ZDRecordWord(param, size, 0, -1);
    auto* answer = new ZDRequestResponseSoftwareUpdate(1);
    answer->soapError = result;
    if (result == 0) {
        answer->version = ZDRecordText(param, size, 4, 32, false);
        answer->downloadUrl = ZDRecordText(param, size, 36, 257, false);
        answer->text4 = QUrl(answer->downloadUrl).host();
    }
    bridge.sendResponse(answer);
}

void ZDSoftwareUpdate::OnDownloadReport(const void* param, uint32_t size)
{
    ZDSoapHead head;
    if (!ZDReadSoapHead(param, size, &head))
        return;
    const int32_t state = ZDRecordWord(param, size, 16, -1);
    // The library names the report's file after its handle: a report of an earlier download
    // (one given up that still ends later) is not taken for the one under way.
    const QString file = ZDRecordText(param, size, kReportFileAt, kReportFileWidth, true);
    // A report without a file name cannot be compared and is taken for the download under way.
    if (!file.isEmpty() && file != downloadFile) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Report of another download (%1, state %2) dropped").arg(file).arg(state));
        return;
    }
    double progress = 0.0;
    // The double fills bytes 24 to 31; a shorter report leaves the progress at 0.
    if (size >= 32)
        std::memcpy(&progress, static_cast<const uint8_t*>(param) + 24, sizeof progress);
    auto* answer = new ZDRequestResponseSoftwareUpdate(2);
    // Report states become GUI states: 2 gives 0 (running), 3 gives 1 (finished), 4 gives 2
    // (cancelled) and 5 gives 3 (failed). GUI state 4 (given up or stalled) comes from the filter
    // or the watchdog.
    switch (state) {
    case 2: {
        // Nine of ten running reports end here, before the filter and the watchdog restart, so
        // neither sees them. The count carries over: left at 7 by one download, it lets the next
        // one's third report through.
        if (++progressThrottle < kForwardEvery) {
            delete answer;
            return;
        }
        progressThrottle = 0;
        answer->downloadState = 0;
        const int filtered = SetAndGetProgress(progress);
        if (filtered < 0) {
            answer->downloadState = 4;
            answer->soapStatus = head.status;
            answer->soapError = head.error;
        } else {
            answer->progress = filtered;
        }
        // Restarts a running watchdog only: once it has reported a stall, further progress does
        // not start it again.
        if (watchdog && watchdog->isActive()) {
            watchdog->stop();
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Upgrade/downgrade file download progress so stop it."));
            watchdog->start();
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Upgrade/downgrade file download progress so restarted."));
        }
        break;
    }
    case 3:
        StopWatchdog("finished");
        if (downloadCancelled || userCancelled) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Download is already cancelled"));
            // It arrived whole, but nobody wants it any more: no installer is left behind. The
            // GUI's cancel waits for the download's end: it hears "cancelled". A download given
            // up for its progress was already reported.
            DropDownloadedFile();
            if (!userCancelled) {
                delete answer;
                return;
            }
            answer->downloadState = 2;
            break;
        }
        answer->downloadState = 1;
        // Forgets the name but keeps the file, so a later DropDownloadedFile cannot delete the
        // finished installer.
        downloadFile.clear();
        break;
    case 4:
        StopWatchdog("cancel");
        answer->downloadState = 2;
        DropDownloadedFile();
        break;
    case 5:
        StopWatchdog("error");
        answer->downloadState = 3;
        answer->soapStatus = head.status;
        answer->soapError = head.error;
        DropDownloadedFile();
        break;
    default: answer->downloadState = -1; break;  // no state the GUI acts on
    }
    bridge.sendResponse(answer);
}
