// ZDSoftwareUpdate: the software update of the program itself (request type 1027) as far as the
// bridge serves it: the portal's client version for the signed-in user, the installer's download
// with its progress filter and watchdog, and its cancel; the portal's answers become new update
// objects for the GUI. The bridge owns one and routes the requests and the portal's answers to
// it; it reaches the bridge only through the two callbacks it is given. Bridge thread only.
//
// A download is whole or absent: a download that ends in error, is cancelled, or whose late
// "finished" report comes after a cancel leaves no file at the path the GUI asked for; that late
// report reaches the GUI as "cancelled", never as "finished".
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

class QTimer;
class ZDRequestResponse;
class ZDRequestResponseSoftwareUpdate;

// The installer download record of the portal request type 2 (1,976 bytes): type 2, request id 0,
// the address (UTF-8) in bytes 8 to 943, the operation at 944 (6 start, 4 cancel), 0 at 948, the
// local file (UTF-16) from 952 to the end; zero-filled. False, with the record all zero, when the
// address or the file (with its terminating zero) does not fit its field or holds a zero.
constexpr uint32_t kZDDownloadRecordSize = 1976;
bool ZDBuildDownloadRecord(uint8_t (&record)[kZDDownloadRecordSize], int32_t operation, const QString& url,
                           const QString& localFile);

class ZDSoftwareUpdate
{
public:
    // What it needs of the bridge: a portal request sent through the library (true when sent),
    // and an answer to the GUI (taken).
    struct Bridge
    {
        std::function<bool(const void* record, uint32_t size)> sendSoap;
        std::function<void(ZDRequestResponse* answer)> sendResponse;
    };
    explicit ZDSoftwareUpdate(Bridge bridge);
    ~ZDSoftwareUpdate();
    ZDSoftwareUpdate(const ZDSoftwareUpdate&) = delete;
    ZDSoftwareUpdate& operator=(const ZDSoftwareUpdate&) = delete;

    // Makes the download's watchdog (a report of a stalled download after watchdogMs without
    // progress) on the calling thread, the bridge thread; EndWatchdog deletes it there.
    void BeginWatchdog(int watchdogMs);
    void EndWatchdog();

    // A GUI request: the progress filter starts again, then operation 0 asks the portal for the
    // client version, 2 starts the download, 3 cancels it; other operations only reset. The
    // request stays the caller's.
    void Handle(const ZDRequestResponseSoftwareUpdate& request);
    // The portal's answers: the client version (SOAP answer 1), the guest's version on a portal
    // (private OUT), a download report (SOAP answer 2).
    void OnClientVersionAnswer(const void* param, uint32_t size);
    void OnClientVersionOnServer(const void* param, uint32_t size);
    void OnDownloadReport(const void* param, uint32_t size);

    // The download's progress filter: the percent accepted (at most 100), or -1 when the progress
    // went back more than 20 times since the last report of 0 (the download is then given up).
    int SetAndGetProgress(double progress);

private:
    void GetVersion();
    void Download(const ZDRequestResponseSoftwareUpdate& request);
    void Cancel();
    void OnWatchdog();
    void StopWatchdog(const char* why);
    // Removes the file of the download under way (cancelled, failed, or finished after a cancel).
    void DropDownloadedFile();

    Bridge bridge;
    QTimer* watchdog = nullptr;
    int lastDownloadProgress = 0;
    int progressRegressions = 0;
    bool downloadCancelled = false;
    bool userCancelled = false;  // the GUI cancelled the download under way
    int progressThrottle = 0;    // for the bridge's life, not reset by a new download
    QString downloadFile;        // the file of the download under way
};
