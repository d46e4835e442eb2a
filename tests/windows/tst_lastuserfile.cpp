// The last-user file read and written in a temporary run directory: only a regular file,
// never through a link, never more than its first 4 KiB; replaced whole, mode 0600, or
// written in place where the folder refuses a new file.

#include "app/Toolkit.h"
#include "windows/LastUserFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Truncates the path and writes the bytes over it. A failed open writes nothing and reports
// nothing, so each test checks the content afterwards instead.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Returns the whole content, or an empty array when the file cannot be opened, so a missing file
// and an empty file compare the same.
QByteArray Bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestLastUserFile : public QObject
{
    Q_OBJECT

    QTemporaryDir run_;
    // A second temporary folder that holds the link target, so that a write through skin.ini as a
    // link would show up in a file outside the run directory.
    QTemporaryDir elsewhere_;
    // Set in init from kv::LastUserFilePath after the run directory is set; init checks that it is
    // skin.ini in run_.
    QString path_;
    QString target_;

    // What the row names: put under skin.ini in the run directory.
    void Make(const QString& kind, const QByteArray& content)
    {
        // The "missing" kind matches no branch and creates nothing, which is how the write rows
        // get an absent file.
        if (kind == "file" || kind == "read-only file") {
            WriteBytes(path_, content);
            // The content is written first and the permissions are lowered afterwards, since the
            // write needs owner write permission.
            if (kind == "read-only file")
                QVERIFY(QFile::setPermissions(path_, QFile::ReadOwner));
        } else if (kind == "link to a file") {
            WriteBytes(target_, content);
            QVERIFY(QFile::link(target_, path_));
        } else if (kind == "fifo") {
            // A FIFO with no writer; the row expects an empty result instead of a read that waits
            // for data.
            QCOMPARE(mkfifo(QFile::encodeName(path_).constData(), 0600), 0);
        } else if (kind == "directory") {
            QVERIFY(QDir().mkdir(path_));
        }
    }

private slots:
    void init()
    {
        QVERIFY(run_.isValid() && elsewhere_.isValid());
        kv::SetRunDirectory(run_.path());
        path_ = kv::LastUserFilePath();
        target_ = elsewhere_.filePath("target");
        QCOMPARE(path_, run_.filePath("skin.ini"));
    }
    // Owner write is restored first so that a read-only file can be removed. The kind is not known
    // here, so both the recursive directory removal and the plain file removal are tried; the one
    // that does not fit does nothing. QFile::remove on a link removes the link, and the target is
    // removed separately.
    void cleanup()
    {
        QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
        QDir(path_).removeRecursively();
        QFile::remove(path_);
        QFile::remove(target_);
        kv::SetRunDirectory(QString());
    }

    // In the cut row, 4094 ASCII bytes plus the three UTF-8 bytes of 张 make 4097 bytes. The
    // 4096-byte limit keeps two bytes of 张, and the expected text shows those two bytes are
    // dropped.
    void read_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero byte ends the text") << "file" << QByteArray("ab\0cd", 5) << "ab";
        QTest::newRow("first 4 KiB only")
            << "file" << QByteArray(10000, 'a') << QString(4096, u'a');
        // A character cut at the limit is dropped, not shown as a replacement mark.
        QTest::newRow("character cut at the limit")
            << "file" << QByteArray(4094, 'a') + "张" << QString(4094, u'a');
        // The link's target holds text, yet the expected result is empty, so the link itself is
        // refused.
        QTest::newRow("link to a file") << "link to a file" << QByteArray("linked") << "";
        QTest::newRow("FIFO") << "fifo" << QByteArray() << "";
        QTest::newRow("directory") << "directory" << QByteArray() << "";
    }
    void read()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        Make(kind, content);
        QCOMPARE(kv::ReadLastUser(), expected);
    }

    void write_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("written");
        QTest::newRow("missing") << "missing" << true;
        QTest::newRow("regular file") << "file" << true;
        // The read-only row expects the file written only when the test runs as root.
        QTest::newRow("read-only file") << "read-only file" << (geteuid() == 0);
        QTest::newRow("link to a file") << "link to a file" << false;
        QTest::newRow("FIFO") << "fifo" << false;
    }
    void write()
    {
        QFETCH(QString, kind);
        QFETCH(bool, written);
        Make(kind, "before");
        struct stat before;
        // lstat looks at the entry itself, not a link's target. existed is false only for the
        // "missing" row.
        const bool existed = lstat(QFile::encodeName(path_).constData(), &before) == 0;
        kv::WriteLastUser(QStringLiteral("张三"));

        struct stat after;
        // The entry must exist afterwards if it existed before or was to be written; only an
        // absent entry that was not to be written may stay absent (-1).
        QCOMPARE(lstat(QFile::encodeName(path_).constData(), &after), existed || written ? 0 : -1);
        if (written) {
            QVERIFY(S_ISREG(after.st_mode));
            // Masking with 07777 keeps the permission and special bits, drops the file type, and
            // requires exactly 0600.
            QCOMPARE(after.st_mode & 07777, mode_t(0600));
            QCOMPARE(Bytes(path_), QByteArray("张三"));
        } else {
            // The same mode and inode show that the entry was neither replaced nor changed in
            // kind.
            QCOMPARE(after.st_mode, before.st_mode);
            QCOMPARE(after.st_ino, before.st_ino);
        }
        // The target still reads "before", so nothing was written through the link.
        if (kind == "link to a file")
            QCOMPARE(Bytes(target_), QByteArray("before"));
        // Nothing but skin.ini is left in the run directory.
        QCOMPARE(
            QDir(run_.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"skin.ini"});
    }

    // Root ignores folder permissions: the writer runs in a child as nobody (65534), which
    // reaches the run directory through a descriptor opened before it gave up root (the
    // temporary folder around it is root's alone).
    void writeWhereTheFolderRefuses_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<uid_t>("fileOwner");
        QTest::addColumn<int>("fileMode");
        QTest::newRow("a folder nobody may write, skin.ini nobody's")
            << 0555 << uid_t(65534) << 0600;
        // A sticky folder lets nobody make the temporary file, not rename it over a file
        // of another owner.
        QTest::newRow("a sticky folder, skin.ini root's and writable by all")
            << 01777 << uid_t(0) << 0666;
    }
    void writeWhereTheFolderRefuses()
    {
        QFETCH(int, folderMode);
        QFETCH(uid_t, fileOwner);
        QFETCH(int, fileMode);
        QVERIFY2(geteuid() == 0, "root is needed to run the writer as another user");
        const QByteArray file = QFile::encodeName(path_);
        // 18 bytes, longer than the six UTF-8 bytes of 张三, so the later comparison also proves the
        // file was truncated and not only overwritten at its start.
        WriteBytes(path_, "before, and longer");
        QCOMPARE(chown(file.constData(), fileOwner, fileOwner), 0);
        QCOMPARE(chmod(file.constData(), mode_t(fileMode)), 0);
        struct stat before;
        QCOMPARE(stat(file.constData(), &before), 0);
        const QByteArray folder = QFile::encodeName(run_.path());
        QCOMPARE(chmod(folder.constData(), mode_t(folderMode)), 0);

        // The descriptor is opened as root before the fork and inherited by the child. O_CLOEXEC
        // does not matter here, because the child never execs.
        const int directory = open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(directory >= 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Groups first, then the gid, then the uid: once the uid is dropped the gid can no
            // longer be changed. Exit code 2 marks a failed drop.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0 ||
                geteuid() != 65534)
                _exit(2);
            kv::SetRunDirectory(QStringLiteral("/proc/self/fd/%1").arg(directory));
            kv::WriteLastUser(QStringLiteral("张三"));
            // _exit leaves the child without running atexit handlers or static destructors
            // inherited from the test process.
            _exit(0);
        }
        close(directory);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        // The folder mode is restored before the status check, so a failing check still leaves a
        // folder that cleanup can empty.
        chmod(folder.constData(), 0700);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        QCOMPARE(Bytes(path_), QByteArray("张三"));
        struct stat after;
        QCOMPARE(stat(file.constData(), &after), 0);
        // The same inode and mode mean the file was written in place, not replaced by a new one.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode & 07777, mode_t(fileMode));
        QCOMPARE(
            QDir(run_.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"skin.ini"});
    }
};

QTEST_GUILESS_MAIN(TestLastUserFile)
#include "tst_lastuserfile.moc"
