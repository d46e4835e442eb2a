#include "store/Provision.h"

#include "store/Engine.h"
#include "store/StoreVerdict.h"

#include <sqlite3.h>

namespace kv {

QStringList EmptyStoreSchema()
{
    return {QStringLiteral("CREATE TABLE management (username TEXT COLLATE NOCASE, "
                           "password1 TEXT, password2 TEXT)")};
}

bool CreateEmptyStore(const QString& path, const QString& password, QString* error)
{
    return engine::CreateNew(path, password, EmptyStoreSchema(), error);
}

StoreReport CheckStore(const QString& path, const QString& password)
{
    StoreReport report;
    QString reason;
    sqlite3* db = engine::OpenExisting(path, password, &reason, &report.busy);
    if (!db) {
        report.problems << reason;
        return report;
    }
    report.opened = true;
    report.findings = JudgeStore(db, &report.users);
    for (const StoreFinding& finding : report.findings)
        report.problems << finding.text;
    report.intact = report.findings.isEmpty();
    engine::CloseHandle(db);
    return report;
}

} // namespace kv
