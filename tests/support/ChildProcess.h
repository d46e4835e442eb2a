#pragma once

// Paths that end the process (the error box, ExitProgram) are tested in a child: the
// test program runs itself again with one test function selected and KV_CHILD naming
// the scenario; that function then plays the scenario instead of its parent part.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace kvtest {

inline QString ChildScenario()
{
    return qEnvironmentVariable("KV_CHILD");
}

struct ChildOutcome
{
    int exitCode = -1;
    bool crashed = false;
    QString output;
};

// Runs this test program's function `testFunction` with KV_CHILD=scenario. The child
// ends without unwinding, so the temporary directories it makes (its test object's
// included) would stay: it makes them inside one that this side owns and removes.
inline ChildOutcome RunChild(const QString& testFunction, const QString& scenario,
                             const QProcessEnvironment& extra = {})
{
    QTemporaryDir childTemp;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KV_CHILD"), scenario);
    env.insert(QStringLiteral("TMPDIR"), childTemp.path());
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {testFunction});
    // A child still running after a minute has hung: it counts as crashed, never as an
    // exit with the code QProcess reports for a process that has not ended.
    const bool ended = child.waitForFinished(60000);
    ChildOutcome outcome;
    outcome.output = QString::fromUtf8(child.readAll());
    if (!ended) {
        child.kill();
        child.waitForFinished();
        outcome.output += QStringLiteral("\n(the child did not end within a minute)");
        outcome.crashed = true;
        return outcome;
    }
    outcome.crashed = child.exitStatus() != QProcess::NormalExit;
    outcome.exitCode = child.exitCode();
    return outcome;
}

} // namespace kvtest
