// ZDCustomizationManagerPrivate: the customization step's state and helpers. The branding file
// ("branding.txt" beside the program, written by an administrator) is outside input: its readers
// below are pure functions over a line of text, bounded by the line, whatever it holds.
//
// A line is cut into tokens at "_", ".", " " and "/"; the token after the first "BRND" is the
// content: hexadecimal text of UTF-8, cut at the first byte 0 (a pair that is not two hexadecimal
// digits gives 0). The decoded content holds items "key=value" separated by "|": "O" the
// enabled-features mask (decimal, 15 when missing), "U" the address of the logos (empty when
// missing). A content of fewer than two items has neither.
#pragma once

#include <QSharedPointer>
#include <QString>

// The logo files by index (GetImagePath's argument), as downloaded and built in.
inline constexpr const char* kZDLogoNames[] = {"logoImage.png", "logo80x80.png", "logo40x40.png", "logo32x32.png",
                                               "aboutLogo80x80.png"};

class QEventLoop;
class QFile;
class QTimer;
class ZDCustomizationManager;

class ZDCustomizationManagerPrivate
{
public:
    explicit ZDCustomizationManagerPrivate(ZDCustomizationManager* q);
    ~ZDCustomizationManagerPrivate();

    // The branding file's path: the program's folder (ZDCustomizationManager::SetProgramFolder)
    // + "/branding.txt".
    QSharedPointer<QString> GetCustomizationFilePath() const;
    // "general"/"failedCustomizations", 0 when absent.
    int GetEarlierFailedCustomizations() const;
    void WriteFailedCustomizations(int count);
    void WriteStoredEnabledFeatures(int mask);
    // Removes the file (closing it first when given) and sets the counter to 0. A file that cannot
    // be removed (a folder of root's in a packaged install) has its SHA-256 stored in
    // "general/AppliedCustomization", so that it is not applied again.
    void DeleteCustomizationFile();
    void DeleteCustomizationFile(QFile& file);
    // Removes the five downloaded logos; GetImagePath gives the built-in ones again.
    void CleanResourceFolder();
    // Sets "general"/"AlreadyImportedVideoPreferences" to 1 when absent. There is no earlier
    // version's value to read on this system.
    void ImportVideoPreferences();

    // The content after the line's first "BRND" token (empty when there is none).
    static QSharedPointer<QString> ExtractBrandContent(const QString& line);
    // Replaces hexadecimal content by its decoded text, in place.
    static void DecodeHexContent(QString& content);
    static int ExtractEnabledFeatures(const QString& decoded);
    static QSharedPointer<QString> ExtractLogoUrl(const QString& decoded);

    ZDCustomizationManager* q;
    QSharedPointer<QEventLoop> eventLoop;
    QSharedPointer<QTimer> networkTimer;
    QString customizationFilePath;
    bool downloadFailed = false;
};
