#include "MainWindow.h"

// Before a sealed user's list shows: what the store holds that this program did not leave
// there (records deleted, put back older, or put back after being deleted), said once.

#include "app/Dialogs.h"

#include <algorithm>

namespace kv {
namespace {

QString IdList(QStringList ids)
{
    std::sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return QStringLiteral("编号 ") + ids.join(u'、');
}

QString OutsideChangesText(const RecordListFindings& findings)
{
    QStringList lines{QStringLiteral("自上次使用以来，有记录在本程序之外被改动：")};
    if (!findings.missing.isEmpty())
        lines << QStringLiteral("不见了的记录：") + IdList(findings.missing);
    if (!findings.older.isEmpty())
        lines << QStringLiteral("换成了较早内容的记录：") + IdList(findings.older);
    if (!findings.unlisted.isEmpty())
        lines << QStringLiteral("删除后又出现的记录：") + IdList(findings.unlisted);
    if (findings.unreadable)
        lines << QStringLiteral("记录清单打不开，无法核对。");
    lines << QStringLiteral("下次登录不再提示。");
    return lines.join(u'\n');
}

} // namespace

void MainWindow::TellOfOutsideChanges(const StoredSums& walked)
{
    const StoreOutcome<RecordListFindings> findings = records_->CheckRecordList(&walked);
    // A store that cannot be read says so when the list is read next.
    if (!findings.ok() || findings->IsEmpty())
        return;
    ShowMessage(OutsideChangesText(*findings));
    // Told once: the table as it stands becomes the list (a store that cannot be written
    // tells again next time).
    records_->AcceptRecordList();
}

} // namespace kv
