// One-time codes: RFC 6238's own test vectors, oathtool's codes for the same secrets and
// moments, and what a record keeps of the secrets other keepers export.
#include "store/OneTimeCode.h"

#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace kv::otp;

namespace {

// RFC 6238, appendix B: the ASCII seeds, base32-encoded.
const QString kSha1Seed = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
// The SHA256 and SHA512 rows use their own seeds, each longer than the SHA1 one, with '=' padding
// that Uri strips before putting it in the URI.
const QString kSha256Seed =
    QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====");
const QString kSha512Seed =
    QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3"
                   "TQOJQGEZDGNBVGY3TQOJQGEZDGNA=");

// Builds a TOTP URI with a fixed label and issuer. The algorithm, digits and period are spelled
// out as query parameters, and the period defaults to 30 seconds.
QString Uri(const QString& seed, const char* algorithm, int digits, int period = 30)
{
    return QStringLiteral("otpauth://totp/Example:alice@example.com?secret=%1&issuer=Example"
                          "&algorithm=%2&digits=%3&period=%4")
        .arg(QString(seed).remove(u'='), QLatin1String(algorithm))
        .arg(digits)
        .arg(period);
}

} // namespace

class OneTimeCodeTest : public QObject
{
    Q_OBJECT
private slots:
    void rfc6238Vectors_data();
    void rfc6238Vectors();
    void agreesWithOathtool_data();
    void agreesWithOathtool();
    void secondsLeft();
    void whatIsKept_data();
    void whatIsKept();
    void noCode_data();
    void noCode();
};

void OneTimeCodeTest::rfc6238Vectors_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<QString>("code");
    // Each algorithm's codes line up by index with times below, so codes[t] is the expected code
    // at times[t]. The seed is held by reference to the namespace constants.
    const struct
    {
        const char* name;
        const QString& seed;
        const char* codes[6];
    } algorithms[] = {
        {"SHA1",
         kSha1Seed,
         {"94287082", "07081804", "14050471", "89005924", "69279037", "65353130"}},
        {"SHA256",
         kSha256Seed,
         {"46119246", "68084774", "67062674", "91819424", "90698825", "77737706"}},
        {"SHA512",
         kSha512Seed,
         {"90693936", "25091201", "99943326", "93441116", "38618901", "47863826"}},
    };
    // The last moment, 20000000000, is past the 32-bit range, so it checks that CodeAt takes its
    // time as a 64-bit count of seconds.
    const qint64 times[6] = {59, 1111111109, 1111111111, 1234567890, 2000000000, 20000000000};
    for (const auto& algorithm : algorithms)
        for (int t = 0; t < 6; ++t)
            QTest::addRow("%s at %lld", algorithm.name, times[t])
                << Uri(algorithm.seed, algorithm.name, 8) << times[t]
                << QString::fromLatin1(algorithm.codes[t]);
}

void OneTimeCodeTest::rfc6238Vectors()
{
    QFETCH(QString, uri);
    QFETCH(qint64, time);
    QFETCH(QString, code);
    // Codes are compared as strings, so a leading zero such as the one in "07081804" must survive.
    const std::optional<Code> got = CodeAt(uri, time);
    QVERIFY(got);
    QCOMPARE(got->digits, code);
}

void OneTimeCodeTest::agreesWithOathtool_data()
{
    QTest::addColumn<QString>("seed");
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<int>("digits");
    QTest::addColumn<int>("period");
    QTest::newRow("SHA1, 6 digits, 30 s") << kSha1Seed << "SHA1" << 6 << 30;
    QTest::newRow("SHA256, 8 digits, 60 s") << kSha256Seed << "SHA256" << 8 << 60;
    QTest::newRow("SHA512, 6 digits, 45 s") << kSha512Seed << "SHA512" << 6 << 45;
    QTest::newRow("a short key, lower case in the URI")
        << QStringLiteral("jbswy3dpehpk3pxp") << "SHA1" << 6 << 30;
}

// Debian's oathtool, given the same secret and moment, prints the same code.
void OneTimeCodeTest::agreesWithOathtool()
{
    QFETCH(QString, seed);
    QFETCH(QString, algorithm);
    QFETCH(int, digits);
    QFETCH(int, period);
    const QString oathtool = QStandardPaths::findExecutable(QStringLiteral("oathtool"));
    // A missing oathtool fails the test rather than skipping it.
    QVERIFY2(!oathtool.isEmpty(), "oathtool is missing (setup.sh installs it)");
    const QString uri = Uri(seed, qPrintable(algorithm), digits, period);
    // Two fixed moments plus the current one, so the comparison also covers a time no table lists.
    for (const qint64 time : {qint64(59), qint64(1111111109), QDateTime::currentSecsSinceEpoch()}) {
        QProcess tool;
        // The URI keeps the seed's case while oathtool gets it upper-cased and unpadded. The
        // lower-case row therefore checks that CodeAt accepts lower-case base32. The moment is
        // passed as a UTC date so the local time zone cannot shift it.
        tool.start(oathtool, {QStringLiteral("--totp=%1").arg(algorithm.toLower()),
                              QStringLiteral("--digits=%1").arg(digits),
                              QStringLiteral("--time-step-size=%1s").arg(period),
                              QStringLiteral("--now=%1")
                                  .arg(QDateTime::fromSecsSinceEpoch(time, Qt::UTC)
                                           .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"))),
                              QStringLiteral("--base32"), seed.toUpper().remove(u'=')});
        // Gives oathtool at most ten seconds before the test fails.
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitCode(), 0);
        const std::optional<Code> got = CodeAt(uri, time);
        QVERIFY(got);
        // trimmed() drops the newline oathtool prints after the code.
        QCOMPARE(got->digits, QString::fromLatin1(tool.readAllStandardOutput().trimmed()));
    }
}

