/*
 * Turns the store engine's status into the text a person reads. CauseText gives one sentence per
 * cause. WithReason adds that sentence, or the engine's raw reason, as a second line under a
 * caller's message. FailureText gives fixed sentences for the kinds a person can act on and falls
 * back to WithReason for the rest. StopIfNotText ends the program on a type mismatch, through the
 * current host when there is one.
 */
#include "windows/StoreMessages.h"

#include "app/Dialogs.h"
#include "store/engine/StoreHost.h"

namespace kv {

QString CauseText(StoreStatus::Cause cause)
{
    using Cause = StoreStatus::Cause;
    switch (cause) {
    case Cause::Busy:
        return QStringLiteral("数据库正被其他程序占用，请稍后重试");
    case Cause::Missing:
        return QStringLiteral("找不到数据库文件");
    case Cause::NotAStore:
        return QStringLiteral("数据库文件不是本程序的数据库，或数据库口令不符");
    case Cause::DiskFull:
        return QStringLiteral("磁盘已满，无法写入数据库");
    case Cause::ReadOnly:
        return QStringLiteral("数据库文件是只读的，无法写入");
    case Cause::NoSuchTable:
        return QStringLiteral("数据库中缺少所需的表");
    case Cause::TimedOut:
        return QStringLiteral("数据库操作超时");
    case Cause::Damaged:
        return QStringLiteral("数据库文件已损坏");
    case Cause::Syncing:
        return QStringLiteral("数据库文件正在同步，请稍后再试");
    case Cause::None:
        break;
    }
    // None falls through to an empty string, which WithReason treats as having no reason to add.
    return {};
}

QString WithReason(const QString& message, const StoreStatus& status)
{
    // A known cause wins over the engine's text: a status with cause DiskFull and any reason
    // yields the disk-full sentence.
    const QString why =
        status.cause != StoreStatus::Cause::None ? CauseText(status.cause) : status.reason;
    // With nothing to add the message stands alone, with no trailing newline.
    return why.isEmpty() ? message : message + u'\n' + why;
}

QString FailureText(const StoreStatus& status, const QString& failedMessage)
{
    using Kind = StoreStatus::Kind;
    switch (status.kind) {
    case Kind::Busy:
        // Busy uses the same sentence as the Busy cause, without the caller's message.
        return CauseText(StoreStatus::Cause::Busy);
    case Kind::UserGone:
        return QStringLiteral("当前登录用户已被删除或口令已被更改，请重新登录");
    case Kind::Unstorable:
        // Trying again cannot help: the person has to take the character out.
        return QStringLiteral("输入的内容中含有空字符（NUL），无法保存，请删除后重新输入");
    case Kind::Changed:
        return QStringLiteral("这条记录已被修改或删除，列表已重新读取");
    case Kind::Incomplete:
        return QStringLiteral("请输入内容");
    case Kind::KeyRefused:
        // Deriving such a key would take gigabytes and minutes: it is not tried.
        return QStringLiteral("此用户保存的密钥参数超出上限（最多 10 遍、1 GiB 内存），"
                              "可能已被改动，没有尝试打开");
    default:
        // Kinds not listed above get the caller's message plus WithReason's second line.
        return WithReason(failedMessage, status);
    }
}

void StopIfNotText(const StoreStatus& status)
{
    if (status.kind != StoreStatus::Kind::TypeMismatch)
        return;
    if (StoreHost* host = CurrentStoreHost())
        host->StopOnTypeMismatch();
    // Reached when no store host is set; otherwise the host's stop comes first.
    ErrorBox(5, QStringLiteral("数据或数组类型不匹配"));
}

} // namespace kv
