// The software update's signer check of a 100 MB package (VerifyFileSignature: the file read
// once, the detached CMS signature verified against the trust list, the signer's name and usage),
// beside the openssl command's "cms -verify" of the same content and signature as separate files
// in the same run (counter: MB/s of package).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include "source/os/ZDCertificateManager.h"

namespace {

// 104,857,600 bytes, which the rate counters report as about 104.9 MB per iteration.
constexpr qint64 kContentSize = 100 << 20;

// main sets this before MakePackage, and At() builds every path of the bench from it.
QString g_folder;

QString At(const QString& name)
{
    return g_folder + QLatin1Char('/') + name;
}

// True only for a process that started, ended by itself within ten minutes and returned 0. A
// missing openssl command makes waitForFinished return false, so it shows up here as an ordinary
// failure.
bool Run(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("openssl"), arguments);
    return tool.waitForFinished(600000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Writes name.key and name.crt. With an empty issuer the certificate signs itself; otherwise the
// issuer's .crt and .key must already be in the folder. -nodes leaves the key unencrypted, so that
// no later command stops to ask for a passphrase.
bool Certificate(const QString& name, const QString& subject, const QString& issuer, const QStringList& extensions)
{
    QStringList arguments = {"req", "-config", At("req.cnf"), "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:P-256", "-nodes", "-keyout", At(name + ".key"), "-out",
                             At(name + ".crt"), "-subj", subject, "-days", "3"};
    if (!issuer.isEmpty())
        arguments << "-CA" << At(issuer + ".crt") << "-CAkey" << At(issuer + ".key");
    for (const QString& extension : extensions)
        arguments << "-addext" << extension;
    return Run(arguments);
}

// content.bin (deterministic bytes), signature.der, and package.run as the program reads it.
bool MakePackage()
{
    QFile config(At("req.cnf"));
    if (!config.open(QIODevice::WriteOnly) ||
        config.write("[req]\ndistinguished_name=dn\nx509_extensions=ext\nprompt=no\n[dn]\n[ext]\n") < 0)
        return false;
    // Closing flushes the text to disk before the openssl process reads it.
    config.close();
    // The order matters, because the signer's certificate is signed with the CA's key. Its common
    // name comes from the program's own constant, so the two stay in step.
    if (!Certificate("ca", "/CN=Bench CA", QString(), {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign"}) ||
        !Certificate("signer", "/O=Zivra/CN=" + QString::fromLatin1(kZDMakerSigningName), "ca",
                     {"extendedKeyUsage=codeSigning"}))
        return false;
    QByteArray content(kContentSize, Qt::Uninitialized);
    uint32_t x = 12345;
    for (qint64 i = 0; i < content.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        // Takes the top byte, as the low bits of such a generator repeat after short periods. From
        // 12345 the first x is 87628868, which gives the byte 5.
        content[i] = char(x >> 24);
    }
    QFile out(At("content.bin"));
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
        return false;
    out.close();
    // Without -nodetach the signature does not contain the content, so signature.der stays small.
    // -binary keeps openssl from translating line endings, which would change the bytes being
    // signed.
    if (!Run({"cms", "-sign", "-binary", "-outform", "DER", "-in", At("content.bin"), "-signer", At("signer.crt"),
              "-inkey", At("signer.key"), "-out", At("signature.der")}))
        return false;
    QFile signatureFile(At("signature.der"));
    if (!signatureFile.open(QIODevice::ReadOnly))
        return false;
    const QByteArray signature = signatureFile.readAll();
    QByteArray trailer(4, '\0');
    // Stores the length with the highest byte first: a signature of 1000 bytes would give 00 00 03
    // E8.
    for (int i = 0; i < 4; ++i)
        trailer[i] = char(quint32(signature.size()) >> (24 - 8 * i));
    QFile package(At("package.run"));
    // The layout is content, signature, four length bytes, then the eight-byte mark. The last 12
    // bytes are thus enough to find where the signature starts.
    return package.open(QIODevice::WriteOnly) && package.write(content + signature + trailer + "ZDSIGN01") > 0;
}

void BM_SignerCheck(benchmark::State& state)
{
    // One manager serves all iterations, so its construction is not timed.
    ZDWinCertificateManager manager;
    for (auto _ : state)
        if (manager.VerifyFileSignature(At("package.run")) != 0) {
            state.SkipWithError("the package did not pass");
            return;
        }
    state.counters["MBps"] = benchmark::Counter(double(kContentSize) / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_OpensslCmsVerify(benchmark::State& state)
{
    // -content supplies the detached data. -purpose any is needed because the default check wants
    // an e-mail signing certificate, while this one is only for code signing. -out /dev/null keeps
    // the 100 MB of verified content off standard output, which QProcess would collect in memory.
    for (auto _ : state)
        if (!Run({"cms", "-verify", "-binary", "-inform", "DER", "-in", At("signature.der"), "-content",
                  At("content.bin"), "-CAfile", At("ca.crt"), "-purpose", "any", "-out", "/dev/null"})) {
            state.SkipWithError("openssl cms -verify failed");
            return;
        }
    state.counters["MBps"] = benchmark::Counter(double(kContentSize) / 1e6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

}  // namespace

// Real time also covers the work of the openssl child process, which this process's CPU time would
// leave out.
BENCHMARK(BM_SignerCheck)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpensslCmsVerify)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    g_folder = folder.path();
    if (!MakePackage()) {
        fprintf(stderr, "could not make the signed package (is the openssl command installed?)\n");
        return 1;
    }
    // The program's trust list: the system's CAs and the bench's CA.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = configuration.caCertificates();
    // ca.crt exists only once MakePackage has succeeded, so this cannot move up. The configuration
    // is a copy: the added CA takes effect through setDefaultConfiguration, which has to come
    // before the benchmarks.
    cas += QSslCertificate::fromPath(At("ca.crt"));
    configuration.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(configuration);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
