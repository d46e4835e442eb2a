// The program's side of the skin library against the real library: writing it into the
// run directory, binding its functions once, what ApplySkin hands over, and the error
// box when the library or a function cannot be found (played in a child process).

#include "app/Dialogs.h"
#include "app/Toolkit.h"
#include "skin/SkinLibrary.h"
#include "skin/lib/SkinFormat.h"
#include "skin/lib/kvskin.h"
#include "support/ChildProcess.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

namespace {

// Returns an empty array for a file that is missing or cannot be read, so a comparison with
// expected content fails instead of throwing.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Wraps the span's bytes in a QByteArray so that embedded blocks can be compared with file
// contents through QCOMPARE.
QByteArray AsBytes(std::span<const unsigned char> s)
{
    return QByteArray(reinterpret_cast<const char*>(s.data()), qsizetype(s.size()));
}

// What the library loaded from the test's run directory last received.
kvskin_attach_record LastAttach()
{
    // Zero-initialised: if the library is not loaded, or lacks the function, the caller sees calls
    // == 0 and null data.
    kvskin_attach_record r{};
    // RTLD_NOLOAD only finds a library that is already loaded, so this never loads the run
    // directory's copy itself, and it does not change what the program has bound.
    void* library =
        dlopen(QFile::encodeName(kv::SkinLibraryPath()).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (library)
        if (auto last = reinterpret_cast<decltype(&kvskin_last_attach)>(
                dlsym(library, "kvskin_last_attach")))
            last(&r);
    return r;
}

QString MissingFunctionText(const char* function)
{
    // Builds the error text for a missing function exactly as the program shows it, so the child's
    // printed box text can be compared character for character.
    return kv::ErrorBoxText(std::nullopt,
                            QStringLiteral("无法找到指定DLL库文件“libkvskin.so”中的输出命令“%1”")
                                .arg(QLatin1String(function)));
}

} // namespace

// The slots run in the order they are declared, and the lookup counts they check add up across
// them: 0 after writing the library, 1 after the first ApplySkin, and 2 from the aero call onward.
class SkinBindingTest : public QObject
{
    Q_OBJECT

    // Made by the parent only: a child ends through _Exit and would leave its own behind.
    std::optional<QTemporaryDir> runDirectory_;

private slots:
    void initTestCase()
    {
        // In a child process only its one scenario runs, and it sets its run directory from the
        // environment, so no shared directory is made here.
        if (!kvtest::ChildScenario().isEmpty())
            return;
        runDirectory_.emplace();
        QVERIFY(runDirectory_->isValid());
        // Every later test in the parent resolves libkvskin.so in this directory, unless it
        // switches away for a while and then back.
        kv::SetRunDirectory(runDirectory_->path());
    }

    // Runs first, in a process where nothing is written or bound yet.
    void firstStartWritesTheCarriedLibrary()
    {
        const QString path = runDirectory_->filePath(QStringLiteral("libkvskin.so"));
        QCOMPARE(kv::SkinLibraryPath(), path);
        QVERIFY(!QFileInfo::exists(path));
        kv::EnsureSkinLibrary();
        const QByteArray written = ReadFile(path);
        // The file must match the embedded block byte for byte, with no header or padding added.
        QCOMPARE(written, AsBytes(kv::SkinLibraryBlock()));
        // The carried block is the library as built, not an older one.
        QCOMPARE(written, ReadFile(QStringLiteral(KVSKIN_LIBRARY_PATH)));
        // Writing the library binds nothing: no function has been looked up yet.
        QCOMPARE(kv::SkinFunctionLookups(), 0);
        // Only its owner may change it.
        struct stat status;
        QCOMPARE(stat(QFile::encodeName(path).constData(), &status), 0);
        // The mask 07777 keeps the permission bits together with the setuid, setgid and sticky
        // bits, so any extra bit also fails the comparison with 0644.
        QCOMPARE(status.st_mode & 07777, mode_t(0644));
        QCOMPARE(status.st_uid, geteuid());
    }

    void skinOutsideTheCatalogueHandsNoData_data()
    {
        QTest::addColumn<int>("n");
        QTest::newRow("0") << 0;
        QTest::newRow("34") << 34;
        QTest::newRow("-1") << -1;
    }
    void skinOutsideTheCatalogueHandsNoData()
    {
        QFETCH(int, n);
        const QPalette palette = QApplication::palette();
        // The call count is read before and after the call, because the earlier rows of this data
        // set have already called into the library.
        const int callsBefore = LastAttach().calls;
        // 0, 34 and -1 lie outside the 33-skin catalogue: the library is still called, but gets no
        // data.
        kv::ApplySkin(n);
        const kvskin_attach_record r = LastAttach();
        QCOMPARE(r.calls, callsBefore + 1);
        QCOMPARE(r.data, nullptr);
        QCOMPARE(r.length, 0);
        QVERIFY(r.text_empty);
        QCOMPARE(r.a + r.b + r.c, 0);
        QCOMPARE(r.accepted, 0);
        // The default look stays.
        QCOMPARE(QApplication::palette(), palette);
        QVERIFY(qApp->styleSheet().isEmpty());
        // Only the first row binds the attach function; the later rows reuse it, so the count
        // stays at 1.
        QCOMPARE(kv::SkinFunctionLookups(), 1);
    }

