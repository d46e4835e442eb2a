// The store key's derivation (libcrypto's PBKDF2) against published vectors, for both
// digests the engine may use.
#include "store/engine/KeyDerivation.h"

#include <QTest>

using namespace kv::engine;

// Each slot runs on its own: publishedVectors once per row that publishedVectors_data adds, and
// nothingToDerive once.
class KeyDerivationTest : public QObject
{
    Q_OBJECT
private slots:
    void publishedVectors_data();
    void publishedVectors();
    void nothingToDerive();
};

void KeyDerivationTest::publishedVectors_data()
{
    // The columns are fetched by these names in publishedVectors; the digest travels as an int and
    // is cast back to KdfDigest there.
    QTest::addColumn<int>("digest");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<int>("iterations");
    QTest::addColumn<QByteArray>("expected");
    const int sha1 = int(KdfDigest::Sha1);
    // PBKDF2-HMAC-SHA1 vectors of RFC 6070.
    QTest::newRow("one round") << sha1 << QByteArray("password") << QByteArray("salt") << 1
                               << QByteArray("0c60c80f961f0e71f3a9b524af6012062fe037a6");
    // Only the round count differs from the row above, so a mismatch here and not there points at
    // the iteration loop.
    QTest::newRow("two rounds") << sha1 << QByteArray("password") << QByteArray("salt") << 2
                                << QByteArray("ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
    QTest::newRow("4096 rounds") << sha1 << QByteArray("password") << QByteArray("salt") << 4096
                                 << QByteArray("4b007901b765489abead49d926f721d065a429c1");
    // The expected hex is 50 characters, so 25 bytes are asked for; that is more than one 20-byte
    // SHA-1 output, so a second block of the derivation is needed.
    QTest::newRow("two blocks") << sha1 << QByteArray("passwordPASSWORDpassword")
                                << QByteArray("saltSALTsaltSALTsaltSALTsaltSALTsalt") << 4096
                                << QByteArray("3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
    // The explicit sizes keep the embedded NUL bytes; the char* constructor alone would stop at
    // the first NUL and give "pass" and "sa".
    QTest::newRow("NUL inside") << sha1 << QByteArray("pass\0word", 9) << QByteArray("sa\0lt", 5)
                                << 4096 << QByteArray("56fa6aa75548099dcc37d7f03425e0c3");
    // The engine's newer digest.
    QTest::newRow("sha512 one round")
        << int(KdfDigest::Sha512) << QByteArray("password") << QByteArray("salt") << 1
        << QByteArray("867f70cf1ade02cff3752599a3a53dc4af34c7a669815ae5d513554e1c8cf252"
                      "c02d470a285a0501bad999bfe943c08f050235d7d68b1da55e63f73b60a57fce");
}

void KeyDerivationTest::publishedVectors()
{
    QFETCH(int, digest);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(int, iterations);
    QFETCH(QByteArray, expected);
    // Two hex characters per byte: 40 characters ask for 20 bytes, 32 for 16 and the 128-character
    // SHA-512 row for 64.
    const int length = int(expected.size() / 2);
    // The raw result is hex-encoded before comparing because the expected values are lowercase hex
    // text.
    QCOMPARE(Pbkdf2Hmac(KdfDigest(digest), password, salt, iterations, length).toHex(), expected);
}

void KeyDerivationTest::nothingToDerive()
{
    // Zero iterations, a zero output length and a negative count each yield an empty array rather
    // than a key.
    QVERIFY(Pbkdf2Hmac(KdfDigest::Sha1, "pw", "salt", 0, 32).isEmpty());
    QVERIFY(Pbkdf2Hmac(KdfDigest::Sha1, "pw", "salt", 1, 0).isEmpty());
    QVERIFY(Pbkdf2Hmac(KdfDigest::Sha512, "pw", "salt", -5, 32).isEmpty());
}

// APPLESS: only byte arrays are tested, so no Qt application object is created.
QTEST_APPLESS_MAIN(KeyDerivationTest)
#include "tst_keyderivation.moc"
