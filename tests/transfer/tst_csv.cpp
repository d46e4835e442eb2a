// The CSV layer: RFC 4180 reading and writing over libcsv, line numbers of faults, and
// the header rows of the exports that import reads, mapped to account records.

#include "support/ZipBomb.h"

#include "transfer/CsvAccounts.h"
#include "transfer/CsvEncoding.h"
#include "transfer/CsvExport.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kvcsv;

using Rows = QList<QStringList>;

// Reads a fixture from the source tree's layouts folder. A missing fixture gives an empty array,
// which the test then sees as a refusal with the wrong message, not a crash.
static QByteArray FileBytes(const QString& name)
{
    QFile file(QStringLiteral(KV_SOURCE_DIR "/tests/transfer/layouts/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
using Lines = QList<int>;

// Calls the CSV functions directly on bytes in memory, with no store and no separate process.
class CsvTest : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void writeThenParse();
    void hugeValue();
    void accounts_data();
    void accounts();
    void refusedFiles_data();
    void refusedFiles();
    void latinCodePages_data();
    void latinCodePages();
};

void CsvTest::parse_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<int>("errorLine"); // 0: read whole

    QTest::newRow("plain, LF") << QByteArray("a,b\nc,d\n") << Rows{{"a", "b"}, {"c", "d"}}
                               << Lines{1, 2} << 0;
    QTest::newRow("CRLF, no final line end")
        << QByteArray("a,b\r\nc,d") << Rows{{"a", "b"}, {"c", "d"}} << Lines{1, 2} << 0;
    QTest::newRow("quotes, commas and line breaks inside values")
        << QByteArray("\"x,y\",\"say \"\"hi\"\"\"\n\"two\nlines\",\"crlf\r\ninside\"\r\nlast,row\n")
        << Rows{{"x,y", "say \"hi\""}, {"two\nlines", "crlf\r\ninside"}, {"last", "row"}}
        << Lines{1, 2, 5} << 0;
    // Values are not trimmed, and a quoted "" is an empty value, like a bare empty field.
    QTest::newRow("blanks and empty values kept")
        << QByteArray(" a ,\t,\"\"\n,, \n") << Rows{{" a ", "\t", ""}, {"", "", " "}} << Lines{1, 2}
        << 0;
    QTest::newRow("blank lines are not rows")
        << QByteArray("\na,b\n\r\n\nc,d\n\n") << Rows{{"a", "b"}, {"c", "d"}} << Lines{2, 5} << 0;
    QTest::newRow("Chinese") << QByteArray("用户名,备注\n张三,\"口令,很长\"\n")
                             << Rows{{"用户名", "备注"}, {"张三", "口令,很长"}} << Lines{1, 2} << 0;
    // The byte-order mark is dropped before the first field, so the quoted "name" still reads as
    // name.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF\"name\",url\nn,u\n")
                                     << Rows{{"name", "url"}, {"n", "u"}} << Lines{1, 2} << 0;
    // At this layer an empty input is a table with no rows, not a fault; ReadAccounts is what
    // refuses it.
    QTest::newRow("empty file") << QByteArray() << Rows{} << Lines{} << 0;
    QTest::newRow("byte-order mark only") << QByteArray("\xEF\xBB\xBF") << Rows{} << Lines{} << 0;

    // The table is refused whole: the rows before the fault are dropped too, and errorLine is 3,
    // where the open quote began.
    QTest::newRow("quote never closed")
        << QByteArray("a,b\nc,d\n\"e,f\ng,h\n") << Rows{} << Lines{} << 3;
    QTest::newRow("quote inside an unquoted value")
        << QByteArray("a,b\nc,d\"x\n") << Rows{} << Lines{} << 2;
    QTest::newRow("text after a closing quote")
        << QByteArray("a,b\n\"c\"x,d\n") << Rows{} << Lines{} << 2;
    QTest::newRow("row too wide, after a value with line breaks")
        << QByteArray("a,b\n\"1\n2\n3\",4\nc,d,e\n") << Rows{} << Lines{} << 5;
    // Too few fields is refused as too many are.
    QTest::newRow("row too narrow") << QByteArray("a,b\nc\n") << Rows{} << Lines{} << 2;
    // Bytes that are not UTF-8 are refused at the line that holds them.
    QTest::newRow("not UTF-8 (GBK)")
        << QByteArray("a,b\n\xD5\xC5\xC8\xFD,d\n") << Rows{} << Lines{} << 2;
}

void CsvTest::parse()
{
    QFETCH(QByteArray, csv);
    QFETCH(Rows, rows);
    QFETCH(Lines, lines);
    QFETCH(int, errorLine);
    // ok() must agree with errorLine being 0, and a failed parse must leave rows empty, since the
    // expected lists are empty for every fault.
    const Table table = Parse(csv);
    QCOMPARE(table.errorLine, errorLine);
    QCOMPARE(table.ok(), errorLine == 0);
    Rows fields;
    Lines starts;
    for (const Row& row : table.rows) {
        fields << row.fields;
        starts << row.line;
    }
    QCOMPARE(fields, rows);
    QCOMPARE(starts, lines);
}

void CsvTest::writeThenParse()
{
    const QStringList awkward{"plain",      "",           "a,b",       "say \"hi\"",
                              "two\nlines", "cr\r",       "crlf\r\nx", " pad ",
                              "\"",         "张三，口令", "=1+1",      "tab\tinside"};
    // WriteRow quotes every value, even plain and empty ones, doubles each inner quote and ends
    // the row with CRLF.
    QCOMPARE(WriteRow({"a", "b\"c", ""}), QByteArray("\"a\",\"b\"\"c\",\"\"\r\n"));
    const QByteArray csv = WriteRow(awkward) + WriteRow(awkward);
    const Table table = Parse(csv);
    QVERIFY2(table.ok(), qPrintable(table.error));
    QCOMPARE(table.rows.size(), 2);
    QCOMPARE(table.rows[0].fields, awkward);
    QCOMPARE(table.rows[1].fields, awkward);
    QCOMPARE(table.rows[1].line, 4); // after the three LFs of the first row (a lone CR is none)
}

void CsvTest::hugeValue()
{
    QString huge;
    // 300000 lines, each with a comma and quotes, so the value must be quoted with its quotes
    // doubled, and it is over 4 MiB in UTF-8.
    for (int i = 0; i < 300000; ++i)
        huge += QStringLiteral("口令,\"%1\"\n").arg(i);
    QVERIFY(huge.toUtf8().size() > 4 * 1024 * 1024);
    const Table table =
        Parse(WriteRow({"head", "notes"}) + WriteRow({"x", huge}) + WriteRow({"after", "y"}));
    QVERIFY2(table.ok(), qPrintable(table.error));
    QCOMPARE(table.rows.size(), 3);
    QVERIFY(table.rows[1].fields[1] == huge);
    QCOMPARE(table.rows[2].line, 300003);
}

void CsvTest::accounts_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("source");
    QTest::addColumn<Rows>("expected"); // user name, password, remark, line

    QTest::newRow("our export")
        << ExportHeader(ExportLayout::Keyvora) +
               ExportRow(ExportLayout::Keyvora, {"1", "王五", "p,\"1\"", "工作 | 王五\n邮箱"}, {}) +
               ExportRow(ExportLayout::Keyvora, {"2", "b", "p2", ""}, {})
        << int(Source::Keyvora)
        << Rows{{"王五", "p,\"1\"", "工作 | 王五\n邮箱", "2"}, {"b", "p2", "", "4"}};
    // A six-column Group to Notes header maps to Source::KeePassXC. The group 张三 is not kept, and
    // the title equals the user name, so the remark is the note alone.
    QTest::newRow("our export before the further fields")
        << QByteArray("\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\"\r\n"
                      "\"张三\",\"王五\",\"王五\",\"p\",\"\",\"工作\"\r\n")
        << int(Source::KeePassXC) << Rows{{"王五", "p", "工作", "2"}};
    // Traced: Mail differs from the user name me and goes before the note; a row with no user name
    // takes its title Bank as the user name; a row with neither takes x.example, the host of its
    // address.
    QTest::newRow("KeePassXC with its newer columns")
        << QByteArray(
               "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\","
               "\"Icon\",\"Last Modified\",\"Created\"\n"
               "\"Root\",\"Mail\",\"me\",\"pw\",\"https://mail.example\",\"n\",\"\",\"0\","
               "\"2024-01-01T00:00:00Z\",\"2024-01-01T00:00:00Z\"\n"
               "\"Root\",\"Bank\",\"\",\"pw2\",\"\",\"\",\"\",\"0\",\"\",\"\"\n"
               "\"Root\",\"\",\"\",\"pw3\",\"https://x.example\",\"\",\"\",\"0\",\"\",\"\"\n")
        << int(Source::KeePassXC)
        << Rows{{"me", "pw", "Mail | n", "2"},
                {"Bank", "pw2", "", "3"},
                {"x.example", "pw3", "", "4"}};
    QTest::newRow("Chrome") << QByteArray("name,url,username,password\n"
                                          "github.com,https://www.github.com/login,octo,s3cret\n"
                                          "Work,https://intra.example/,,pw\n")
                            << int(Source::Chrome)
                            << Rows{{"octo", "s3cret", "", "2"},
                                    {"intra.example", "pw", "Work", "3"}};
    QTest::newRow("Chrome with notes, byte-order mark")
        << QByteArray("\xEF\xBB\xBFname,url,username,password,note\n"
                      "site,https://a.example,u,p,\"line1\nline2\"\n")
        << int(Source::Chrome) << Rows{{"u", "p", "site | line1\nline2", "2"}};
    QTest::newRow("Firefox")
        << QByteArray(
               "\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\","
               "\"timeCreated\",\"timeLastUsed\",\"timePasswordChanged\"\n"
               "\"https://a.example\",\"u\",\"p\",,\"https://a.example\",\"{1}\",\"1\","
               "\"2\",\"3\"\n"
               "\"https://b.example\",\"\",\"p2\",,\"\",\"{2}\",\"1\",\"2\",\"3\"\n")
        << int(Source::Firefox) << Rows{{"u", "p", "", "2"}, {"b.example", "p2", "", "3"}};
    // Header names are matched without regard to letter case and with surrounding blanks ignored.
    QTest::newRow("header names in other case and blanks")
        << QByteArray("Name, URL ,UserName,Password\nn,u,x,y\n") << int(Source::Chrome)
        << Rows{{"x", "y", "n", "2"}};
    // GBK lines that are valid UTF-8 by chance ("茅" is "é", "莫,师" is "Ī,ʦ") are GBK
    // all the same: a file in one encoding is never refused as two.
    QTest::newRow("GBK lines that are valid UTF-8 by chance")
        << QByteArray("\xCD\xF8\xD6\xB7,\xD5\xCB\xBA\xC5,\xBF\xDA\xC1\xEE,\xCB\xB5\xC3\xF7\r\n"
                      "\xCD\xF8\xD5\xBE,\xD5\xC5\xC8\xFD,p1,\r\n"
                      "x,\xC3\xA9,p2,\r\n"
                      "\xC4\xAA,\xCA\xA6,p3,\r\n")
        << int(Source::Chinese)
        << Rows{{"张三", "p1", "", "2"}, {"茅", "p2", "", "3"}, {"师", "p3", "", "4"}};
    // PickLatinCodePage chooses between the two Latin pages; here it must give the reading that
    // makes the word.
    QTest::newRow("Windows-1252 \"été\", which the detector takes for Windows-1250")
        << QByteArray("name,url,username,password\nx,,\xE9t\xE9,pw\n") << int(Source::Chrome)
        << Rows{{"été", "pw", "x", "2"}};
    // A header with no rows reads as ok with no accounts, and the source is still recognised.
    QTest::newRow("header only") << QByteArray("name,url,username,password\r\n")
                                 << int(Source::Chrome) << Rows{};
}

