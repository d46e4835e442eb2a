#include "Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace kv {
namespace {

// Guarded: the application object deletes it when it goes.
QPointer<QTranslator> installed;
QString installedFrom;

} // namespace

void RemoveToolkitTranslation()
{
    if (!installed)
        return;
    QCoreApplication::removeTranslator(installed);
    delete installed.data();
}

bool InstallToolkitTranslation(const QString& directory)
{
    const QString folder =
        directory.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : directory;
    if (installed && installedFrom == folder)
        return true;
    RemoveToolkitTranslation();
    // Owned by the application object, so it lives exactly as long as the texts it serves.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    installed = translator;
    installedFrom = folder;
    return true;
}

} // namespace kv
