/*
 * Checks texts before they are stored: the first text holding a NUL character makes the whole list
 * Unstorable, with a fixed message; no texts, or none with a NUL, is Success.
 */
#include "store/engine/StoreStatus.h"

namespace kv {

StoreStatus CheckStorable(const QStringList& texts)
{
    for (const QString& text : texts)
        if (text.contains(QChar(u'\0')))
            return StoreStatus::Failure(StoreStatus::Kind::Unstorable,
                                        QStringLiteral("含有空字符（NUL），无法保存"));
    return StoreStatus::Success();
}

} // namespace kv