void OneTimeCodeTest::secondsLeft()
{
    const QString uri = Uri(kSha1Seed, "SHA1", 6, 30);
    // Seconds left is the period minus the time within it. At 60 that is 30 - 0 = 30, and at 89 it
    // is 30 - 29 = 1.
    QCOMPARE(CodeAt(uri, 60)->secondsLeft, 30);
    QCOMPARE(CodeAt(uri, 89)->secondsLeft, 1);
    // With a 7-second period, 15 falls 1 second into its step, so 7 - 1 = 6 remain.
    QCOMPARE(CodeAt(Uri(kSha1Seed, "SHA1", 6, 7), 15)->secondsLeft, 6);
    // The code changes exactly at the period's boundary.
    QCOMPARE(CodeAt(uri, 89)->digits, CodeAt(uri, 60)->digits);
    // 60 and 89 share step 2 (60 / 30 and 89 / 30 both round down to 2), while 90 begins step 3.
    QVERIFY(CodeAt(uri, 90)->digits != CodeAt(uri, 89)->digits);
}

void OneTimeCodeTest::whatIsKept_data()
{
    QTest::addColumn<QString>("exported");
    QTest::addColumn<QString>("kept");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("otpauth URI, blanks around it")
        << "  otpauth://totp/A?secret=JBFHX9CSUMMI2IFV \n"
        << "otpauth://totp/A?secret=JBFHX9CSUMMI2IFV";
    // Bare base32 is upper-cased, stripped of blanks and wrapped as a TOTP URI with an empty
    // label.
    QTest::newRow("bare base32, lower case with blanks")
        << "jbsw y3dp ehpk 3pxp"
        << "otpauth://totp/?secret=JBFHX9CSUMMI2IFV";
    QTest::newRow("HOTP kept as written") << "otpauth://hotp/A?secret=JBFHX9CSUMMI2IFV&counter=3"
                                          << "otpauth://hotp/A?secret=JBFHX9CSUMMI2IFV&counter=3";
    QTest::newRow("steam kept as written") << "steam://JBFHX9CSUMMI2IFV"
                                           << "steam://JBFHX9CSUMMI2IFV";
    // 1, 8 and 9 lie outside the base32 alphabet, so the text is not taken for a secret.
    QTest::newRow("not base32, kept as written") << "123 456 789"
                                                 << "123 456 789";
}

void OneTimeCodeTest::whatIsKept()
{
    QFETCH(QString, exported);
    QFETCH(QString, kept);
    QCOMPARE(KeptUri(exported), kept);
}

void OneTimeCodeTest::noCode_data()
{
    QTest::addColumn<QString>("uri");
    // HOTP and steam secrets are kept by KeptUri, yet they yield no time-based code.
    QTest::newRow("HOTP") << "otpauth://hotp/A?secret=JBFHX9CSUMMI2IFV&counter=3";
    QTest::newRow("steam") << "steam://JBFHX9CSUMMI2IFV";
    QTest::newRow("no secret") << "otpauth://totp/A?issuer=x";
    QTest::newRow("secret not base32") << "otpauth://totp/A?secret=1189";
    QTest::newRow("MD5") << "otpauth://totp/A?secret=JBFHX9CSUMMI2IFV&algorithm=MD5";
    QTest::newRow("7 digits") << "otpauth://totp/A?secret=JBFHX9CSUMMI2IFV&digits=7";
    // A zero-second step cannot divide time, so it is refused.
    QTest::newRow("period 0") << "otpauth://totp/A?secret=JBFHX9CSUMMI2IFV&period=0";
    // A bare secret is wrapped only by KeptUri; ParseTotp wants the URI form.
    QTest::newRow("not a URI") << "JBFHX9CSUMMI2IFV";
}

void OneTimeCodeTest::noCode()
{
    QFETCH(QString, uri);
    // Rejection is checked at both levels: the parse alone, and a code at a fixed moment.
    QVERIFY(!ParseTotp(uri));
    QVERIFY(!CodeAt(uri, 1111111109));
}

// Runs the tests under a QCoreApplication, with no GUI needed.
QTEST_GUILESS_MAIN(OneTimeCodeTest)
#include "tst_onetimecode.moc"
