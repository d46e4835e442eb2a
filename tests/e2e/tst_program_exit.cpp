// The real program's exit codes: closing the start-up window ends it with 0.
#include "support/XSession.h"

#include <QTest>

class TstProgramExit : public QObject
{
    Q_OBJECT

private slots:
    void escOnTheStartWindowEndsWithZero()
    {
        kvtest::XSession x;
        QVERIFY2(x.Start(), "Xvfb did not start");
        QTemporaryDir dir;
        const QString program = kvtest::PrepareRunDirectory(dir);
        QVERIFY(kvtest::ProvisionStore(dir.path()));

        QProcess keyvora;
        // The program gets the X session's environment so that its window opens on the Xvfb
        // display rather than the host's.
        keyvora.setProcessEnvironment(x.Environment());
        keyvora.setWorkingDirectory(dir.path());
        keyvora.start(program, {});
        QVERIFY(keyvora.waitForStarted());
        // The title is matched as a pattern anchored at its start, and an empty id means no such
        // window appeared.
        const QString window = x.WaitForWindow(QStringLiteral("^Keyvora-"));
        QVERIFY2(!window.isEmpty(), "the login window did not appear");

        x.Keys(window, {"Escape"});
        // A crash would report CrashExit, so the exit status is checked before the code.
        QVERIFY(keyvora.waitForFinished(15000));
        QCOMPARE(keyvora.exitStatus(), QProcess::NormalExit);
        QCOMPARE(keyvora.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TstProgramExit)
#include "tst_program_exit.moc"
