#include "windows/StoreMessages.h"

namespace kv {

QString WithReason(const QString& message, const StoreStatus& status)
{
    return status.reason.isEmpty() ? message : message + u'\n' + status.reason;
}

QString FailureText(const StoreStatus& status, const QString& failedMessage)
{
    using Kind = StoreStatus::Kind;
    switch (status.kind) {
    case Kind::Busy:
        return WithReason(QStringLiteral("数据库正被其他程序占用，请稍后重试"), status);
    case Kind::UserGone:
        return WithReason(QStringLiteral("当前登录用户已被删除或口令已被更改，请重新登录"), status);
    case Kind::Unstorable:
        // Trying again cannot help: the person has to take the character out.
        return QStringLiteral("输入的内容中含有空字符（NUL），无法保存，请删除后重新输入");
    case Kind::Changed:
        return WithReason(QStringLiteral("这条记录已被修改或删除，列表已重新读取"), status);
    default:
        return WithReason(failedMessage, status);
    }
}

} // namespace kv