void CsvTest::accounts()
{
    QFETCH(QByteArray, csv);
    QFETCH(int, source);
    QFETCH(Rows, expected);
    // Every account returned must report Complete(), and line is the line its row starts on.
    const Accounts read = ReadAccounts(csv, "张三");
    QVERIFY2(read.ok(), qPrintable(QString("line %1: %2").arg(read.errorLine).arg(read.error)));
    QCOMPARE(int(read.source), source);
    Rows got;
    for (const Account& account : read.accounts) {
        got << QStringList{account.record.user, account.record.password, account.record.remark,
                           QString::number(account.line)};
        QVERIFY(account.Complete());
    }
    QCOMPARE(got, expected);
}

void CsvTest::refusedFiles_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<int>("errorLine");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << QByteArray() << 1 << "empty";
    QTest::newRow("unknown header") << QByteArray("user,pass\na,b\n") << 1 << "unknown header";
    // Only the username column is missing, yet the header as a whole is unknown: a layout matches
    // only with all its columns.
    QTest::newRow("Chrome header with a column missing")
        << QByteArray("name,url,password\na,b,c\n") << 1 << "unknown header";
    // A known column named twice makes the header unknown, not read from one of the two.
    QTest::newRow("a known header name twice")
        << QByteArray("name,url,username,password,password\n") << 1 << "unknown header";
    QTest::newRow("broken quote in a record")
        << QByteArray("name,url,username,password\na,b,c,d\n\"a,b,c,d\n") << 3 << "never closed";
    QTest::newRow("row of the wrong width")
        << QByteArray("name,url,username,password\na,b,c,d\na,b,c\n") << 3 << "first row has 4";
    QTest::newRow("the refusal names the known layouts and the one that always works")
        << QByteArray("\n站点名,密码\n") << 2 << "Bitwarden, 1Password, LastPass";
    // A password column with no column to name the account is refused, and the message offers the
    // three-column header that always works.
    QTest::newRow("a password column and nothing to call the account by")
        << QByteArray("口令,备注\n") << 1 << "用户名,口令,备注 always works";

    // Encodings: read right or refused with the line, never garbled.
    // Refused for want of an encoding, the message names none.
    QTest::newRow("an encoding the detector cannot name")
        << QByteArray("name,url,username,password\nx,,\x81@\xD8\xA4\xB3\xF3,pw\n") << 2
        << "cannot be told for certain (unknown); save it as \"CSV UTF-8\"";
    QTest::newRow("GBK with a byte pair that Latin text makes too (\\x81@)")
        << QByteArray("name,url,username,password\n\xD5\xC5\xC8\xFD,,\xC0\xEE\xCB\xC4,pw\n"
                      "\xCD\xF5\xCE\xE5,,\xD5\xD4\xC1\xF9\x81@,pw\n")
        << 3 << "cannot be told for certain (unknown)";
    // The length 14 keeps the embedded NUL bytes; a QByteArray built from the literal alone would
    // stop at the first NUL.
    QTest::newRow("UTF-16 without a byte-order mark")
        << QByteArray("n\0a\0m\0e\0,\0u\0\n\0", 14) << 1 << "CSV UTF-8";
    QTest::newRow("GB18030 with a byte sequence it does not have")
        << QByteArray("\xCD\xF8\xD6\xB7,\xD5\xCB\xBA\xC5,\xBF\xDA\xC1\xEE,\xCB\xB5\xC3\xF7\n"
                      "\xCD\xF8\xD5\xBE,\xD5\xC5\xC8\xFD,\xBF\xDA\xC1\xEE\xD2\xBB,"
                      "\xB1\xB8\xD7\xA2\n\xC0\xEE\xCB\xC4,\x81 ,p\n")
        << 3 << "CSV UTF-8";
    // Lines in two encodings: the first line of the fewer kind is named.
    const QByteArray gbk = "\xCD\xF8\xD6\xB7,\xD5\xCB\xBA\xC5,\xBF\xDA\xC1\xEE,"
                           "\xCB\xB5\xC3\xF7\r\n" // 网址,账号,口令,说明
                           "\xCD\xF8\xD5\xBE,\xD5\xC5\xC8\xFD,p1,\r\n"; // 网站,张三,p1,
    QTest::newRow("GBK with a UTF-8 line appended")
        << gbk + "x,n,n,\r\n" + QByteArray("邮箱,李四,p2,\r\n") << 4
        << "this line is UTF-8, the rest of the file GB18030";
    QTest::newRow("GBK with a UTF-8 line of accented Latin")
        << gbk + QByteArray("x,café,p3,\r\n") << 3 << "this line is UTF-8";
    QTest::newRow("GBK with a two-character UTF-8 name that also reads as GB2312")
        << gbk + QByteArray("x,常彪,p4,\r\n") // 甯稿姜 in GB2312
        << 3 << "this line is UTF-8";
    // Here UTF-8 is the larger kind, and the message points to saving the file as CSV UTF-8.
    QTest::newRow("UTF-8 with a GBK line")
        << QByteArray("网址,账号,口令,说明\n网站,张三,p1,\n邮箱,李四,p2,\n") +
               "x,\xCD\xF5\xCE\xE5,p3,\n" // 王五 in GBK
        << 4 << "CSV UTF-8";
    QTest::newRow("Windows-1252 with a UTF-8 line")
        << QByteArray("name,url,username,password,note\n") +
               "caf\xE9,,r\xE9sum\xE9,pw,d\xE9j\xE0 vu \xE0 la cr\xE8me br\xFBl\xE9"
               "e\n" +
               "x,,na\xC3\xAFve,pw,\n"
        << 3 << "this line is UTF-8, the rest of the file WINDOWS-1252";
    // Read only as far as the limit, whatever size the archive claims for its member.
    QTemporaryDir dir;
    const QString bomb = dir.filePath("bomb.zip");
    // One byte over kMaxImportBytes is enough to be refused. The archive itself is small, since
    // its member is deflated.
    QVERIFY(kvtest::WriteZipBomb(bomb, kMaxImportBytes + 1));
    QFile file(bomb);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray zip = file.readAll();
    QTest::newRow("a ZIP whose credentials.csv unpacks to more than 64 MiB")
        << zip << 0 << "unpacks to more than 64 MiB";
    QByteArray lying = zip; // the unpacked size in the local and the central header: 1000
    const QByteArray thousand("\xE8\x03\0\0", 4);
    // The archive must start with a local file header and hold a central directory header, so that
    // both fixed offsets fall inside them.
    QVERIFY(lying.startsWith("PK\x03\x04") && lying.indexOf("PK\x01\x02") > 0);
    // In the ZIP format the uncompressed size lies at offset 22 of the local file header and at
    // offset 24 of a central directory header, so both are overwritten.
    lying.replace(22, 4, thousand);
    lying.replace(lying.indexOf("PK\x01\x02") + 24, 4, thousand);
    QTest::newRow("a ZIP that claims 1000 bytes for a credentials.csv of more than 64 MiB")
        << lying << 0 << "unpacks to more than 64 MiB";
    QTest::newRow("a ZIP archive without credentials.csv")
        << FileBytes("dashlane-notes-only.zip") << 0 << "no credentials.csv";
}

