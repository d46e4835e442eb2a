#include "Startup.h"

#include "app/Toolkit.h"
#include "app/Translation.h"
#include "store/StoreConnection.h"
#include "windows/StoreDialogs.h"

namespace kv {

void PrepareProgram()
{
    // The store's key derivation runs beside the making of the login window, whose
    // creation opens the store.
    StoreConnection::DeriveKeyAhead(StorePath(RunDirectory()), QString::fromUtf8(kStorePassword));
    // Qt's own texts in Chinese; without the translation file they stay in English.
    InstallToolkitTranslation();
    static AppStoreHost storeHost;
    SetStoreHost(&storeHost);
    AddExitHook([] { StoreConnection::CloseAll(); });
}

} // namespace kv
