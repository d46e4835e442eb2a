// Pinyin find through every reading of each Han character (the table made at build time
// from the Unicode Han database), and which find texts may use it.

#include "app/PinyinKeys.h"

#include <QTest>

using namespace kv;

class TestPinyinKeys : public QObject
{
    Q_OBJECT

private slots:
    // Real names and the ways people type them: each character by any of its readings, in
    // full or by initials, never one word mixing the two.
    void matches_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("matches");
        const auto row = [](const char* name, const char* text, const char* needle, bool m) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromLatin1(needle) << m;
        };
        row("银行 in full by hang", "中国银行", "yinhang", true);
        row("银行 by initials", "中国银行", "yh", true);
        row("工商银行 by initials", "工商银行", "gsyh", true);
        row("招商银行 by initials", "招商银行", "zsyh", true);
        row("行 still read xing", "工商银行", "gsyx", true);
        row("重庆 read chong", "重庆农商行", "chongqing", true);
        row("重 still read zhong", "重要", "zhongyao", true);
        row("长城 read chang", "长城宽带", "changcheng", true);
        row("长 still read zhang", "班长", "banzhang", true);
        row("绿 typed lv", "绿色", "lvse", true);
        row("绿 typed lu", "绿色", "luse", true);
        row("inside a syllable at both ends", "中国银行", "inhan", true);
        row("the whole needle inside one syllable", "张三", "han", true);
        row("Latin beside Han, lower case", "QQ邮箱", "qqyouxiang", true);
        row("Latin beside Han by initials", "QQ邮箱", "qqyx", true);
        row("digits and blanks as written", "Ärger 工作2", "r gongzuo2", true);
        row("beyond the last character", "中国银行", "yinhangx", false);
        row("ending inside the last syllable", "中国银行", "yinh", true);
        row("initials and full mixed", "中国银行", "yhang", false);
        row("a reading the character has not", "银行", "yinxang", false);
        row("letters that are not there", "支付宝", "zfx", false);
    }
    void matches()
    {
        QFETCH(QString, text);
        QFETCH(QString, needle);
        QFETCH(bool, matches);
        QCOMPARE(PinyinText::Of(text).Matches(needle.toStdString()), matches);
    }

    // Two texts of one row are matched apart: never by a run across both.
    void textsOfARowApart()
    {
        PinyinText row = PinyinText::Of(QStringLiteral("中国银"));
        row.Append(PinyinText::Of(QStringLiteral("行长")));
        QVERIFY(!row.Matches("yinhang"));
        QVERIFY(!row.Matches("yh"));
        QVERIFY(row.Matches("hangzhang"));
        QVERIFY(row.Matches("zgy"));
    }

    // No Han character: nothing for pinyin to add; a character outside the basic plane is
    // one character, matched by its reading.
    void textsWithoutHanAndBeyondTheBasicPlane()
    {
        QVERIFY(PinyinText::Of(QStringLiteral("mail Ärger")).IsEmpty());
        QVERIFY(PinyinText::Of(QString()).IsEmpty());
        const QString han = QString::fromUcs4(U"\U00020000"); // 𠀀, read he
        QVERIFY(HasHan(han));
        QVERIFY(PinyinText::Of(QStringLiteral("a") + han + u'b').Matches("aheb"));
        QVERIFY(PinyinText::Of(QStringLiteral("a") + han + u'b').Matches("ahb"));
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
