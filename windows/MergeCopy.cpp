/*
 * Merges the logged-in user's records into this store, either from a store file picked in a dialog
 * or, at login, from the conflict copies found beside the store. For a picked file, the copy is
 * opened on a second local connection, the user's session there is checked with the password typed
 * for it, and the records are merged before the login users are. Conflict copies are merged by
 * MergeConflictCopies, and this code only turns each result into lines. Both paths end in a single
 * message and return whether this user's records changed.
 */
#include "windows/MergeCopy.h"

#include "app/Dialogs.h"
#include "app/Toolkit.h"
#include "store/ConflictCopies.h"
#include "store/LoginUsers.h"
#include "store/SecretKey.h"
#include "store/UserRecords.h"
#include "store/engine/Provision.h"
#include "store/engine/StoreConnection.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>

#include <algorithm>

namespace kv {
namespace {

// Shows the path with native separators, and every refusal adds that no record was changed.
QString Refused(const QString& path, const QString& reason)
{
    return QStringLiteral("无法合并 %1\n%2\n没有改动任何记录。")
        .arg(QDir::toNativeSeparators(path), reason);
}

// The user's session in the other copy (opened on `other`) with the password typed for it;
// none, with the reason said, when it cannot be had.
std::shared_ptr<Session> OpenOtherCopy(StoreConnection& other, const QString& path,
                                       const QString& user, const QString& password,
                                       const FailureReport& report)
{
    // The file is opened with the fixed store password, not the user's. A file that will not open
    // is told to the user directly rather than through `report`.
    if (!other.OpenCopy(path, QString::fromLatin1(kStorePassword))) {
        ShowMessage(Refused(path, QStringLiteral("这个文件不是能打开的存储文件。")));
        return nullptr;
    }
    const StoreOutcome<LoginAttempt> login = LoginUsers(other).JudgeLogin(user, password);
    // Only a failure to read the login users goes to `report`. A reading that works but does not
    // accept the login becomes a plain refusal below.
    if (!login.ok()) {
        report(login.status, QStringLiteral("无法读取副本中的登录用户，没有合并"));
        return nullptr;
    }
    // Any verdict other than Accepted gets the same message naming the user, whether the user is
    // missing or the password is wrong.
    if (login->verdict != LoginVerdict::Accepted) {
        ShowMessage(
            Refused(path, QStringLiteral("副本中没有登录用户 %1，或口令不能打开它。").arg(user)));
        return nullptr;
    }
    return login->session;
}

// What merging the login users themselves did, one line each; none when nothing.
QStringList UsersMergedText(const QString& copy, const LoginUserMerge& users)
{
    const QString separator = QStringLiteral("、");
    QStringList lines;
    // Each list gives at most one line, in a fixed order. An empty merge gives no lines, so
    // callers can append the result without leaving blank lines.
    if (!users.added.isEmpty())
        lines << QStringLiteral("已从 %1 新增登录用户 %2（连同其记录）。")
                     .arg(copy, users.added.join(separator));
    if (!users.deleted.isEmpty())
        lines << QStringLiteral("登录用户 %1 在 %2 中已删除，这里也已删除。")
                     .arg(users.deleted.join(separator), copy);
    if (!users.passwordTaken.isEmpty())
        lines << QStringLiteral("登录用户 %1 的口令在 %2 中改得更晚，已采用。")
                     .arg(users.passwordTaken.join(separator), copy);
    if (!users.kept.isEmpty())
        lines << QStringLiteral("登录用户 %1 在 %2 中已删除，但正在这里登录，保留。")
                     .arg(users.kept.join(separator), copy);
    if (!users.clashing.isEmpty())
        lines << QStringLiteral("登录用户 %1 没有从 %2 新增：这里已有只差大小写的同名登录用户。")
                     .arg(users.clashing.join(separator), copy);
    return lines;
}

} // namespace

bool MergeRecordsFromCopy(QWidget* window, StoreConnection& connection, UserRecords& records,
                          const FailureReport& report)
{
    const QString path =
        QFileDialog::getOpenFileName(window, QStringLiteral("合并记录"), RunDirectory(),
                                     QStringLiteral("Keyvora 存储文件 (*.mdb);;所有文件 (*)"),
                                     nullptr, QFileDialog::DontUseNativeDialog);
    // Cancelling the file dialog returns false because nothing changed.
    if (path.isEmpty())
        return false;
    // The records merged are those of the user logged in here, so the copy must hold a login user
    // with the same name.
    const QString user = records.User().name;
    bool given = false;
    QString password =
        QInputDialog::getText(window, QStringLiteral("合并记录"),
                              QStringLiteral("请输入 %1 在这个副本中的登录口令：").arg(user),
                              QLineEdit::Password, QString(), &given);
    // `given` is false only on Cancel. An empty password with OK still goes on to the login check.
    if (!given)
        return false;
    // `other` lives only for this call. The session and the UserRecords built on it are used only
    // within it.
    StoreConnection other;
    const std::shared_ptr<Session> there = OpenOtherCopy(other, path, user, password, report);
    // Wiped right after the login attempt and before the outcome is tested, so the typed password
    // is cleared on both the failing and the succeeding path.
    Wipe(password);
    if (!there)
        return false;
    // The copy's records are read on a second thread while this store's are.
    const StoreOutcome<MergePlan> plan = records.MergeFrom(UserRecords(other, there));
    // Returning here means the login users are never merged when the records could not be.
    if (!plan.ok()) {
        report(plan.status, QStringLiteral("无法合并，没有改动任何记录"));
        return false;
    }
    // Counts the changes whose old version went to history. For example, 3 changes with 2 marked
    // toHistory give "修改 3 条（2 个旧版本…）".
    const auto kept = std::count_if(plan->changed.cbegin(), plan->changed.cend(),
                                    [](const MergePlan::Change& c) { return c.toHistory; });
    QStringList lines{QStringLiteral("已从 %1 合并 %2 的记录：新增 %3 条，修改 %4 条（%5 个旧版本"
                                     "存入历史），删除 %6 条。")
                          .arg(QDir::toNativeSeparators(path), user)
                          .arg(plan->added.size())
                          .arg(plan->changed.size())
                          .arg(kept)
                          .arg(plan->deleted.size())};
    // Then the login users themselves, in a transaction of their own.
    const StoreOutcome<LoginUserMerge> users = MergeLoginUsers(connection, other, user);
    // A failed login-user merge does not undo the record merge; its reason is only added as a
    // line.
    if (users.ok())
        lines << UsersMergedText(QDir::toNativeSeparators(path), *users);
    else
        lines << QStringLiteral("登录用户没有合并：%1").arg(users.status.reason);
    ShowMessage(lines.join(u'\n'));
    // True only when the record plan held something. Changes to login users alone do not count.
    return !plan->IsEmpty();
}

bool MergeConflictCopiesAtLogin(StoreConnection& connection, UserRecords& records)
{
    const QString store = StorePath(RunDirectory());
    // With no conflict copies there is no message, and false comes back.
    if (ConflictCopies(store).isEmpty())
        return false;
    const QString user = records.User().name;
    QStringList lines;
    bool changed = false;
    for (const ConflictCopyMerge& merge : MergeConflictCopies(connection, records, store)) {
        const QString copy = QFileInfo(merge.file).fileName();
        // For a failed copy, its login-user lines still come first and then the failure. `changed`
        // is left as it was.
        if (!merge.status.ok()) {
            lines << UsersMergedText(copy, merge.users);
            lines << QStringLiteral("无法从冲突副本 %1 合并 %2 的记录：%3")
                         .arg(copy, user, merge.status.reason);
            continue;
        }
        lines << UsersMergedText(copy, merge.users);
        // Other users' records merged from this copy are reported but never set `changed`.
        for (const auto& [name, plan] : merge.others)
            lines << QStringLiteral("已从冲突副本 %1 合并 %2 的记录：新增 %3 条，修改 %4 条，删除 "
                                    "%5 条。")
                         .arg(copy, name)
                         .arg(plan.added.size())
                         .arg(plan.changed.size())
                         .arg(plan.deleted.size());
        // Only when this user's records were merged are they counted and `changed` updated.
        if (merge.merged) {
            lines << QStringLiteral("已从冲突副本 %1 合并 %2 的记录：新增 %3 条，修改 %4 条，删除 "
                                    "%5 条。")
                         .arg(copy, user)
                         .arg(merge.plan.added.size())
                         .arg(merge.plan.changed.size())
                         .arg(merge.plan.deleted.size());
            // Accumulates over all copies, so it is true if any copy changed this user's records.
            changed = changed || !merge.plan.IsEmpty();
        }
        // A removed copy is reported instead of any waiting users.
        if (merge.removed)
            lines << QStringLiteral("冲突副本 %1 的每个登录用户都已合并，副本已删除。").arg(copy);
        else if (!merge.waiting.isEmpty())
            lines << QStringLiteral("冲突副本 %1 仍在等待这些登录用户登录后合并：%2。")
                         .arg(copy, merge.waiting.join(QStringLiteral("、")));
    }
    // A run that produced no lines shows no message.
    if (!lines.isEmpty())
        ShowMessage(lines.join(u'\n'));
    return changed;
}

} // namespace kv
