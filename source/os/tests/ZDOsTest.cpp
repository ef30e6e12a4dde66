// The desktop's operating-system helpers: the ping, the certificate manager, the diagnostics
// report, the share lists and the window-change watcher.
//
// The certificates and signatures are made by the openssl command (EC keys, quick) once per run
// in a temporary folder, which is also the user's data folder (XDG_DATA_HOME); the test CA is
// added to the TLS default configuration as the start-up adds ca-certificates-base.crt.
//
// The ping cases that send run in a user and network namespace of their own (unshare -rn): the
// test program runs itself there with ZD_OS_TEST_NAMESPACE set, brings loopback up and opens or
// closes the namespace's ping group to choose the datagram or the raw socket. Where namespaces
// cannot be made, those cases are skipped.
#include <QCoreApplication>
#include <QFile>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QCryptographicHash>
#include <QSignalSpy>
#include <QDir>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <memory>

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/registry/PlatformRegistry.h"
#include "source/os/ZDDataFolder.h"
#include "source/os/ZDCertificateManager.h"
#include "source/os/ZDDesktopHelpers.h"
#include "platform/x11/PlatformX11.h"
#include "source/os/ZDLogCollector.h"
#include "source/os/ZDScreenAppShareManager.h"
#include "source/os/ZDPing.h"
#include "source/shell/testing/ZDTestXvfb.h"
#include "source/shell/testing/ZDTestQtDisplay.h"
#include "tests/peers/clientfake/ZivraClientFake.h"

namespace {

const char kNamespaceVariable[] = "ZD_OS_TEST_NAMESPACE";

bool InNamespace()
{
    return qEnvironmentVariableIsSet(kNamespaceVariable);
}

QStringList LoggedTexts()
{
    QStringList texts;
    for (const ZivraClientFakeRecord& record : ZivraClientFakeRecords()) {
        if (record.kind == ZIVRA_FAKE_LOG)
            texts << QString::fromStdString(std::string(record.bytes.begin(), record.bytes.end()));
    }
    return texts;
}

int CountLogged(const QString& message)
{
    int count = 0;
    for (const QString& text : LoggedTexts())
        count += text.startsWith(message + QLatin1Char('\t')) ? 1 : 0;
    return count;
}

bool WriteProc(const char* path, const QByteArray& value)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(value) == value.size();
}

// Echo requests the namespace has sent so far (the kernel counts every ICMP message it sends,
// whatever the socket).
int EchoRequestsSent()
{
    QFile file(QStringLiteral("/proc/net/snmp"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("IcmpMsg:") || !lines[i + 1].startsWith("IcmpMsg:"))
            continue;
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        for (int k = 1; k < names.size() && k < values.size(); ++k)
            if (names[k] == "OutType8")
                return values[k].toInt();
        return 0;
    }
    return 0;
}

bool LoopbackUp()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request = {};
    std::strcpy(request.ifr_name, "lo");
    bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    if (s >= 0)
        ::close(s);
    return up;
}

struct Datagram
{
    QByteArray icmp;  // without the IPv4 header
};

// Everything a raw ICMP socket has queued, without waiting.
QList<Datagram> Drain(int observer)
{
    QList<Datagram> all;
    unsigned char buffer[512];
    for (;;) {
        const ssize_t got = ::recv(observer, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0)
            break;
        const int header = (buffer[0] & 0x0f) * 4;
        if (got > header)
            all.append({QByteArray(reinterpret_cast<const char*>(buffer + header), int(got - header))});
    }
    return all;
}

uint16_t Checksum(const unsigned char* bytes, int size)
{
    uint32_t sum = 0;
    for (int i = 0; i + 1 < size; i += 2)
        sum += uint32_t(bytes[i]) | (uint32_t(bytes[i + 1]) << 8);
    if (size % 2)
        sum += bytes[size - 1];
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

// Sends 127.0.0.1 an echo reply to the given request number, as a late answer would arrive.
bool SendEchoReply(int raw, uint16_t number)
{
    unsigned char message[49] = {};
    std::memcpy(message + 4, &number, 2);
    std::memcpy(message + 6, &number, 2);
    const uint16_t sum = Checksum(message, sizeof message);
    std::memcpy(message + 2, &sum, 2);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(raw, message, sizeof message, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == sizeof message;
}

// Runs a tool to its end; its standard output, or a null array when it failed.
// quiet: a failure is one of the outcomes looked for.
QByteArray Run(const QString& program, const QStringList& arguments, bool quiet = false)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        if (!quiet)
            qWarning() << program << arguments << tool.readAllStandardError();
        return QByteArray();
    }
    const QByteArray out = tool.readAllStandardOutput();
    return out.isNull() ? QByteArray("") : out;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// content | signature | length (4 bytes big-endian) | "ZDSIGN01"
QByteArray Package(const QByteArray& content, const QByteArray& signature, quint32 length)
{
    QByteArray trailer(4, '\0');
    for (int i = 0; i < 4; ++i)
        trailer[i] = char(length >> (24 - 8 * i));
    return content + signature + trailer + "ZDSIGN01";
}

bool SetText(const char* name, const QString& text)
{
    std::vector<uint8_t> bytes;
    for (QChar c : text + QChar(0)) {
        bytes.push_back(uint8_t(c.unicode()));
        bytes.push_back(uint8_t(c.unicode() >> 8));
    }
    // The key the client library keeps its settings in: the program's registry path and "2.0".
    return PlatformRegistrySetValue(PlatformRegistryCurrentUser, "SOFTWARE/Zivra/Zivra Desktop/2.0", name,
                                    PlatformRegistryTypeString, bytes.data(), uint32_t(bytes.size())) == 0;
}

}  // namespace

// The call window's part: keeps what the watcher reports.
class RecordingListener : public ZDWindowChangeListener
{
    Q_OBJECT

public:
    QList<ZDTopScreenWindow> seen;
    void OnWindowChanged(QSharedPointer<ZDTopScreenWindow>& window) override { seen << *window; }
};

