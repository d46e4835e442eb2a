#include "Startup.h"

#include "app/FontConfiguration.h"
#include "app/Toolkit.h"
#include "app/Translation.h"
#include "store/StoreConnection.h"
#include "windows/Banner.h"
#include "windows/StoreDialogs.h"

#include <QByteArray>
#include <QFile>

#include <thread>

#include <sys/resource.h>

#include <unistd.h>

namespace kv {

std::thread StartWorkAhead()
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
    // One thread, in the order the login window's creation needs them: fonts and banner
    // before its store open. A second one beside the toolkit's own start would slow that
    // down on a two-core machine. Lower priority: when the cores are all taken, the
    // window's own thread goes first.
    return std::thread([store] {
        setpriority(PRIO_PROCESS, 0, 10); // this thread only, on Linux
        LoadFontConfiguration();
        BannerPicture();
        if (!store.isEmpty())
            StoreConnection::PrepareKey(store, QString::fromUtf8(kStorePassword));
    });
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
