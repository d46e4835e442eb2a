// Chinese input: the input-method frontends of ibus (shipped with Qt) and fcitx5 (installed
// by the setup script) are where Qt 6 looks for them, and Qt can load them, so that
// QT_IM_MODULE=ibus or QT_IM_MODULE=fcitx reaches the person's input method.
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QTest>

class InputMethodsTest : public QObject
{
    Q_OBJECT
private slots:
    void frontendLoads_data();
    void frontendLoads();
};

void InputMethodsTest::frontendLoads_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("ibus") << "ibus";
    QTest::newRow("fcitx5") << "fcitx";
}

void InputMethodsTest::frontendLoads()
{
    QFETCH(QString, key);
    const QDir folder(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                      QStringLiteral("/platforminputcontexts"));
    QStringList seen;
    for (const QString& file : folder.entryList(QDir::Files)) {
        QPluginLoader loader(folder.filePath(file));
        const QJsonArray keys =
            loader.metaData().value(QStringLiteral("MetaData")).toObject().value("Keys").toArray();
        for (const auto& each : keys)
            seen << each.toString();
        if (!keys.contains(key))
            continue;
        QVERIFY2(loader.load(), qPrintable(loader.errorString()));
        return;
    }
    QFAIL(qPrintable(QStringLiteral("no frontend for %1 in %2 (found: %3)")
                         .arg(key, folder.path(), seen.join(QStringLiteral(", ")))));
}

QTEST_GUILESS_MAIN(InputMethodsTest)
#include "tst_inputmethods.moc"
