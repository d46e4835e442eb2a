// The files beside the real program, in a real X server: a folder whose name is not valid
// UTF-8, a skin.ini that is a FIFO or a link, the modes of the files the program writes,
// and a skin library planted by someone else.
#include "E2eSupport.h"

#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kvtest;

namespace {

// "工具" in GBK: what unzip leaves for a folder made on a Chinese Windows system.
const QByteArray kGbkFolder("\xb9\xa4\xbe\xdf");
const QString kPlantedMark = QStringLiteral("planted-constructor-ran");

QString CopyProgramTo(const QString& directory)
{
    const QString program = directory + QStringLiteral("/keyvora");
    QFile::copy(QStringLiteral(KV_BINARY_DIR "/keyvora"), program);
    QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return program;
}

// A file's bytes, by a path given as bytes.
QByteArray ReadBytes(const QByteArray& path)
{
    QByteArray bytes;
    const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    close(fd);
    return bytes;
}

// The names in a folder, by a path given as bytes.
QList<QByteArray> Entries(const QByteArray& directory)
{
    QList<QByteArray> names;
    if (DIR* dir = opendir(directory.constData())) {
        while (const dirent* entry = readdir(dir))
            if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, ".."))
                names << QByteArray(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const QString& path)
{
    struct stat status;
    return lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode : 0;
}

// Gives a folder its name back when the test ends, so that QTemporaryDir (which reads
// names as text) can remove it.
struct RenameBack
{
    QByteArray from;
    QByteArray to;
    ~RenameBack() { ::rename(from.constData(), to.constData()); }
};

// Starts the program, waits for the login window, tries alice with a wrong password,
// closes the login window. False, with the reason in *failure, when a step fails.
bool WrongPasswordRun(const XSession& x, const QString& program, QString* failure)
{
    ProgramRun run(x);
    if (!run.Start(program))
        return *failure = QStringLiteral("the program did not start"), false;
    const QString login = run.Window(kLoginTitle, 30000);
    if (login.isEmpty())
        return *failure = QStringLiteral("the login window did not appear"), false;
    EnterLogin(x, run, login, "alice", "wrong");
    const QString answer = AnswerMessage(x, run, "Return");
    if (answer != QStringLiteral("您输入的口令错误！"))
        return *failure = QStringLiteral("message: ") + answer, false;
    x.Keys(login, {"Escape"});
    int exitCode = -1;
    if (!run.Finish(15000, &exitCode) || exitCode != 0)
        return *failure = QStringLiteral("the program did not end with 0"), false;
    return true;
}

// Starts the program, waits for the login window and closes it with Esc: the program
// must end with 0. False, with the reason in *failure, when a step fails.
bool EscapeFromLoginRun(const XSession& x, const QString& program, QString* failure)
{
    ProgramRun run(x);
    if (!run.Start(program))
        return *failure = QStringLiteral("the program did not start"), false;
    const QString login = run.Window(kLoginTitle);
    if (login.isEmpty())
        return *failure = QStringLiteral("the login window did not appear"), false;
    x.Keys(login, {"Escape"});
    int exitCode = -1;
    if (!run.Finish(15000, &exitCode) || exitCode != 0)
        return *failure = QStringLiteral("the program did not end with 0"), false;
    return true;
}

} // namespace