    void skinFiveIsHandedOverExactly()
    {
        const auto five = kv::CatalogueSkin(5);
        kv::ApplySkin(5);
        const kvskin_attach_record r = LastAttach();
        QCOMPARE(r.length, int(five.size()));
        QCOMPARE(r.crc32, kvskin::Crc32(five));
        // The library receives a pointer of its own, not the address of the embedded catalogue
        // bytes.
        QVERIFY(r.data != nullptr && r.data != five.data()); // a private copy
        QVERIFY(r.text_empty);
        QCOMPARE(r.a, 0);
        QCOMPARE(r.b, 0);
        QCOMPARE(r.c, 0);
        QCOMPARE(r.accepted, 1);
        const kvskin::Skin skin = *kvskin::ParseSkin(five);
        // The application palette and style sheet are expected to be taken from the parsed skin 5,
        // so the library's accepted skin is visibly applied.
        QCOMPARE(QApplication::palette().color(QPalette::Window).rgba(),
                 *skin.Colour(kvskin::Role::Window));
        QCOMPARE(qApp->styleSheet(), QString::fromStdString(skin.styleSheet));
    }

    void aeroIsSwitchedOn()
    {
        kv::EnableSkinAero();
        QWidget window;
        window.show();
        // Shown windows carry the property "kvskinAero" with the value "window" once aero is
        // enabled; this is what the test reads back.
        QCOMPARE(window.property("kvskinAero").toString(), QStringLiteral("window"));
        // Enabling aero looks up its function for the first time, so the count rises to 2.
        QCOMPARE(kv::SkinFunctionLookups(), 2);
    }

    void eachFunctionIsLookedUpOnce()
    {
        for (int i = 0; i < 5; ++i) {
            kv::ApplySkin(5);
            kv::EnableSkinAero();
        }
        // Five more rounds of both calls add no lookups: each function is bound once per process.
        QCOMPARE(kv::SkinFunctionLookups(), 2);
    }

