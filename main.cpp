// Keyvora: start-up. The toolkit loads the login window and runs the message loop.
#include "app/Toolkit.h"
#include "app/Trace.h"
#include "windows/LoginFlow.h"
#include "windows/Startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    kv::TraceMark("start-main");
    kv::WorkAhead ahead = kv::StartWorkAhead();
    QApplication application(argc, argv);
    kv::TraceMark("start-application");
    kv::PrepareProgram();
    const int code = kv::RunLoginWindow();
    // Long done by now and joined, so that nothing of it runs into the process's shutdown.
    // Should it still be running, the program ends without waiting for it.
    if (!ahead.Finish())
        kv::ExitProgram(code);
    return code;
}
