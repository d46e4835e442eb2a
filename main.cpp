// Keyvora: start-up. The toolkit loads the login window and runs the message loop.
#include "app/Toolkit.h"
#include "windows/Startup.h"

#include <QApplication>

#include <thread>

int main(int argc, char** argv)
{
    std::thread ahead = kv::StartWorkAhead();
    QApplication application(argc, argv);
    kv::PrepareProgram();
    const int code = kv::RunProgram<kv::LoginWindow>();
    // Long done by now; joined so that nothing of it can run into the process's shutdown.
    ahead.join();
    return code;
}
