#pragma once

// When a login user was made, got their password, and was deleted, kept store-wide so that
// merging two copies of the store can tell which change of a login user is the newer one. A
// deleted user's times are kept as long as deletion markers (MergePlan.h); a user made again
// under the name starts afresh. Times are seconds since 1970 (UTC); 0 is not known (a user
// made before the store kept times).

#include <QString>
#include <QtGlobal>

namespace kv {

struct LoginUserTime
{
    enum class What
    {
        Made,
        PasswordChanged,
        Deleted,
    };

    QString name;
    qint64 made = 0;
    qint64 passwordChanged = 0;
    qint64 deleted = 0; // 0: not deleted

    friend bool operator==(const LoginUserTime&, const LoginUserTime&) = default;
};

} // namespace kv