// A call window as the call window's listener sees it: a slot that takes the record.
class CallWindowStandIn : public QObject
{
    Q_OBJECT

public:
    QList<ZDTopScreenWindow> seen;

public slots:
    void OnWindowChanged(QSharedPointer<ZDTopScreenWindow> window) { seen << *window; }
};

// The configuration window's part: receives the report's sentence.
class DiagnosticsHost : public QObject
{
    Q_OBJECT

public:
    QStringList sentences;

public slots:
    void OnDiagnosticsComplete(QString sentence) { sentences << sentence; }
};

class ZDOsTest : public QObject
{
    Q_OBJECT

    // Runs the named function of this program again inside a new user and network namespace.
    void RunInNamespace(const char* function)
    {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")});
        if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            QSKIP("no user and network namespace can be made here (unshare -rn)");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kNamespaceVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QCoreApplication::applicationFilePath(),
                                                QString::fromLatin1(function)});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    // In the namespace: loopback up, the ping group open (datagram socket) or closed (raw).
    static bool PrepareNamespace(bool pingGroupOpen)
    {
        return LoopbackUp() && WriteProc("/proc/sys/net/ipv4/ping_group_range", pingGroupOpen ? "0 0" : "1 0")
               && WriteProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", "0");
    }

    std::unique_ptr<QTemporaryDir> dir_;
    bool openssl_ = false;

    QString At(const QString& name) const { return dir_->filePath(name); }

    // A certificate and key issued by the CA named (or self-signed when issuer is empty).
    bool MakeCertificate(const QString& name, const QString& subject, const QString& serial,
                         const QString& issuer, const QStringList& extensions)
    {
        QStringList arguments = {"req", "-config", At("req.cnf"), "-x509", "-newkey", "ec", "-pkeyopt",
                                 "ec_paramgen_curve:P-256", "-nodes", "-keyout", At(name + ".key"), "-out",
                                 At(name + ".crt"), "-subj", subject, "-set_serial", serial, "-days", "3"};
        if (!issuer.isEmpty())
            arguments << "-CA" << At(issuer + ".crt") << "-CAkey" << At(issuer + ".key");
        for (const QString& extension : extensions)
            arguments << "-addext" << extension;
        return !Run("openssl", arguments).isNull();
    }

    // The DER CMS signature of content by the named signer.
    QByteArray Sign(const QByteArray& content, const QString& signer)
    {
        if (!WriteAll(At("content.bin"), content))
            return QByteArray();
        if (Run("openssl", {"cms", "-sign", "-binary", "-outform", "DER", "-in", At("content.bin"), "-signer",
                            At(signer + ".crt"), "-inkey", At(signer + ".key"), "-out", At("signature.der")})
                .isNull())
            return QByteArray();
        return ReadAll(At("signature.der"));
    }

    // The SHA-256 of a test certificate's public key, as an administrator computes it.
    QByteArray KeyHash(const QString& name)
    {
        return Run("sh", {"-c", "openssl x509 -in \"$0\" -pubkey -noout | openssl pkey -pubin -outform DER | sha256sum",
                          At(name + ".crt")})
            .left(64);
    }

