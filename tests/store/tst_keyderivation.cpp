// The store key's derivation against published PBKDF2 vectors and against libcrypto's own
// PBKDF2, for both digests the engine may use; each case both ways (on the processor's SHA
// instructions where it has them, and on libcrypto's hash routines only).
#include "store/KeyDerivation.h"

#include <QtTest>

#include <openssl/evp.h>

using namespace kv::engine;

class KeyDerivationTest : public QObject
{
    Q_OBJECT
private slots:
    void publishedVectors_data();
    void publishedVectors();
    void sameAsLibcrypto_data();
    void sameAsLibcrypto();
    void nothingToDerive();
};

void KeyDerivationTest::publishedVectors_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QByteArray>("expected");
    // PBKDF2-HMAC-SHA1 vectors of RFC 6070.
    QTest::newRow("one round") << QByteArray("password") << QByteArray("salt") << 1
                               << QByteArray("0c60c80f961f0e71f3a9b524af6012062fe037a6");
    QTest::newRow("two rounds") << QByteArray("password") << QByteArray("salt") << 2
                                << QByteArray("ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
    QTest::newRow("4096 rounds") << QByteArray("password") << QByteArray("salt") << 4096
                                 << QByteArray("4b007901b765489abead49d926f721d065a429c1");
    QTest::newRow("two blocks") << QByteArray("passwordPASSWORDpassword")
                                << QByteArray("saltSALTsaltSALTsaltSALTsaltSALTsalt") << 4096
                                << QByteArray("3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
    QTest::newRow("NUL inside") << QByteArray("pass\0word", 9) << QByteArray("sa\0lt", 5) << 4096
                                << QByteArray("56fa6aa75548099dcc37d7f03425e0c3");
}

void KeyDerivationTest::publishedVectors()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(QByteArray, expected);
    const int length = int(expected.size() / 2);
    QCOMPARE(Pbkdf2Hmac(KdfDigest::Sha1, password, salt, iterations, length).toHex(), expected);
    QCOMPARE(Pbkdf2HmacPortable(KdfDigest::Sha1, password, salt, iterations, length).toHex(),
             expected);
}

void KeyDerivationTest::sameAsLibcrypto_data()
{
    QTest::addColumn<int>("digest");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<int>("length");
    const QByteArray salt16 = QByteArray::fromHex("00ff10e2aa5501020304050607080900");
    const QByteArray utf8 = QStringLiteral("口令-ключ-🔑").toUtf8();
    for (const int digest : {int(KdfDigest::Sha1), int(KdfDigest::Sha512)}) {
        const char* name = digest == int(KdfDigest::Sha1) ? "sha1" : "sha512";
        const auto row = [name](const char* what) -> QTestData& {
            return QTest::addRow("%s %s", name, what);
        };
        // The store's own case: a 32-byte key over a 16-byte salt.
        row("store key") << digest << QByteArray("rvk40817qz") << salt16 << 64000 << 32;
        row("empty password") << digest << QByteArray() << salt16 << 3 << 32;
        row("UTF-8 password") << digest << utf8 << salt16 << 10 << 32;
        // Keys longer than the hash's block are hashed first.
        row("password of one block") << digest << QByteArray(64, 'k') << salt16 << 5 << 32;
        row("password over a block") << digest << QByteArray(129, 'k') << salt16 << 5 << 32;
        row("empty salt") << digest << QByteArray("pw") << QByteArray() << 2 << 32;
        row("one byte") << digest << QByteArray("pw") << salt16 << 2 << 1;
        row("one whole block") << digest << QByteArray("pw") << salt16 << 9 << 20;
        row("three blocks") << digest << QByteArray("pw") << salt16 << 9 << 41;
        row("several blocks out") << digest << QByteArray("pw") << salt16 << 7 << 150;
    }
}

void KeyDerivationTest::sameAsLibcrypto()
{
    QFETCH(int, digest);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(int, length);
    QByteArray expected(length, '\0');
    QVERIFY(PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                              reinterpret_cast<const unsigned char*>(salt.constData()),
                              int(salt.size()), iterations,
                              digest == int(KdfDigest::Sha1) ? EVP_sha1() : EVP_sha512(), length,
                              reinterpret_cast<unsigned char*>(expected.data())) == 1);
    QCOMPARE(Pbkdf2Hmac(KdfDigest(digest), password, salt, iterations, length).toHex(),
             expected.toHex());
    QCOMPARE(Pbkdf2HmacPortable(KdfDigest(digest), password, salt, iterations, length).toHex(),
             expected.toHex());
}

void KeyDerivationTest::nothingToDerive()
{
    if (!ShaInstructionsAvailable())
        qInfo("no SHA instructions here: both ways are the same code");
    QVERIFY(Pbkdf2Hmac(KdfDigest::Sha1, "pw", "salt", 0, 32).isEmpty());
    QVERIFY(Pbkdf2Hmac(KdfDigest::Sha1, "pw", "salt", 1, 0).isEmpty());
    QVERIFY(Pbkdf2Hmac(KdfDigest::Sha512, "pw", "salt", -5, 32).isEmpty());
}

QTEST_APPLESS_MAIN(KeyDerivationTest)
#include "tst_keyderivation.moc"