void CsvTest::refusedFiles()
{
    QFETCH(QByteArray, csv);
    QFETCH(int, errorLine);
    QFETCH(QString, reason);
    // ReadAccounts is called here without the second argument. A refused read must hold no
    // accounts, so a partly read file is never handed on.
    const Accounts read = ReadAccounts(csv);
    QVERIFY(!read.ok());
    QVERIFY2(read.error.contains(reason), qPrintable(read.error));
    QCOMPARE(read.errorLine, errorLine);
    QVERIFY(read.accounts.isEmpty());
}

// Text in a Latin code page, as the detector may take for another of the family: read by
// the page whose reading makes words (written here as the page's bytes for: Café Müller,
// Straße; Señor Núñez, piñata, ¿Qué tal?; Crème brûlée chez François, cœur; Ærøskøbing,
// Søren Kierkegaard; São João, coração; “Preis” – €12, £5; Zażółć gęślą jaźń, Łódź;
// Antonín Dvořák, Kučera; žluťoučký kůň).
void CsvTest::latinCodePages_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("page");
    QTest::newRow("Western: the same letters in both pages")
        << QByteArray("Caf\xE9 M\xFCller, Stra\xDF"
                      "e")
        << "WINDOWS-1252";
    QTest::newRow("Spanish") << QByteArray("Se\xF1or N\xFA\xF1"
                                           "ez, pi\xF1"
                                           "ata, \xBFQu\xE9 tal?")
                             << "WINDOWS-1252";
    QTest::newRow("French") << QByteArray("Cr\xE8me br\xFBl\xE9"
                                          "e chez Fran\xE7ois, c\x9Cur")
                            << "WINDOWS-1252";
    QTest::newRow("Danish") << QByteArray("\xC6r\xF8sk\xF8"
                                          "bing, S\xF8ren Kierkegaard")
                            << "WINDOWS-1252";
    QTest::newRow("Portuguese") << QByteArray("S\xE3o Jo\xE3o, cora\xE7\xE3o") << "WINDOWS-1252";
    QTest::newRow("signs: euro, curly quotes, dash") << QByteArray("\x93Preis\x94 \x96 \x80"
                                                                   "12, \xA3"
                                                                   "5")
                                                     << "WINDOWS-1252";
    QTest::newRow("Polish") << QByteArray("Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1, \xA3\xF3"
                                          "d\x9F")
                            << "WINDOWS-1250";
    QTest::newRow("Czech") << QByteArray("Anton\xEDn Dvo\xF8\xE1k, Ku\xE8"
                                         "era")
                           << "WINDOWS-1250";
    QTest::newRow("Czech, a byte Windows-1252 lacks")
        << QByteArray("\x9Elu\x9Dou\xE8k\xFD k\xF9\xF2") << "WINDOWS-1250";
    QTest::newRow("a byte neither page has") << QByteArray("abc\x81") << "";
}

void CsvTest::latinCodePages()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, page);
    // PickLatinCodePage returns the page name as bytes, which are widened with fromLatin1 for the
    // comparison.
    QCOMPARE(QString::fromLatin1(PickLatinCodePage(bytes)), page);
}

QTEST_GUILESS_MAIN(CsvTest)
#include "tst_csv.moc"
