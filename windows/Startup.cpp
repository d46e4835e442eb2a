#include "Startup.h"

#include "app/FontConfiguration.h"
#include "app/ProgramDirectory.h"
#include "app/Toolkit.h"
#include "app/Translation.h"
#include "store/engine/StoreConnection.h"
#include "windows/Banner.h"
#include "windows/StoreDialogs.h"

#include <QThread>

#include <thread>

#include <sys/resource.h>

namespace kv {

WorkAhead::WorkAhead(std::thread thread, std::shared_ptr<std::atomic<bool>> done)
    : thread_(std::move(thread)), done_(std::move(done))
{
}

WorkAhead::~WorkAhead()
{
    if (thread_.joinable())
        thread_.detach();
}

bool WorkAhead::Finish()
{
    if (!thread_.joinable())
        return true;
    if (done_->load()) {
        thread_.join();
        return true;
    }
    thread_.detach();
    return false;
}

WorkAhead StartWorkAhead()
{
    // Qt takes the first thread that asks for its thread data as its main thread. The
    // thread below makes a Qt object (the banner is read through QFile) and may still be
    // deriving the key while the application is made; had it asked first, the
    // application would be made off Qt's main thread ("QApplication was not created in
    // the main() thread") and its events would go astray. Asked here, before it starts.
    QThread::currentThread();
    // The program's folder by the same descriptor as every other file of the program,
    // asked without Qt, which does not exist yet. Without an answer the first open
    // derives the key itself.
    const QString directory = ProgramDirectoryFromKernel();
    const QString store = directory.isEmpty() ? QString() : StorePath(directory);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // One thread, in the order the login window's creation needs them: fonts and banner
    // before its store open. A second one beside the toolkit's own start would slow that
    // down on a two-core machine. Lower priority: when the cores are all taken, the
    // window's own thread goes first.
    std::thread thread([store, done] {
        setpriority(PRIO_PROCESS, 0, 10); // this thread only, on Linux
        LoadFontConfiguration();
        BannerPicture();
        if (!store.isEmpty())
            StoreConnection::PrepareKey(store, QString::fromUtf8(kStorePassword));
        done->store(true);
    });
    return WorkAhead(std::move(thread), std::move(done));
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
