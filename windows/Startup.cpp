#include "Startup.h"

#include "app/Toolkit.h"
#include "app/Translation.h"
#include "store/StoreConnection.h"
#include "windows/StoreDialogs.h"

#include <QByteArray>
#include <QFile>

#include <unistd.h>

namespace kv {

void StartStoreKeyDerivation()
{
    // The program's folder as the kernel names the executable; ProgramDirectory() is not
    // asked before the application exists. When this guess is wrong, the first open
    // derives the key itself.
    char executable[4096];
    const ssize_t length = readlink("/proc/self/exe", executable, sizeof executable);
    if (length <= 0 || length >= ssize_t(sizeof executable))
        return;
    const QByteArray path(executable, length);
    const QString directory = QFile::decodeName(path.left(path.lastIndexOf('/')));
    StoreConnection::DeriveKeyAhead(StorePath(directory), QString::fromUtf8(kStorePassword));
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
