#include "Startup.h"

#include "app/FontConfiguration.h"
#include "app/Toolkit.h"
#include "app/Translation.h"
#include "store/StoreConnection.h"
#include "windows/StoreDialogs.h"

#include <QByteArray>
#include <QFile>

#include <thread>

#include <unistd.h>

namespace kv {

void StartWorkAhead()
{
    // The program's folder as the kernel names the executable; ProgramDirectory() is not
    // asked before the application exists. When this guess is wrong, the first open
    // derives the key itself.
    QString store;
    char executable[4096];
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable);
    if (length > 0 && length < ssize_t(sizeof executable)) {
        const QByteArray path(executable, length);
        store = StorePath(QFile::decodeName(path.left(path.lastIndexOf('/'))));
    }
    // One thread, fonts first: the login window's first text comes before its store open.
    // Two threads beside the toolkit's own start would slow it down on a two-core machine.
    std::thread([store] {
        LoadFontConfiguration();
        if (!store.isEmpty())
            StoreConnection::PrepareKey(store, QString::fromUtf8(kStorePassword));
    }).detach();
}

void PrepareProgram()
{
    // Qt's own texts in Chinese; without the translation file they stay in English.
    InstallToolkitTranslation();
    static AppStoreHost storeHost;
    SetStoreHost(&storeHost);
    AddExitHook([] { StoreConnection::CloseAll(); });
}

} // namespace kv