    // Whatever carries the name already is left as it is; the bound library keeps
    // working.
    void existingNameIsNeverReplaced_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file of other content") << QStringLiteral("file");
        QTest::newRow("directory") << QStringLiteral("directory");
        QTest::newRow("dangling link") << QStringLiteral("link");
    }
    void existingNameIsNeverReplaced()
    {
        QFETCH(QString, kind);
        QTemporaryDir other;
        const QString path = other.filePath(QStringLiteral("libkvskin.so"));
        const QString target = other.filePath(QStringLiteral("elsewhere"));
        if (kind == QLatin1String("file")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a library");
            f.close();
            // Making the file readable only by its owner also exposes any attempt to write into it
            // or to open it for writing.
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        } else if (kind == QLatin1String("directory")) {
            QVERIFY(QDir(other.path()).mkdir(QStringLiteral("libkvskin.so")));
        } else {
            // The link points at a target that does not exist, so writing through the link would
            // create the target; the check further down catches that.
            QVERIFY(QFile::link(target, path));
        }
        struct stat before;
        // lstat describes the link itself and not its target, so an inode, mode, size or
        // modification time that differs afterwards shows the name was replaced or touched.
        QCOMPARE(lstat(QFile::encodeName(path).constData(), &before), 0);

        // The run directory is switched only for these calls and is switched back straight after,
        // so that later tests keep using the original directory.
        kv::SetRunDirectory(other.path());
        kv::EnsureSkinLibrary();
        kv::ApplySkin(5);
        kv::EnableSkinAero();
        kv::SetRunDirectory(runDirectory_->path());

        struct stat after;
        QCOMPARE(lstat(QFile::encodeName(path).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QVERIFY(!QFileInfo::exists(target));
        if (kind == QLatin1String("file"))
            QCOMPARE(ReadFile(path), QByteArray("not a library"));
        if (kind == QLatin1String("directory"))
            QVERIFY(QDir(path).isEmpty());
        // The library bound earlier keeps serving, and nothing is looked up again from the new
        // directory.
        QCOMPARE(kv::SkinFunctionLookups(), 2);
    }

    // In a fresh process: a run directory whose libkvskin.so cannot serve, and no
    // library of that name anywhere on the search path, end the program through the
    // error box with exit code -1 (255).
    void unusableLibraryEndsTheProgram_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("function");
        QTest::newRow("directory")
            << QStringLiteral("directory") << QStringLiteral("kvskin_attach_res");
        QTest::newRow("truncated library")
            << QStringLiteral("truncated") << QStringLiteral("kvskin_attach_res");
        QTest::newRow("foreign file")
            << QStringLiteral("foreign") << QStringLiteral("kvskin_attach_res");
        QTest::newRow("library without kvskin_set_aero")
            << QStringLiteral("attach-only") << QStringLiteral("kvskin_set_aero");
        // The real library, but someone else could have written it.
        QTest::newRow("library writable by all")
            << QStringLiteral("mode 0777") << QStringLiteral("kvskin_attach_res");
        QTest::newRow("library writable by the group")
            << QStringLiteral("mode 0664") << QStringLiteral("kvskin_attach_res");
        QTest::newRow("library of another user")
            << QStringLiteral("owner nobody") << QStringLiteral("kvskin_attach_res");
    }
    void unusableLibraryEndsTheProgram()
    {
        QFETCH(QString, kind);
        QFETCH(QString, function);
        // In the child this branch plays the scenario; in the parent the same slot builds the
        // directory and starts the child.
        if (kvtest::ChildScenario() == kind) {
            kv::SetRunDirectory(qEnvironmentVariable("KV_SKIN_RUN_DIR"));
            // A timer polls every 10 ms for the modal error box, because ApplySkin does not return
            // while the box is open.
            auto* answer = new QTimer(qApp);
            connect(answer, &QTimer::timeout, [answer] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box)
                    return;
                answer->stop();
                // The box text is printed between markers, so the parent can pick it out of any
                // other output the child writes.
                std::printf("BOX[%s]BOX\n", box->text().toUtf8().constData());
                std::fflush(stdout);
                // Clicking the first button closes the box; the program is then expected to end
                // with exit code 255 and never reach the QFAIL.
                box->buttons().first()->click();
            });
            answer->start(10);
            kv::ApplySkin(5);
            kv::EnableSkinAero();
            QFAIL("the skin calls returned");
        }

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("libkvskin.so"));
        // A copy cut short: the loader would map past its end and crash the program.
        const QByteArray content = kind == QLatin1String("truncated")
                                       ? AsBytes(kv::SkinLibraryBlock()).left(4096)
                                       : QByteArray("[skin]\nname=foreign\n");
        if (kind == QLatin1String("directory")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("libkvskin.so")));
        } else if (kind == QLatin1String("truncated") || kind == QLatin1String("foreign")) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        } else if (kind == QLatin1String("attach-only")) {
            QVERIFY(QFile::copy(QStringLiteral(KV_ATTACH_ONLY_PATH), path));
        } else {
            QVERIFY(QFile::copy(QStringLiteral(KVSKIN_LIBRARY_PATH), path));
            const QByteArray name = QFile::encodeName(path);
            if (kind == QLatin1String("owner nobody")) {
                QVERIFY2(geteuid() == 0,
                         "giving a file to another user needs root: run the tests as root");
                // The mode is set to 0644 before the owner is changed, so the only thing wrong
                // with the file is who owns it.
                QCOMPARE(chmod(name.constData(), 0644), 0);
                QCOMPARE(chown(name.constData(), 65534, 65534), 0);
            } else {
                // "mode 0777" gives 0777 and "mode 0664" gives 0664; in both cases the content is
                // the real library.
                QCOMPARE(chmod(name.constData(), kind.endsWith(u"0777") ? 0777 : 0664), 0);
            }
        }

        QProcessEnvironment env;
        env.insert(QStringLiteral("KV_SKIN_RUN_DIR"), dir.path());
        // The child is given this test function with the current data tag, so it runs exactly this
        // row, and it reads the directory from KV_SKIN_RUN_DIR.
        const kvtest::ChildOutcome outcome = kvtest::RunChild(
            QStringLiteral("unusableLibraryEndsTheProgram:") + QTest::currentDataTag(), kind, env);
        QVERIFY2(!outcome.crashed, qPrintable(outcome.output));
        QCOMPARE(outcome.exitCode, 255);
        const qsizetype begin = outcome.output.indexOf(QLatin1String("BOX["));
        const qsizetype end = outcome.output.indexOf(QLatin1String("]BOX"));
        QVERIFY2(begin >= 0 && end > begin, qPrintable(outcome.output));
        // The offset begin + 4 skips the four characters of "BOX["; the text up to "]BOX" must be
        // the missing-function message for the function named in this row.
        QCOMPARE(outcome.output.mid(begin + 4, end - begin - 4),
                 MissingFunctionText(function.toLatin1().constData()));

        // The failed attempt must leave what was there as it was: the directory stays empty and a
        // written file keeps its bytes.
        if (kind == QLatin1String("directory"))
            QVERIFY(QDir(path).isEmpty());
        if (kind == QLatin1String("truncated") || kind == QLatin1String("foreign"))
            QCOMPARE(ReadFile(path), content);
    }
};

QTEST_MAIN(SkinBindingTest)
#include "tst_skinbinding.moc"
