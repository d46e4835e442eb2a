// Generated passwords: drawn from libsodium's generator (a counting stand-in installed
// through libsodium's own hook proves it), of the right length and kinds, never a
// look-alike, and every allowed character reachable.

#include "store/PasswordGenerator.h"

#include <QSet>
#include <QTest>

#include <sodium.h>

using namespace kv;

namespace {

int randomCalls = 0;
bool stuck = false;

// libsodium's system generator, counted; or a stuck one that always says the same. Its
// uniform is left to libsodium, which draws through random() and rejects the values
// that would bias the result.
const char* CountingName()
{
    return "counting";
}
uint32_t CountingRandom()
{
    ++randomCalls;
    return stuck ? 0xffffffffu : randombytes_sysrandom_implementation.random();
}
void CountingStir()
{
    randombytes_sysrandom_implementation.stir();
}
void CountingBuffer(void* const buffer, const size_t size)
{
    randombytes_sysrandom_implementation.buf(buffer, size);
}
int CountingClose()
{
    return randombytes_sysrandom_implementation.close();
}
randombytes_implementation counting = {CountingName, CountingRandom, CountingStir,
                                       nullptr,      CountingBuffer, CountingClose};

int Kinds(const QString& password)
{
    const char* kinds[] = {kPasswordLower, kPasswordUpper, kPasswordDigits, kPasswordSymbols};
    int found = 0;
    for (const char* kind : kinds) {
        for (QChar c : password) {
            if (QByteArray(kind).contains(char(c.unicode()))) {
                ++found;
                break;
            }
        }
    }
    return found;
}

} // namespace

class TestPasswordGenerator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Before libsodium starts, as its documentation asks.
        QCOMPARE(randombytes_set_implementation(&counting), 0);
    }

    // Every character comes from libsodium's randombytes_uniform: at least one draw a
    // position and one a swap, and a stuck generator gives a stuck password.
    void drawsFromLibsodium()
    {
        randomCalls = 0;
        const QString password = GeneratePassword();
        QCOMPARE(password.size(), 20);
        QVERIFY2(randomCalls >= 20 + 19, qPrintable(QString::number(randomCalls)));
        QCOMPARE(QString::fromLatin1(randombytes_implementation_name()),
                 QStringLiteral("counting"));

        stuck = true;
        const QString first = GeneratePassword();
        const QString second = GeneratePassword();
        stuck = false;
        QCOMPARE(first, second);
        QVERIFY(QSet<QChar>(first.begin(), first.end()).size() <=
                5); // one of each kind, one from all
        QVERIFY(GeneratePassword() != GeneratePassword());
    }

    void lengthKindsAndCharacters_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("length");
        QTest::newRow("default") << kGeneratedPasswordLength << 20;
        QTest::newRow("one of each kind only") << 4 << 4;
        QTest::newRow("too short for the four kinds") << 1 << 4;
        QTest::newRow("long") << 64 << 64;
    }

    void lengthKindsAndCharacters()
    {
        QFETCH(int, asked);
        QFETCH(int, length);
        const QByteArray allowed =
            QByteArray(kPasswordLower) + kPasswordUpper + kPasswordDigits + kPasswordSymbols;
        QSet<QString> seen;
        QSet<QChar> characters;
        for (int i = 0; i < 2000; ++i) {
            const QString password = GeneratePassword(asked);
            QCOMPARE(password.size(), length);
            QCOMPARE(Kinds(password), 4);
            for (QChar c : password) {
                QVERIFY2(allowed.contains(char(c.unicode())), qPrintable(password));
                characters.insert(c);
            }
            seen.insert(password);
        }
        // No look-alike is ever used, every allowed character can come, and passwords do
        // not repeat.
        for (char lookAlike : QByteArray("0O1lI|'\"\\`"))
            QVERIFY(!allowed.contains(lookAlike));
        QCOMPARE(characters.size(), allowed.size());
        QVERIFY(seen.size() >= 1990);
    }
};

QTEST_GUILESS_MAIN(TestPasswordGenerator)
#include "tst_passwordgenerator.moc"
