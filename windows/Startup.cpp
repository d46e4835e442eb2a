#include "Startup.h"

#include "app/Toolkit.h"
#include "app/Translation.h"
#include "store/StoreConnection.h"
#include "windows/StoreDialogs.h"

namespace kv {

void PrepareProgram()
{
    // Qt's own texts in Chinese; without the translation file they stay in English.
    InstallToolkitTranslation();
    static AppStoreHost storeHost;
    SetStoreHost(&storeHost);
    AddExitHook([] { StoreConnection::CloseAll(); });
}

} // namespace kv