private slots:
    void initTestCase()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        qputenv("XDG_DATA_HOME", dir_->path().toLocal8Bit());
        QVERIFY(WriteAll(At("req.cnf"), "[req]\ndistinguished_name=dn\nx509_extensions=ext\nprompt=no\n[dn]\n[ext]\n"));
        openssl_ = !Run("openssl", {"version"}).isNull();
        if (!openssl_)
            return;
        const QStringList ca = {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign"};
        QVERIFY(MakeCertificate("ca", "/CN=Test CA", "1", QString(), ca));
        QVERIFY(MakeCertificate("otherca", "/CN=Other CA", "1", QString(), ca));
        const QString maker = QString::fromLatin1(kZDMakerSigningName);
        const QString signing = "extendedKeyUsage=codeSigning";
        QVERIFY(MakeCertificate("signer", "/O=Zivra/CN=" + maker, "2", "ca", {signing}));
        QVERIFY(MakeCertificate("stranger", "/O=Zivra/CN=" + maker + " 2", "3", "ca", {signing}));
        QVERIFY(MakeCertificate("nousage", "/O=Zivra/CN=" + maker, "4", "ca", {}));
        QVERIFY(MakeCertificate("email", "/O=Zivra/CN=" + maker, "5", "ca", {"extendedKeyUsage=emailProtection"}));
        QVERIFY(MakeCertificate("untrusted", "/O=Zivra/CN=" + maker, "6", "otherca", {signing}));
        // An authority trusted for TLS (a company's inspection proxy) that issued a signer of the
        // maker's name.
        QVERIFY(MakeCertificate("proxyca", "/CN=Inspection Proxy CA", "1", QString(), ca));
        QVERIFY(MakeCertificate("proxied", "/O=Zivra/CN=" + maker, "7", "proxyca", {signing}));
        QVERIFY(WriteAll(At("trusted.crt"), ReadAll(At("ca.crt")) + ReadAll(At("proxyca.crt"))));
        // The administrator's setting names the test's signing CA as the maker's authority.
        QVERIFY(WriteAll(At("authorities"), "# the maker's signing CA\n" + KeyHash("ca") + "\n"));
        ZDSetUpdateSigningAuthorityFiles({At("authorities")});

        // The program's trust list: the system's CAs and the test CAs.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        QList<QSslCertificate> cas = configuration.caCertificates();
        cas += QSslCertificate::fromPath(At("ca.crt"));
        cas += QSslCertificate::fromPath(At("proxyca.crt"));
        configuration.setCaCertificates(cas);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    void init() { ZivraClientFakeReset(); }

    void HostName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::newRow("bare address") << "10.1.2.3" << "10.1.2.3";
        QTest::newRow("address and port") << "10.1.2.3:5060" << "10.1.2.3";
        QTest::newRow("short scheme, port, parameters") << "sip:10.1.2.3:5060;transport=tls" << "10.1.2.3";
        QTest::newRow("short scheme, parameters") << "sips:10.1.2.3;transport=tls" << "10.1.2.3";
        QTest::newRow("address and parameters") << "10.1.2.3;maddr=x" << "10.1.2.3";
        QTest::newRow("name") << "server.example.test" << "server.example.test";
        QTest::newRow("five-letter scheme is the host") << "https:10.1.2.3" << "https";
        QTest::newRow("empty") << "" << "";
    }
    void HostName()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QCOMPARE(ZDPing::HostName(text), host);
    }

    // Without a host no socket exists: every ping fails alike and nothing is logged.
    void NoHostGivesNoSocket()
    {
        ZDPing ping;
        QCOMPARE(ping.Ping(), ZDPing::kNoSocket);
        QCOMPARE(ping.Ping(), ZDPing::kNoSocket);
        QVERIFY(LoggedTexts().isEmpty());
    }

    // The datagram socket the open ping group allows: the kernel answers 127.0.0.1, and copies
    // share one socket and counters.
    void DatagramSocketMeasures()
    {
        if (!InNamespace())
            return RunInNamespace("DatagramSocketMeasures");
        if (!PrepareNamespace(true))
            QSKIP("loopback or the namespace's ICMP settings cannot be set here");
        ZDPing ping;
        QVERIFY(ping.SetHost(QStringLiteral("icmp:127.0.0.1:80;x=y")));
        QVERIFY(ping.UsesDatagramSocket());
        ZDPing copy = ping;
        for (int i = 0; i < 3; ++i) {
            QVERIFY2((i % 2 ? copy : ping).Ping() >= 0, "a reply from the kernel");
        }
        QVERIFY(LoggedTexts().isEmpty());
    }

    // With the ping group closed the raw socket is used: the kernel answers (so the checksum is
    // right), the requests carry identifier = sequence, growing by one, and a fill of identifier
    // + 1; the socket's copy of its own request on loopback is not taken for the reply.
    void RawSocketMeasuresRepliesOnly()
    {
        if (!InNamespace())
            return RunInNamespace("RawSocketMeasuresRepliesOnly");
        if (!PrepareNamespace(false))
            QSKIP("loopback or the namespace's ICMP settings cannot be set here");
        const int observer = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        QVERIFY(observer >= 0);
        ZDPing ping;
        QVERIFY(ping.SetHost(QStringLiteral("127.0.0.1")));
        QVERIFY(!ping.UsesDatagramSocket());
        constexpr int kPings = 3;
        for (int i = 0; i < kPings; ++i)
            QVERIFY2(ping.Ping() >= 0, "a reply from the kernel");

        int requests = 0, replies = 0;
        for (const Datagram& seen : Drain(observer)) {
            const auto* m = reinterpret_cast<const unsigned char*>(seen.icmp.constData());
            QCOMPARE(seen.icmp.size(), 49);
            uint16_t identifier, sequence;
            std::memcpy(&identifier, m + 4, 2);
            std::memcpy(&sequence, m + 6, 2);
            QCOMPARE(identifier, sequence);
            if (m[0] == 8) {
                QCOMPARE(int(identifier), requests);
                for (int k = 17; k < 49; ++k)
                    QCOMPARE(int(m[k]), (requests + 1) % 256);
                QCOMPARE(Checksum(m, 49), uint16_t(0));
                ++requests;
            } else if (m[0] == 0) {
                ++replies;
            }
        }
        QCOMPARE(requests, kPings);
        QCOMPARE(replies, kPings);
        ::close(observer);
        QVERIFY(LoggedTexts().isEmpty());
    }

    // A silent host times out after the second; a late reply to an earlier request is stale,
    // and the pings after it send nothing until one times out; then they send again. Each
    // message is logged once.
    void SilenceAndStaleReplies_data()
    {
        QTest::addColumn<bool>("datagram");
        QTest::newRow("raw") << false;
        QTest::newRow("datagram") << true;
    }
    void SilenceAndStaleReplies()
    {
        QFETCH(bool, datagram);
        if (!InNamespace())
            return RunInNamespace(datagram ? "SilenceAndStaleReplies:datagram" : "SilenceAndStaleReplies:raw");
        if (!PrepareNamespace(datagram))
            QSKIP("loopback or the namespace's ICMP settings cannot be set here");
        QVERIFY(WriteProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"));
        const int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        QVERIFY(raw >= 0);
        ZDPing ping;
        QVERIFY(ping.SetHost(QStringLiteral("127.0.0.1")));
        QCOMPARE(ping.UsesDatagramSocket(), datagram);

        int sent = EchoRequestsSent();
        QCOMPARE(ping.Ping(), ZDPing::kTimedOut);
        QCOMPARE(EchoRequestsSent(), ++sent);
        if (!datagram) {
            // The answer to request 0 comes late, while request 1 is waited for.
            QVERIFY(SendEchoReply(raw, 0));
            QCOMPARE(ping.Ping(), ZDPing::kStaleReply);
            QCOMPARE(EchoRequestsSent(), ++sent);
            QCOMPARE(ping.Ping(), ZDPing::kTimedOut);  // drains only
            QCOMPARE(EchoRequestsSent(), sent);
            QCOMPARE(CountLogged(QStringLiteral("recvfrom() returned packet lost!")), 1);
        }
        QCOMPARE(ping.Ping(), ZDPing::kTimedOut);
        QCOMPARE(EchoRequestsSent(), ++sent);
        QCOMPARE(CountLogged(QStringLiteral("select() returned time out!")), 1);

        QVERIFY(WriteProc("/proc/sys/net/ipv4/icmp_echo_ignore_all", "0"));
        QVERIFY(ping.Ping() >= 0);
        ::close(raw);
    }

    // A name that cannot be resolved leaves the socket open, and every ping fails without
    // sending anywhere (the zero address would be this machine). Each message once.
    void UnresolvableNameFails()
    {
        if (!InNamespace())
            return RunInNamespace("UnresolvableNameFails");
        if (!PrepareNamespace(false))
            QSKIP("loopback or the namespace's ICMP settings cannot be set here");
        ZDPing ping;
        const int sent = EchoRequestsSent();
        QVERIFY(ping.SetHost(QStringLiteral("no-such-host.invalid")));
        QVERIFY(ping.SetHost(QStringLiteral("no-such-host.invalid")));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(ping.Ping(), ZDPing::kSendFailed);
        QCOMPARE(EchoRequestsSent(), sent);
        QCOMPARE(CountLogged(QStringLiteral("gethostbyname() returned error!")), 1);
        QCOMPARE(CountLogged(QStringLiteral("sendto() returned error!")), 1);
        // A resolvable host afterwards measures again.
        QVERIFY(ping.SetHost(QStringLiteral("127.0.0.1")));
        QVERIFY(ping.Ping() >= 0);
    }

    // Only client-authentication certificates that load with their key, in file-name order;
    // subjects as openssl prints them in RFC 2253 form, serials least significant byte first.
    void CertificateList()
    {
        if (!openssl_)
            QSKIP("the openssl command is not installed");
        ZDWinCertificateManager manager;
        QVERIFY(manager.GetAuthenticationCertificates()->isEmpty());  // no folder yet

        const QString folder = ZDCertificateFolderPath();
        QVERIFY(QDir().mkpath(folder));
        struct Made { QString file, name, subject, serial; QStringList extensions; bool listed; };
        const QList<Made> made = {
            {"a-client.pem", "client1", "/O=Kem/CN=client.test", "0x0100", {"extendedKeyUsage=clientAuth"}, true},
            {"b-mail.pem", "mail", "/CN=mail.test", "0x0a", {"extendedKeyUsage=emailProtection"}, false},
            {"c-client.p12", "client2", "/C=DE/O=Kem/OU=Desk/CN=second.test", "0x0a0b0c",
             {"extendedKeyUsage=serverAuth,clientAuth"}, true},
            {"d-none.pem", "none", "/CN=none.test", "0x07", {}, false},
            {"e-mail.p12", "mail2", "/CN=mail2.test", "0x08", {"extendedKeyUsage=emailProtection"}, false},
        };
        QStringList expected;
        for (const Made& m : made) {
            QVERIFY(MakeCertificate(m.name, m.subject, m.serial, "ca", m.extensions));
            if (m.file.endsWith(".p12"))
                QVERIFY(!Run("openssl", {"pkcs12", "-export", "-in", At(m.name + ".crt"), "-inkey", At(m.name + ".key"),
                                         "-passout", "pass:", "-out", folder + "/" + m.file})
                             .isNull());
            else
                QVERIFY(WriteAll(folder + "/" + m.file, ReadAll(At(m.name + ".crt")) + ReadAll(At(m.name + ".key"))));
            if (!m.listed)
                continue;
            QByteArray subject = Run("openssl", {"x509", "-in", At(m.name + ".crt"), "-noout", "-subject", "-nameopt", "RFC2253"}).trimmed();
            subject = subject.mid(subject.indexOf('=') + 1).replace(",", ", ");
            const QByteArray serial = Run("openssl", {"x509", "-in", At(m.name + ".crt"), "-noout", "-serial"}).trimmed();
            const QByteArray hex = serial.mid(serial.indexOf('=') + 1).toLower();
            QString reversed;
            for (int i = int(hex.size()) - 2; i >= 0; i -= 2)
                reversed += QString::fromLatin1(hex.mid(i, 2)) + " ";
            expected << QString::fromUtf8(subject) + "\n" + reversed;
        }
        // A certificate without its key is not counted (the HTTP stack could not use it).
        QVERIFY(WriteAll(folder + "/f-client-nokey.pem", ReadAll(At("client1.crt"))));
        const QSharedPointer<QStringList> list = ZDCreateCertificateManager()->GetAuthenticationCertificates();
        QCOMPARE(*list, expected);
        QCOMPARE(list->at(0), QStringLiteral("CN=client.test, O=Kem\n00 01 "));
        QCOMPARE(list->at(1), QStringLiteral("CN=second.test, OU=Desk, O=Kem, C=DE\n0c 0b 0a "));
        QVERIFY(QDir(folder).removeRecursively());
    }

    // The accepted authorities: what the build ships and what the administrator's files name (any
    // case, comments and blank lines skipped, a malformed line dropped); naming another authority
    // lets its signer in.
    void SigningAuthorities()
    {
        if (!openssl_)
            QSKIP("the openssl command is not installed");
        const QString shipped = QString::fromLatin1(kZDShippedSigningAuthority);
        const QStringList base = shipped.isEmpty() ? QStringList() : QStringList{shipped};
        QByteArray content("#!/bin/sh\nexit 0\n");
        const QByteArray signature = Sign(content, "proxied");
        QVERIFY(WriteAll(At("proxied.bin"), Package(content, signature, quint32(signature.size()))));
        QCOMPARE(ZDCreateCertificateManager()->VerifyFileSignature(At("proxied.bin")), 2);

        const QByteArray proxy = KeyHash("proxyca");
        QVERIFY(WriteAll(At("second"), "\n  " + proxy.toUpper() + "  # the company's own\nnot-a-hash\n" + QByteArray(63, 'a') + "\n"));
        ZDSetUpdateSigningAuthorityFiles({At("authorities"), At("second"), At("missing")});
        const QStringList named = base + QStringList{QString::fromLatin1(KeyHash("ca")), QString::fromLatin1(proxy)};
        QCOMPARE(ZDUpdateSigningAuthorities(), named);
        QCOMPARE(ZDCreateCertificateManager()->VerifyFileSignature(At("proxied.bin")), 0);

        ZDSetUpdateSigningAuthorityFiles({At("missing")});
        QCOMPARE(ZDUpdateSigningAuthorities(), base);
        ZDSetUpdateSigningAuthorityFiles({At("authorities")});
    }

    // The signer check, case by case; openssl's own verifier agrees on every signature verdict.
    void SignatureCheck_data()
    {
        QTest::addColumn<QString>("signer");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<bool>("signatureGood");  // by openssl cms -verify on the split parts
        const QString notSigned = "Not signed at all  : - %1", noMatch = "Certificate does not match  : - %1";
        QTest::newRow("good") << "signer" << "" << 0 << "Certificate matches  : - %1" << true;
        QTest::newRow("content byte changed") << "signer" << "content" << 2 << notSigned << false;
        QTest::newRow("no trailer") << "signer" << "no trailer" << 2 << notSigned << false;
        QTest::newRow("length past the start") << "signer" << "long length" << 2 << notSigned << false;
        QTest::newRow("untrusted CA") << "untrusted" << "" << 2 << notSigned << false;
        QTest::newRow("another common name") << "stranger" << "" << 2 << noMatch << true;
        QTest::newRow("the maker's name from a TLS authority")
            << "proxied" << "" << 2 << "The signer's authority is not one that may sign updates : - %1" << true;
        QTest::newRow("no code-signing usage") << "nousage" << "" << 2 << noMatch << true;
        QTest::newRow("e-mail usage only") << "email" << "" << 2 << noMatch << true;
        QTest::newRow("symbolic link") << "signer" << "symlink" << 2 << notSigned << true;
        QTest::newRow("missing file") << "signer" << "missing" << 2 << notSigned << true;
    }
    void SignatureCheck()
    {
        if (!openssl_)
            QSKIP("the openssl command is not installed");
        QFETCH(QString, signer);
        QFETCH(QString, damage);
        QFETCH(int, result);
        QFETCH(QString, logged);
        QFETCH(bool, signatureGood);

        // An installer that leaves a mark beside itself and ends before the signature's bytes.
        QByteArray content("#!/bin/sh\ntouch \"$0.ran\"\nexit 0\n");
        content += QByteArray(3000, 'x');
        const QByteArray signature = Sign(content, signer);
        QVERIFY(!signature.isEmpty());
        QByteArray package = Package(content, signature, quint32(signature.size()));
        if (damage == "content")
            package[100] = char(package[100] ^ 1);
        else if (damage == "no trailer")
            package.chop(12);
        else if (damage == "long length")
            package = Package(content, signature, quint32(package.size()));
        QString path = At("package-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-') + ".bin");
        QVERIFY(WriteAll(path, package));
        if (damage == "symlink") {
            const QString link = path + ".link";
            QFile::remove(link);
            QVERIFY(QFile::link(path, link));
            path = link;
        } else if (damage == "missing") {
            QFile::remove(path);
        }

        QCOMPARE(ZDCreateCertificateManager()->VerifyFileSignature(path), result);
        // The installer start runs only what passed.
        if (damage != "missing")
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile::remove(path + ".ran");
        QCOMPARE(ZDStartInstaller(path), result == 0);
        if (result == 0)
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path + ".ran"), 30000);
        else
            QVERIFY(!QFile::exists(path + ".ran"));
        const QString line = logged.arg(path);
        bool found = false;
        for (const QString& text : LoggedTexts())
            found = found || text.startsWith(line + "\t");
        QVERIFY2(found, qPrintable(line));

        // openssl's verdict on the parts the package was made of, or on its damaged content.
        if (damage != "symlink" && damage != "missing" && damage != "no trailer" && damage != "long length") {
            QVERIFY(WriteAll(At("part-content.bin"), package.left(content.size())));
            QVERIFY(WriteAll(At("part-signature.der"), signature));
            const bool cliGood = !Run("openssl", {"cms", "-verify", "-binary", "-inform", "DER", "-in",
                                                  At("part-signature.der"), "-content", At("part-content.bin"),
                                                  "-CAfile", At("trusted.crt"), "-purpose", "any", "-out", "/dev/null"},
                                     true)
                                      .isNull();
            QCOMPARE(cliGood, signatureGood);
        }
    }

    // The report from a data folder of logs, other files and crash reports of several ages,
    // with secrets among the settings: the archive holds exactly the report's files,
    // byte-identical, the dump masks the secrets, the summary names the X screens, and the
    // owner reads the sentence. Without a desktop the archive stays in the data folder.
    void DiagnosticsReport()
    {
        const QString home = At("home");
        QVERIFY(QDir().mkpath(home + "/Desktop"));
        qputenv("HOME", home.toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", At("config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", At("data").toLocal8Bit());
        const QString data = ZDGetDataFolderPath();
        QVERIFY(QFileInfo(data).isDir());

        // An X server of known screens where Xvfb is installed.
        ZDTestQtDisplay server;
        QProcess& xvfb = server.xvfb;
        const bool started = server.StartServer(QStringLiteral("1234x567x24"));
        const QByteArray oldDisplay = qgetenv("DISPLAY");
        if (started)
            qputenv("DISPLAY", server.name.toLatin1());
        else
            qWarning("Xvfb is not installed: the summary's X screens are not checked");

        const QDateTime now = QDateTime::currentDateTime();
        const QString fourDays = "Exception_" + now.addDays(-4).toString("yyyyMMddhhmmss") + ".dmp";
        const QString fiveDays = "Exception_" + now.addDays(-5).addSecs(-60).toString("yyyyMMddhhmmss") + ".dmp";
        QByteArray log;
        for (int i = 0; i < 20000; ++i)
            log += "line " + QByteArray::number(i * 7919 % 10007) + "\n";
        const QMap<QString, QByteArray> files = {
            {"ZivraDesktop_0.log", log}, {"ZivraDesktopUI.log", "ui\n"}, {"ZivraDesktop_empty.log", ""},
            {"other.log", "no"}, {"My_ZivraDesktop.log", "no"}, {fourDays, QByteArray(5000, '\x01')},
            {fiveDays, "old"}, {"ExceptionWithoutUnderscore.dmp", "no"}, {"Exception_garbage.dmp", "no"}};
        for (auto f = files.begin(); f != files.end(); ++f)
            QVERIFY(WriteAll(data + f.key(), f.value()));

        // The file the client library writes its settings to, as the program names it.
        QVERIFY(PlatformRegistryUseFile("SOFTWARE/Zivra/Zivra Desktop/"));
        const QStringList secrets = {"pAssWord", "web proxy password", "Passphrase2", "PASSPHRASE",
                                     "Authentication Token", "External Access Token", "Protected Zone",
                                     "Web Proxy PAC Script", "Web Proxy Username", "Last Room PIN",
                                     "guestRoomKey"};
        for (int i = 0; i < secrets.size(); ++i)
            QVERIFY(SetText(secrets[i].toUtf8().constData(), QString("secret-%1").arg(i)));
        QVERIFY(SetText("User ID", "jo.user"));

        DiagnosticsHost host;
        auto* collector = new ZDLogCollector(&host);
        // The GUI thread waits for the run as an owner that closes does: the run must not wait
        // on it in turn.
        collector->Generate();
        QVERIFY(collector->wait(60000));
        QTRY_COMPARE_WITH_TIMEOUT(host.sentences.size(), 1, 60000);
        const QString archive = collector->ArchiveName();
        QVERIFY(archive.startsWith("Zivra_Desktop_Diag_"));
        QCOMPARE(host.sentences[0],
                 QString("Diagnostics report (%1) has been generated and placed on your desktop").arg(archive));
        const QString zip = home + "/Desktop/" + archive;
        QVERIFY(QFileInfo(zip).isFile());
        // The archive and the files written for it hold logs and settings: the user's alone.
        const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        for (const QString& path : {zip, data + "ZivraDesktop_Settings.log", data + "ZivraDesktop_DxDiag.log"})
            QCOMPARE(QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), owner);

        // What the archive must hold, by name and content.
        QStringList expected = {"ZivraDesktop_0.log", "ZivraDesktopUI.log", "ZivraDesktop_empty.log", fourDays,
                                "ZivraDesktop_Settings.log", "ZivraDesktop_DxDiag.log"};
        expected.sort();
        QStringList want;
        for (const QString& name : expected)
            want << name + " " + QCryptographicHash::hash(ReadAll(data + name), QCryptographicHash::Sha256).toHex();
        const QByteArray listed = Run("python3", {"-c",
            "import hashlib, sys, zipfile\n"
            "z = zipfile.ZipFile(sys.argv[1])\n"
            "assert z.testzip() is None\n"
            "for n in sorted(z.namelist()): print(n, hashlib.sha256(z.read(n)).hexdigest())\n", zip});
        if (listed.isNull())
            qWarning("python3 is missing: the archive's entries are not checked");
        else
            QCOMPARE(QString::fromUtf8(listed).trimmed().split('\n'), want);
        const QByteArray modes = Run("python3", {"-c",
            "import sys, zipfile\n"
            "print(sorted({oct(i.external_attr >> 16 & 0o777) for i in zipfile.ZipFile(sys.argv[1]).infolist()}))\n",
            zip});
        if (!modes.isNull())
            QCOMPARE(modes.trimmed(), QByteArray("['0o600']"));
        if (!Run("unzip", {"-v"}).isNull())
            QVERIFY(!Run("unzip", {"-t", zip}).isNull());

        const QString dump = QString::fromUtf8(ReadAll(data + "ZivraDesktop_Settings.log"));
        for (int i = 0; i < secrets.size(); ++i) {
            QVERIFY2(dump.contains("\t" + secrets[i] + "=xxxxx\n"), qPrintable(secrets[i]));
            QVERIFY(!dump.contains(QString("secret-%1").arg(i)));
        }
        QVERIFY(dump.contains("\tUser ID=jo.user\n"));
        QVERIFY(dump.startsWith(".....Zivradesktop settings .....\n"));
        QVERIFY(dump.endsWith(".....Zivradesktop settings complete .....\n"));
        const QString summary = QString::fromUtf8(ReadAll(data + "ZivraDesktop_DxDiag.log"));
        QVERIFY(summary.contains("Qt: " + QString::fromLatin1(qVersion())));
        if (started)
            QVERIFY2(summary.contains("X screen 0: 1234x567"), qPrintable(summary));
        // The private temporary folder is gone.
        QVERIFY(QDir(QDir::tempPath()).entryList({archive.chopped(4) + "*"}, QDir::Dirs).isEmpty());

        // No desktop: the archive is left in the data folder, the sentence says so.
        QVERIFY(QDir(home + "/Desktop").removeRecursively());
        collector->Generate();
        QTRY_COMPARE_WITH_TIMEOUT(host.sentences.size(), 2, 60000);
        QVERIFY(collector->wait(60000));
        QCOMPARE(host.sentences[1], QString("Diagnostics report could not be generated (Error Please pick zip "
                                            "file from Zivra log folder)"));
        QVERIFY(QFileInfo(data + collector->ArchiveName()).isFile());
        QCOMPARE(QFileInfo(data + collector->ArchiveName()).permissions() &
                     ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 owner);

        // No data folder (it cannot be made): nothing is written.
        QVERIFY(WriteAll(At("blocked"), "a file, not a folder"));
        qputenv("XDG_DATA_HOME", At("blocked").toLocal8Bit());
        QCOMPARE(collector->Start(), int(ZD_LOG_COLLECTOR_NO_LOG_FOLDER));
        collector->start();
        QTRY_COMPARE_WITH_TIMEOUT(host.sentences.size(), 3, 60000);
        QCOMPARE(host.sentences[2], QString("Diagnostics report could not be generated (Error Log folder not found)"));

        qputenv("XDG_DATA_HOME", dir_->path().toLocal8Bit());
        if (oldDisplay.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", oldDisplay);
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            xvfb.waitForFinished(10000);
        }
    }

    void ApplicationName_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("document - application") << "notes - Impress" << "Impress";
        QTest::newRow("several dashes") << "a-b - c -  Viewer " << "Viewer";
        QTest::newRow("no dash: the trimmed whole") << "  Plain Title  " << "Plain Title";
        QTest::newRow("ends in a dash") << "name -" << "";
    }
    void ApplicationName()
    {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(ZDWindowChangeWatcher::ApplicationName(title), name);
    }

    // The call window's listener hands each record to the window's OnWindowChanged, and nothing
    // once the window is gone (or to an object without one).
    void CallWindowListener()
    {
        auto* window = new CallWindowStandIn;
        ZDCallWindowChangeListener listener(window);
        auto record = QSharedPointer<ZDTopScreenWindow>::create();
        record->title = QStringLiteral("notes - Keynote");
        record->windowHandle = 7;
        record->isPreselected = true;
        listener.OnWindowChanged(record);
        QCOMPARE(window->seen.size(), 1);
        QCOMPARE(window->seen[0].title, record->title);
        QCOMPARE(window->seen[0].windowHandle, 7);
        QVERIFY(window->seen[0].isPreselected);
        delete window;
        listener.OnWindowChanged(record);
        QObject plain;
        ZDCallWindowChangeListener other(&plain);
        other.OnWindowChanged(record);
    }

    // Under Xvfb and openbox: the screens, exactly the shareable windows with their titles and
    // ids (as wmctrl lists them) and the icon set on one; the watcher reports each activated
    // window with its preselection, and nothing after Stop.
    void ShareListsAndWatcher()
    {
        for (const char* tool : {"Xvfb", "openbox", "xlogo", "xprop", "wmctrl", "xdotool"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QString("%1 is not installed").arg(tool)));
        ZDTestQtDisplay server;
        QProcess& xvfb = server.xvfb;
        QVERIFY(server.StartServer(QStringLiteral("1600x600x24")));
        const QByteArray display = server.name.toLatin1();
        const QByteArray oldDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", display);
        PlatformX11SetDisplayName(display.constData());
        QList<QProcess*> clients;
        // Also when a check fails: the clients, the server and the display go.
        const auto cleanup = qScopeGuard([&] {
            ZDWindowChangeWatcher::SetPreselectedCheck(nullptr);
            for (QProcess* p : clients) {
                p->terminate();
                if (!p->waitForFinished(10000))
                    p->kill();
                p->waitForFinished(10000);
                delete p;
            }
            PlatformX11CloseThreadConnection();
            PlatformX11SetDisplayName(nullptr);
            xvfb.terminate();
            xvfb.waitForFinished(10000);
            if (oldDisplay.isEmpty())
                qunsetenv("DISPLAY");
            else
                qputenv("DISPLAY", oldDisplay);
        });
        auto launch = [&clients](const QString& program, const QStringList& arguments) {
            auto* p = new QProcess;
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            p->start(program, arguments);
            clients << p;
            return p->waitForStarted(10000);
        };
        auto listed = []() {
            QMap<QString, uint32_t> byTitle;
            // "0x00400001  0 host title", the title as it stands.
            static const QRegularExpression form("^0x([0-9a-f]+) +-?[0-9]+ +[^ ]+ (.*)$");
            for (const QByteArray& line : Run("wmctrl", {"-l"}, true).split('\n')) {
                const QRegularExpressionMatch m = form.match(QString::fromUtf8(line));
                if (m.hasMatch())
                    byTitle[m.captured(2)] = m.captured(1).toUInt(nullptr, 16);
            }
            return byTitle;
        };
        // A starved two-core machine may take well over half a minute to bring openbox up, and
        // an openbox started beside a loaded server was seen to end silently before managing
        // it: one that ended is said and started again.
        QVERIFY(launch("openbox", {"--sm-disable"}));
        QProcess* openbox = clients.last();
        QDeadlineTimer managed(120000);
        int starts = 1;
        while (Run("wmctrl", {"-m"}, true).isNull()) {
            QVERIFY2(!managed.hasExpired(), "openbox did not come up");
            if (openbox->state() == QProcess::NotRunning && starts < 4) {
                qWarning("openbox ended before managing the screen (exit status %d, code %d): started again",
                         int(openbox->exitStatus()), openbox->exitCode());
                QVERIFY(launch("openbox", {"--sm-disable"}));
                openbox = clients.last();
                ++starts;
            }
            QTest::qWait(50);
        }
        QVERIFY(launch("sh", {"-c", ZD_TEST_WAKE_WINDOW_MANAGER}));
        QVERIFY(launch("xlogo", {"-title", "notes - Impress", "-geometry", "200x150+10+10"}));
        QVERIFY(launch("xlogo", {"-title", "  Plain Title  ", "-geometry", "200x150+300+10"}));
        QVERIFY(launch("xlogo", {"-title", "Desktop Like", "-geometry", "200x150+600+10"}));
        QVERIFY(launch("xlogo", {"-title", "Tiny", "-geometry", "5x5+900+10"}));
        QVERIFY(launch("xlogo", {"-title", "Iconic", "-iconic"}));
        // A starved machine may take long to map five clients: the bound is only a hang guard.
        QTRY_COMPARE_WITH_TIMEOUT(listed().size(), 5, 120000);
        const QMap<QString, uint32_t> ids = listed();
        const auto id = [&ids](const char* title) { return QString::number(ids.value(title)); };
        // A 2 × 2 icon beside a 7 × 7 one (xprop sets at most 64 items): both are under 16
        // pixels, so the larger is taken.
        QStringList icon = {"2", "2", "1", "2", "3", "4", "7", "7"};
        for (int i = 0; i < 49; ++i)
            icon << QString::number(0xff000000u | uint32_t(i * 65793));
        QVERIFY(!Run("xprop", {"-id", id("notes - Impress"), "-f", "_NET_WM_ICON", "32c", "-set", "_NET_WM_ICON",
                               icon.join(',')}).isNull());
        QVERIFY(!Run("xprop", {"-id", id("Desktop Like"), "-f", "_NET_WM_WINDOW_TYPE", "32a", "-set",
                               "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP"}).isNull());

        ZDScreenAppShareManager manager;
        manager.RefreshShareList();
        QCOMPARE(manager.Screens().size(), 1);
        QCOMPARE(manager.Screens()[0].name, QString("Display 1"));
        QCOMPARE(manager.Screens()[0].width, 1600);
        QMap<QString, uint32_t> got;
        for (const ZDShareApplicationEntry& e : manager.Applications())
            got[e.title] = e.window;
        const QMap<QString, uint32_t> want = {{"notes - Impress", ids.value("notes - Impress")},
                                              {"  Plain Title  ", ids.value("  Plain Title  ")}};
        QCOMPARE(got, want);
        for (const ZDShareApplicationEntry& e : manager.Applications()) {
            if (e.title != "notes - Impress")
                continue;
            QCOMPARE(e.icon.size(), QSize(7, 7));
            for (int i = 0; i < 49; ++i)
                QCOMPARE(e.icon.pixel(i % 7, i / 7), QRgb(0xff000000u | uint32_t(i * 65793)));
        }
        ZDShareApplicationEntry notes = {ids.value("notes - Impress"), "notes - Impress", QImage()};
        manager.LoadApplicationIcon(notes);
        QCOMPARE(notes.icon.size(), QSize(7, 7));
        QCOMPARE(notes.icon.pixel(6, 6), QRgb(0xff000000u | uint32_t(48 * 65793)));

        // Two monitors side by side (Xvfb keeps no monitors of --setmonitor: the list is given).
        PlatformX11Monitor two[2] = {};
        std::strcpy(two[0].name, "Z1");
        two[0].rect = {0, 0, 800, 600};
        std::strcpy(two[1].name, "Z2");
        two[1].rect = {800, 0, 1600, 600};
        PlatformX11SetMemoryMonitors(two, 2);
        manager.RefreshShareList();
        PlatformX11SetMemoryMonitors(nullptr, -1);
        QCOMPARE(manager.Screens().size(), 2);
        QCOMPARE(manager.Screens()[1].name, QString("Display 2"));
        QCOMPARE(QRect(manager.Screens()[1].x, manager.Screens()[1].y, manager.Screens()[1].width,
                       manager.Screens()[1].height),
                 QRect(800, 0, 800, 600));
        QCOMPARE(manager.Screens()[1].number, 2);

        // The watcher.
        ZDWindowChangeWatcher::SetPreselectedCheck([](const QString& name) {
            return QStringList({"Impress", "Presenter"}).contains(name);
        });
        RecordingListener listener;
        ZDWindowChangeWatcher watcher;
        QVERIFY(watcher.Start(&listener));
        // A window already active when the watcher starts brings no change: another one is
        // activated first, and on a starved display the pair is given again until seen.
        const auto impressSeen = [&] {
            return !listener.seen.isEmpty() && uint32_t(listener.seen.last().windowHandle) == ids.value("notes - Impress");
        };
        for (int round = 0; round < 5 && !impressSeen(); ++round)
        {
            QVERIFY(!Run("xdotool", {"windowactivate", "--sync", id("  Plain Title  ")}).isNull());
            QVERIFY(!Run("xdotool", {"windowactivate", "--sync", id("notes - Impress")}).isNull());
            if (QTest::qWaitFor(impressSeen, 10000))
                break;
        }
        QVERIFY(impressSeen());
        QCOMPARE(listener.seen.last().title, QString("notes - Impress"));
        QVERIFY(listener.seen.last().isPreselected);
        QVERIFY(!Run("xdotool", {"windowactivate", "--sync", id("  Plain Title  ")}).isNull());
        QTRY_VERIFY_WITH_TIMEOUT(uint32_t(listener.seen.last().windowHandle) == ids.value("  Plain Title  "), 30000);
        QVERIFY(!listener.seen.last().isPreselected);
        watcher.CheckNow();
        QCOMPARE(uint32_t(listener.seen.last().windowHandle), ids.value("  Plain Title  "));

        watcher.Stop();
        const int before = listener.seen.size();
        QVERIFY(!Run("xdotool", {"windowactivate", "--sync", id("notes - Impress")}).isNull());
        QCoreApplication::processEvents();
        watcher.CheckNow();
        QCOMPARE(listener.seen.size(), before);

    }

    // An executable starts directly; any other file through the desktop's opener.
    void RunProgram()
    {
        const QString program = At("setup.sh");
        QVERIFY(WriteAll(program, "#!/bin/sh\necho \"$#\" > \"$0.ran\"\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QDir().mkpath(At("bin")));
        QVERIFY(WriteAll(At("bin/xdg-open"), "#!/bin/sh\necho \"$1\" > \"$1.opened\"\n"));
        QVERIFY(QFile::setPermissions(At("bin/xdg-open"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", At("bin").toLocal8Bit() + ":" + path);
        const QString document = At("notes.txt");
        QVERIFY(WriteAll(document, "text"));
        ZDRunProgram(program);
        ZDRunProgram(document);
        qputenv("PATH", path);
        QTRY_COMPARE_WITH_TIMEOUT(ReadAll(program + ".ran"), QByteArray("0\n"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(ReadAll(document + ".opened"), document.toLocal8Bit() + "\n", 30000);
    }
};

QTEST_GUILESS_MAIN(ZDOsTest)
#include "ZDOsTest.moc"
