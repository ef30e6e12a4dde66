// The desktop's operating-system helpers: the ping.
//
// The ping cases that send run in a user and network namespace of their own (unshare -rn): the
// test program runs itself there with ZD_OS_TEST_NAMESPACE set, brings loopback up and opens or
// closes the namespace's ping group to choose the datagram or the raw socket. Where namespaces
// cannot be made, those cases are skipped.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <cstring>

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "source/os/ZDPing.h"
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

}  // namespace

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

private slots:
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
};

QTEST_GUILESS_MAIN(ZDOsTest)
#include "ZDOsTest.moc"
