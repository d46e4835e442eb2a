// The health check of a user's records: shared passwords by exact text, weak passwords by
// zxcvbn's entropy in the keepers' bands, empty remarks, and an outline that never shows
// a password.

#include "store/PasswordHealth.h"

#include <QTest>

using namespace kv;

namespace {

// Builds a Record from four UTF-8 literals in the order id, user name, password, remark, so the
// Chinese texts survive the conversion.
Record R(const char* id, const char* user, const char* password, const char* remark)
{
    return {QString::fromUtf8(id), QString::fromUtf8(user), QString::fromUtf8(password),
            QString::fromUtf8(remark)};
}

// Reduces records to their ids in the order given, so one comparison checks both which records are
// in a group and their order.
QStringList Ids(const QList<Record>& records)
{
    QStringList ids;
    for (const Record& record : records)
        ids << record.id;
    return ids;
}

} // namespace

class TestPasswordHealth : public QObject
{
    Q_OBJECT

private slots:
    // The rows sit on either side of each bound: 39.99 bits is 很弱 but 40.0 is 弱, and 74.99 is 弱
    // but 75.0 has no band at all, so each lower bound belongs to the band above it.
    void bands_data()
    {
        QTest::addColumn<double>("bits");
        QTest::addColumn<QString>("band");
        QTest::newRow("none") << 0.0 << "很弱";
        QTest::newRow("just under 40") << 39.99 << "很弱";
        QTest::newRow("40") << 40.0 << "弱";
        QTest::newRow("just under 75") << 74.99 << "弱";
        QTest::newRow("75") << 75.0 << "";
    }
    void bands()
    {
        QFETCH(double, bits);
        QFETCH(QString, band);
        QCOMPARE(StrengthBand(bits), band);
    }

    // zxcvbn's judgement, not the length: a long dictionary phrase is still weak.
    void judgedByZxcvbn_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("band");
        QTest::newRow("digits") << "123456"
                                << "很弱";
        QTest::newRow("a word") << "password"
                                << "很弱";
        QTest::newRow("keyboard row") << "qwerty123!"
                                      << "很弱";
        QTest::newRow("common words") << "correcthorsebatterystaple"
                                      << "弱";
        QTest::newRow("short random") << "Xk9#mQ2v"
                                      << "弱";
        QTest::newRow("generated") << "Vx7#pQ2!mZ9$wR4&kT8@"
                                   << "";
        // A long phrase of Chinese characters is expected to reach 75 bits or more, even though it
        // uses only one script.
        QTest::newRow("Chinese") << "我的口令是一二三四五六七八九十"
                                 << "";
    }
    void judgedByZxcvbn()
    {
        QFETCH(QString, password);
        QFETCH(QString, band);
        QCOMPARE(StrengthBand(PasswordEntropyBits(password)), band);
    }

    // Records 1, 3 and 7 hold the same password. Record 5 differs from them only in its first
    // letter's case.
    void groups()
    {
        const QList<Record> records = {
            R("1", "mail", "Vx7#pQ2!mZ9$wR4&kT8@", "工作"),       R("2", "bank", "123456", ""),
            R("3", "game", "Vx7#pQ2!mZ9$wR4&kT8@", "周末"),       R("4", "shop", "Xk9#mQ2v", ""),
            R("5", "wiki", "vx7#pQ2!mZ9$wR4&kT8@", "只差大小写"), R("6", "forum", "123456", "论坛"),
            R("7", "blog", "Vx7#pQ2!mZ9$wR4&kT8@", "博客"),
        };
        const HealthReport report = CheckHealth(records);
        // Exact text: a password differing in letter case is not shared.
        QCOMPARE(report.shared.size(), 2);
        QCOMPARE(Ids(report.shared[0]), (QStringList{"1", "3", "7"}));
        QCOMPARE(Ids(report.shared[1]), (QStringList{"2", "6"}));
        QStringList weak;
        for (const HealthReport::Weak& entry : report.weak)
            weak << entry.record.id + u':' + entry.band;
        // Record 4 comes before record 6 in the input but is listed last. The expected list
        // therefore orders entries by band, 很弱 before 弱, and by input order within a band.
        QCOMPARE(weak, (QStringList{"2:很弱", "6:很弱", "4:弱"}));
        // Only records 2 and 4 have an empty remark.
        QCOMPARE(Ids(report.emptyRemarks), (QStringList{"2", "4"}));

        // The outline names records by user name and remark only.
        const QList<HealthLine> lines = HealthOutline(report);
        QStringList texts;
        for (const HealthLine& line : lines) {
            // Each depth level is indented by two spaces: headings at 0, groups and bands at 1,
            // records at 2.
            texts << QString(line.depth * 2, u' ') + line.text;
            for (const Record& record : records)
                QVERIFY2(!line.text.contains(record.password), qPrintable(line.text));
            // Heading and group lines must carry a default Record. Only record lines carry a real
            // one.
            QCOMPARE(line.isRecord, line.record != Record{});
        }
        // A record is shown as its user name followed by its remark in full-width brackets. When
        // the remark is empty, as for bank and shop, only the user name is shown.
        QCOMPARE(texts, (QStringList{"共用的口令（2 组）", "  第 1 组：3 个记录口令相同",
                                     "    mail（工作）", "    game（周末）", "    blog（博客）",
                                     "  第 2 组：2 个记录口令相同", "    bank", "    forum（论坛）",
                                     "弱口令（3 个）", "  很弱：bank", "  很弱：forum（论坛）",
                                     "  弱：shop", "备注为空（2 个）", "  bank", "  shop"}));
    }

    void nothingToReport()
    {
        const HealthReport report = CheckHealth({});
        QVERIFY(report.shared.isEmpty() && report.weak.isEmpty() && report.emptyRemarks.isEmpty());
        // With no records, the three headings still appear, each with a count of 0, and nothing
        // appears under them.
        QCOMPARE(HealthOutline(report).size(), 3); // the three headings, each with 0
    }
};

QTEST_GUILESS_MAIN(TestPasswordHealth)
#include "tst_passwordhealth.moc"
