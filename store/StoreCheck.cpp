/*
 * Opens the store, collects JudgeStore's findings and per-user counts into a report, and closes
 * the handle before returning.
 */
#include "store/StoreCheck.h"

#include "store/StoreVerdict.h"
#include "store/engine/Engine.h"

#include "store/engine/Sqlite.h"

namespace kv {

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
    // The report is intact only when the store opened and JudgeStore found nothing.
    report.intact = report.findings.isEmpty();
    engine::CloseHandle(db);
    return report;
}

} // namespace kv