class TstOutsideFiles : public QObject
{
    Q_OBJECT

private slots:
    // The program started (through a link, as a launcher would) from a folder whose name
    // is not valid UTF-8 finds its store, writes its library and skin.ini there, and
    // nothing anywhere else.
    void folderNameNotUtf8()
    {
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir base;
        const QString staging = base.filePath("staging");
        QVERIFY(QDir().mkpath(staging));
        CopyProgramTo(staging);
        QVERIFY(ProvisionStore(staging));
        QVERIFY(AddUserToStore(staging, "alice", "a1", {"web|w1|note"}));
        const QByteArray odd = QFile::encodeName(base.path()) + '/' + kGbkFolder;
        // The folder a decoding of the name would lead to (its bytes replaced by marks),
        // holding a store: nothing of the program may open it, its start-up thread
        // included.
        const QByteArray decoy = QFile::encodeName(QFile::decodeName(odd));
        QVERIFY(decoy != odd);
        QCOMPARE(mkdir(decoy.constData(), 0700), 0);
        QVERIFY(QFile::copy(StoreFileIn(staging), QFile::decodeName(decoy + "/management.mdb")));
        QCOMPARE(::rename(QFile::encodeName(staging).constData(), odd.constData()), 0);
        RenameBack back{odd, QFile::encodeName(staging)};
        const QString launcher = base.filePath("launch");
        QCOMPARE(::symlink((odd + "/keyvora").constData(), QFile::encodeName(launcher).constData()),
                 0);
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(inotify_add_watch(watch, decoy.constData(), IN_OPEN | IN_ACCESS) >= 0);

        ProgramRun run(x);
        QVERIFY(run.Start(launcher));
        const QString login = run.Window(kLoginTitle);
        QVERIFY2(!login.isEmpty(), "the login window did not appear");
        const QString main = LogIn(x, run, login, "alice", "a1");
        QVERIFY2(!main.isEmpty(), "alice could not log in with the store beside the program");
        QVERIFY(run.Boxes().isEmpty()); // no offer to create a store elsewhere
        x.Keys(main, {"Escape"});
        int exitCode = -1;
        QVERIFY(run.Finish(15000, &exitCode));
        QCOMPARE(exitCode, 0);

        QCOMPARE(Entries(odd),
                 QList<QByteArray>({"keyvora", "libkvskin.so", "management.mdb", "skin.ini"}));
        QCOMPARE(ReadBytes(odd + "/skin.ini"), QByteArray("alice"));
        QList<QByteArray> expected{"launch", kGbkFolder, decoy.mid(decoy.lastIndexOf('/') + 1)};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(Entries(QFile::encodeName(base.path())), expected);
        char events[4096];
        const ssize_t seen = read(watch, events, sizeof events);
        close(watch);
        QVERIFY2(seen <= 0, "the program opened the store in the decoded folder's place");
    }

    // A FIFO in the store's place: the start-up look at the store does not wait on it,
    // the program says it cannot open the store, and closing the login window ends it.
    void storeIsAFifo()
    {
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        const QString program = CopyProgramTo(dir.path());
        QCOMPARE(mkfifo(QFile::encodeName(dir.filePath("management.mdb")).constData(), 0600), 0);

        ProgramRun run(x);
        QVERIFY(run.Start(program));
        const QString text = AnswerMessage(x, run, "Return", kStoreDialogTitle);
        QVERIFY2(text.contains("management.mdb"), qPrintable(text));
        const QString login = run.Window(kLoginTitle);
        QVERIFY2(!login.isEmpty(), "the login window did not appear");
        x.Keys(login, {"Escape"});
        int exitCode = -1;
        QVERIFY2(run.Finish(15000, &exitCode), "the program did not end");
        QCOMPARE(exitCode, 0);
        QVERIFY(S_ISFIFO(ModeOf(dir.filePath("management.mdb"))));
    }

