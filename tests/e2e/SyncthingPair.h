/*
 * Runs two Syncthing processes for the tests, each in its own temporary home with its own ports,
 * device ID and REST key. Each instance must call Generate before either calls Configure, because
 * Configure writes both its own device ID and port and the other's into config.xml. After that,
 * Start launches the process and waits until the REST interface answers. Tests then drive both
 * instances through Get and Post, used by SetPaused, Connected, Scan and Complete. Stop, or the
 * destructor, shuts the process down.
 */
#pragma once

// Two Syncthing instances on this machine for the tests, each with its own home folder and
// device keys made at test time by `syncthing generate`, sharing one folder between them:
// on loopback only, with the other device's address given, and announcing, relays, NAT
// traversal, crash and usage reporting and upgrades all off. Driven through their REST
// interface (on 127.0.0.1 too).

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace kvtest {

inline constexpr char kSyncFolder[] = "keyvora";

// A port free on 127.0.0.1 now.
inline int FreeLoopbackPort()
{
    QTcpServer server;
    // Port 0 lets the system pick any free port; 0 is returned when listening fails.
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

class SyncthingInstance
{
public:
    ~SyncthingInstance() { Stop(); }

    // Makes the home folder's keys; the device ID, or empty with the reason in `error`.
    bool Generate(QString* error)
    {
        // Both ports are chosen here and kept, so that Configure can write them into this
        // instance's configuration and into the other instance's.
        listenPort_ = FreeLoopbackPort();
        guiPort_ = FreeLoopbackPort();
        QProcess generate;
        generate.setProcessChannelMode(QProcess::MergedChannels);
        generate.setProcessEnvironment(Environment());
        generate.start("syncthing", {"generate", "--home=" + home_.path(), "--no-default-folder",
                                     "--skip-port-probing"});
        // A timeout fails just as a nonzero exit does; with merged channels, the error text
        // carries both stdout and stderr.
        if (!generate.waitForFinished(60000) || generate.exitCode() != 0) {
            *error = "syncthing generate failed: " + QString::fromUtf8(generate.readAll());
            return false;
        }
        QProcess id;
        id.setProcessEnvironment(Environment());
        id.start("syncthing", {"serve", "--home=" + home_.path(), "--device-id"});
        id.waitForFinished(60000);
        deviceId_ = QString::fromLatin1(id.readAllStandardOutput()).trimmed();
        // Eight groups of seven uppercase letters or digits joined by hyphens, 8×7+7 = 63
        // characters; anything else, such as an empty or error output, is refused.
        static const QRegularExpression form("^[A-Z0-9]{7}(-[A-Z0-9]{7}){7}$");
        if (!form.match(deviceId_).hasMatch()) {
            *error = "no device ID: " + deviceId_;
            return false;
        }
        // The key is the first 32 hex digits of the SHA-256 of the device ID, so it is fixed per
        // instance. Configure writes it into the gui section, and Request sends it as X-API-Key.
        apiKey_ = QString::fromLatin1(
            QCryptographicHash::hash(deviceId_.toLatin1(), QCryptographicHash::Sha256)
                .toHex()
                .left(32));
        return true;
    }

    // The whole configuration, written over the generated one: the folder shared with
    // `other` only.
    void Configure(const QString& folder, const SyncthingInstance& other)
    {
        folder_ = folder;
        const auto device = [](const SyncthingInstance& d, const QString& name) {
            return QStringLiteral("    <device id=\"%1\" name=\"%2\" compression=\"metadata\" "
                                  "introducer=\"false\">\n"
                                  "        <address>tcp://127.0.0.1:%3</address>\n"
                                  "        <autoAcceptFolders>false</autoAcceptFolders>\n"
                                  "    </device>\n")
                .arg(d.deviceId_, name)
                .arg(d.listenPort_);
        };
        // Braced names are placeholders filled in below. With the watcher off and an hourly
        // rescan, tests call Scan to pick up changes.
        QString config = QStringLiteral(
            "<configuration version=\"36\">\n"
            "    <folder id=\"{folder-id}\" label=\"{folder-id}\" path=\"{path}\" "
            "type=\"sendreceive\" rescanIntervalS=\"3600\" fsWatcherEnabled=\"false\" "
            "ignorePerms=\"false\" autoNormalize=\"true\">\n"
            "        <device id=\"{this-id}\"></device>\n"
            "        <device id=\"{other-id}\"></device>\n"
            "        <maxConflicts>-1</maxConflicts>\n"
            "    </folder>\n"
            "{this-device}{other-device}"
            "    <gui enabled=\"true\" tls=\"false\">\n"
            "        <address>127.0.0.1:{gui-port}</address>\n"
            "        <apikey>{api-key}</apikey>\n"
            "    </gui>\n"
            "    <options>\n"
            "        <listenAddress>tcp://127.0.0.1:{listen-port}</listenAddress>\n"
            "        <globalAnnounceServer></globalAnnounceServer>\n"
            "        <globalAnnounceEnabled>false</globalAnnounceEnabled>\n"
            "        <localAnnounceEnabled>false</localAnnounceEnabled>\n"
            "        <relaysEnabled>false</relaysEnabled>\n"
            "        <natEnabled>false</natEnabled>\n"
            "        <stunKeepaliveStartS>0</stunKeepaliveStartS>\n"
            "        <stunServer></stunServer>\n"
            "        <startBrowser>false</startBrowser>\n"
            "        <urAccepted>-1</urAccepted>\n"
            "        <autoUpgradeIntervalH>0</autoUpgradeIntervalH>\n"
            "        <crashReportingEnabled>false</crashReportingEnabled>\n"
            "        <announceLANAddresses>false</announceLANAddresses>\n"
            "        <reconnectionIntervalS>1</reconnectionIntervalS>\n"
            "    </options>\n"
            "</configuration>\n");
        // Only the path is escaped, because it goes into an XML attribute (a & becomes &amp;).
        // IDs, digits and hex need no escaping.
        config.replace("{this-device}", device(*this, "this"))
            .replace("{other-device}", device(other, "other"))
            .replace("{folder-id}", QLatin1String(kSyncFolder))
            .replace("{path}", folder.toHtmlEscaped())
            .replace("{this-id}", deviceId_)
            .replace("{other-id}", other.deviceId_)
            .replace("{gui-port}", QString::number(guiPort_))
            .replace("{api-key}", apiKey_)
            .replace("{listen-port}", QString::number(listenPort_));
        QFile file(ConfigPath());
        // If the file cannot be opened, the generated configuration stays as it was, with no error
        // reported.
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(config.toUtf8());
    }

    QString ConfigPath() const { return home_.filePath("config.xml"); }
    QString DeviceId() const { return deviceId_; }
    int ListenPort() const { return listenPort_; }
    int GuiPort() const { return guiPort_; }
    QString Log() const { return QString::fromUtf8(FileText(home_.filePath("syncthing.log"))); }

    bool Start()
    {
        process_.setProcessEnvironment(Environment());
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(home_.filePath("syncthing.out"));
        process_.start("syncthing",
                       {"serve", "--home=" + home_.path(), "--no-browser", "--no-restart",
                        "--no-upgrade", "--logfile=" + home_.filePath("syncthing.log")});
        if (!process_.waitForStarted(10000))
            return false;
        QElapsedTimer clock;
        clock.start();
        // Polls every 100 ms for up to 60 s and gives up early if the process exits. Until REST is
        // up, Get returns an empty object, so the value read is not "pong".
        while (clock.elapsed() < 60000 && process_.state() == QProcess::Running) {
            if (Get("/rest/system/ping").value("ping").toString() == QLatin1String("pong"))
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    void Stop()
    {
        // Returns at once for a process never started or already ended, so the destructor can
        // follow an explicit Stop.
        if (process_.state() == QProcess::NotRunning)
            return;
        // Asks for an orderly shutdown first; the process is killed only if it is still running
        // after 15 s.
        Post("/rest/system/shutdown");
        if (!process_.waitForFinished(15000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    QJsonObject Get(const QString& path, const QUrlQuery& query = {})
    {
        return Request("GET", path, query);
    }
    QJsonObject Post(const QString& path, const QUrlQuery& query = {})
    {
        return Request("POST", path, query);
    }

    // Pauses or resumes the other device (the link between the two).
    void SetPaused(const SyncthingInstance& other, bool paused)
    {
        // Pauses the other device as seen from this instance, which drops the connection between
        // the two.
        Post(paused ? "/rest/system/pause" : "/rest/system/resume",
             QUrlQuery{{"device", other.deviceId_}});
    }
    bool Connected(const SyncthingInstance& other)
    {
        // A missing key anywhere in the chain gives an empty value, so this is false when the
        // request fails or the device is not listed.
        return Get("/rest/system/connections")
            .value("connections")
            .toObject()
            .value(other.deviceId_)
            .toObject()
            .value("connected")
            .toBool();
    }
    // Scans the folder now (waits for the scan).
    void Scan() { Post("/rest/db/scan", QUrlQuery{{"folder", kSyncFolder}}); }
    // Whether this instance has everything the other announced, and the other everything
    // this one has, as the REST interface reports it.
    bool Complete(const SyncthingInstance& other)
    {
        const QJsonObject status = Get("/rest/db/status", QUrlQuery{{"folder", kSyncFolder}});
        const QJsonObject completion = Get(
            "/rest/db/completion", QUrlQuery{{"folder", kSyncFolder}, {"device", other.deviceId_}});
        // The default of -1 keeps a missing count from passing as 0; all four conditions must
        // hold.
        return status.value("state").toString() == QLatin1String("idle") &&
               status.value("needTotalItems").toInt(-1) == 0 &&
               completion.value("completion").toDouble() == 100.0 &&
               completion.value("needItems").toInt(-1) == 0;
    }

private:
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // HOME points into the temporary folder, so Syncthing touches nothing in the user's real
        // home.
        environment.insert("HOME", home_.path());
        environment.insert("STNOUPGRADE", "1");
        environment.insert("STNODEFAULTFOLDER", "1");
        environment.insert("STNORESTART", "1");
        // These are removed from the child's environment only, so Syncthing's own connections go
        // out without a proxy.
        for (const char* proxy :
             {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
            environment.remove(proxy);
        return environment;
    }

    static QByteArray FileText(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QJsonObject Request(const QByteArray& verb, const QString& path, const QUrlQuery& query)
    {
        // The path is appended right after the port, so it must begin with "/".
        QUrl url(QStringLiteral("http://127.0.0.1:%1%2").arg(guiPort_).arg(path));
        url.setQuery(query);
        QNetworkRequest request(url);
        request.setRawHeader("X-API-Key", apiKey_.toLatin1());
        request.setTransferTimeout(60000);
        // The reply is deleted when this method returns, after its body has been read.
        std::unique_ptr<QNetworkReply> reply(
            network_.sendCustomRequest(request, verb, QByteArray()));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // If the reply has already finished, its finished signal was already emitted, and entering
        // the loop would never return.
        if (!reply->isFinished())
            loop.exec();
        // An error reply or a body that is not JSON yields an empty object, which callers read as
        // empty or false values.
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

    // Removed with its contents when the instance is destroyed; ~SyncthingInstance calls Stop
    // before any member is destroyed.
    QTemporaryDir home_;
    QString folder_;
    QString deviceId_;
    QString apiKey_;
    int listenPort_ = 0;
    int guiPort_ = 0;
    // Kept as a member so the server keeps running after Start returns, until Stop ends it.
    QProcess process_;
    QNetworkAccessManager network_;
};

} // namespace kvtest
