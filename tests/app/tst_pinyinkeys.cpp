// The pinyin keys of texts through ICU's Han-Latin transliteration, and which find texts
// may match them.

#include "app/PinyinKeys.h"

#include <QTest>

using namespace kv;

class TestPinyinKeys : public QObject
{
    Q_OBJECT

private slots:
    void keys_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("full");
        QTest::addColumn<QString>("initials");
        QTest::newRow("Han only") << "支付宝"
                                  << "zhifubao"
                                  << "zfb";
        QTest::newRow("Latin beside Han, lower case") << "QQ邮箱"
                                                      << "qqyouxiang"
                                                      << "qqyx";
        QTest::newRow("other letters give themselves") << "Ärger 工作2"
                                                       << "ärger gongzuo2"
                                                       << "ärger gz2";
        QTest::newRow("tone marks dropped") << "绿"
                                            << "lu"
                                            << "l";
        QTest::newRow("no Han: no keys") << "mail Ärger"
                                         << ""
                                         << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void keys()
    {
        QFETCH(QString, text);
        QFETCH(QString, full);
        QFETCH(QString, initials);
        const PinyinKeys keys = PinyinKeysOf(text);
        QCOMPARE(keys.full, full);
        QCOMPARE(keys.initials, initials);
        // Asked again, from the characters' readings kept the first time.
        QCOMPARE(PinyinKeysOf(text).full, full);
    }

    // A Han character outside the basic plane is one character: its reading, or the
    // whole character where ICU has none, never half of it.
    void characterBeyondTheBasicPlane()
    {
        const QString han = QString::fromUcs4(U"\U00020000");
        QVERIFY(HasHan(han));
        const PinyinKeys keys = PinyinKeysOf(QStringLiteral("a") + han + u'b');
        QVERIFY(keys.full.startsWith(u'a') && keys.full.endsWith(u'b'));
        const QString middle = keys.initials.mid(1, keys.initials.size() - 2);
        QVERIFY2(middle == han || (middle.size() == 1 && middle.front().isLower()),
                 qPrintable(keys.full + u'/' + keys.initials));
    }

    void needles_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("pinyin");
        QTest::newRow("letters") << "zfb" << true;
        QTest::newRow("upper case") << "ZFB" << true;
        QTest::newRow("letters and digits") << "qq2" << true;
        QTest::newRow("digits only") << "42" << false;
        QTest::newRow("Chinese") << "支付" << false;
        QTest::newRow("Latin beside Chinese") << "qq邮" << false;
        QTest::newRow("letter outside ASCII") << "ä" << false;
        QTest::newRow("empty") << "" << false;
    }
    void needles()
    {
        QFETCH(QString, needle);
        QFETCH(bool, pinyin);
        QCOMPARE(IsPinyinNeedle(needle), pinyin);
    }
};

QTEST_GUILESS_MAIN(TestPinyinKeys)
#include "tst_pinyinkeys.moc"