    // A skin.ini that is not a regular file neither stops the start nor is written
    // through: the program goes on as without the file.
    void skinIniNotARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("link to another file") << "file";
    }
    void skinIniNotARegularFile()
    {
        QFETCH(QString, kind);
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        const QString program = CopyProgramTo(dir.path());
        QVERIFY(ProvisionStore(dir.path()));
        QVERIFY(AddUserToStore(dir.path(), "alice", "a1"));
        const QString skinIni = dir.filePath("skin.ini");
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath("important.txt");
        const QByteArray skinIniName = QFile::encodeName(skinIni);
        if (kind == "fifo") {
            QCOMPARE(mkfifo(skinIniName.constData(), 0600), 0);
        } else if (kind == "zero") {
            QCOMPARE(symlink("/dev/zero", skinIniName.constData()), 0);
        } else {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("IMPORTANT CONTENT");
            file.close();
            QVERIFY(QFile::link(target, skinIni));
        }
        const mode_t before = ModeOf(skinIni);

        QString failure;
        QVERIFY2(WrongPasswordRun(x, program, &failure), qPrintable(failure));
        QCOMPARE(ModeOf(skinIni), before);
        if (kind == "file")
            QCOMPARE(FileContents(target), QByteArray("IMPORTANT CONTENT"));
        // No temporary file is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 4);
    }

    // What the program writes itself can be changed by its user alone, whatever the
    // umask: skin.ini 0600, the skin library 0644.
    void writtenFilesKeepTheirModes()
    {
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        const QString program = CopyProgramTo(dir.path());
        QVERIFY(ProvisionStore(dir.path()));
        QVERIFY(AddUserToStore(dir.path(), "alice", "a1"));

        const mode_t umaskBefore = umask(0);
        QString failure;
        const bool ran = WrongPasswordRun(x, program, &failure);
        umask(umaskBefore);
        QVERIFY2(ran, qPrintable(failure));
        const mode_t skinIni = ModeOf(dir.filePath("skin.ini"));
        QVERIFY(S_ISREG(skinIni));
        QCOMPARE(skinIni & 07777, mode_t(0600));
        QCOMPARE(FileContents(dir.filePath("skin.ini")), QByteArray("alice"));
        QCOMPARE(ModeOf(dir.filePath("libkvskin.so")) & 07777, mode_t(0644));
    }

    // A library planted next to the program is loaded only when no one but its owner
    // (the user or root) can write it; otherwise the error box ends the program before
    // any of its code runs.
    void plantedLibrary_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("mode 0777") << 0777 << false;
        QTest::newRow("mode 0755") << 0755 << true;
    }
    void plantedLibrary()
    {
        QFETCH(int, mode);
        QFETCH(bool, loaded);
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        const QString program = CopyProgramTo(dir.path());
        QVERIFY(ProvisionStore(dir.path()));
        const QString library = dir.filePath("libkvskin.so");
        QVERIFY(QFile::copy(QStringLiteral(KV_PLANTED_SKIN_PATH), library));
        QCOMPARE(chmod(QFile::encodeName(library).constData(), mode_t(mode)), 0);

        if (loaded) {
            QString failure;
            QVERIFY2(EscapeFromLoginRun(x, program, &failure), qPrintable(failure));
        } else {
            ProgramRun run(x);
            QVERIFY(run.Start(program));
            const QString text = AnswerMessage(x, run, "Return", QStringLiteral("^错误$"));
            QVERIFY2(text.contains(
                         QStringLiteral("无法找到指定DLL库文件“libkvskin.so”中的输出命令“kvskin_"
                                        "attach_res”")),
                     qPrintable(text));
            int exitCode = -1;
            QVERIFY(run.Finish(15000, &exitCode));
            QCOMPARE(exitCode, 255);
        }
        QCOMPARE(QFile::exists(dir.filePath(kPlantedMark)), loaded);
        QCOMPARE(ModeOf(library) & 07777, mode_t(mode)); // left as it was
    }

    // The libraries the program is linked with come from the system only: one planted
    // next to the program under such a name is never loaded.
    void systemLibraryNamePlanted_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("picture decoder") << QStringLiteral("libjpeg.so.62");
        QTest::newRow("store engine") << QStringLiteral("libsqlcipher.so.0");
        QTest::newRow("toolkit") << QStringLiteral("libQt6Widgets.so.6");
    }
    void systemLibraryNamePlanted()
    {
        QFETCH(QString, name);
        XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        const QString program = CopyProgramTo(dir.path());
        QVERIFY(ProvisionStore(dir.path()));
        QVERIFY(QFile::copy(QStringLiteral(KV_PLANTED_SKIN_PATH), dir.filePath(name)));

        QString failure;
        QVERIFY2(EscapeFromLoginRun(x, program, &failure), qPrintable(failure));
        QVERIFY(!QFile::exists(dir.filePath(kPlantedMark)));
    }
};

QTEST_MAIN(TstOutsideFiles)
#include "tst_outside_files.moc"
