#include "store/UserRecords.h"

// Choosing a new record's ID: the highest ID plus one, as the described program does, with
// the cases it never met (text IDs, huge ones, an ID already held) refused.

#include "store/RecordRow.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"

#include <cmath>
#include <limits>

namespace kv {

using Kind = StoreStatus::Kind;

StoreOutcome<qint64> UserRecords::ChooseId()
{
    QString highest;
    {
        const ScopedResult found(connection_,
                                 connection_.Query(statements::HighestId(User().name)));
        if (!connection_.LastStatus().ok())
            return StoreStatus::Failure(Kind::NoId, connection_.LastStatus().reason);
        highest = connection_.ReadText(found, QStringLiteral("ID"));
    }
    qint64 top = 0;
    if (IsWholeNumber(highest)) {
        top = highest.toLongLong();
    } else {
        // The highest value is text or not a whole number (IDs made by hand): the
        // highest numeric ID decides, text and missing IDs are left out.
        const ScopedResult found(connection_,
                                 connection_.Query(statements::HighestNumericId(User().name)));
        if (!connection_.LastStatus().ok())
            return StoreStatus::Failure(Kind::NoId, connection_.LastStatus().reason);
        const double value = connection_.ReadText(found, 1).toDouble();
        if (!std::isfinite(value) || std::abs(value) >= 9.0e15)
            return StoreStatus::Failure(Kind::NoId, QStringLiteral("the highest ID is too large"));
        top = qint64(std::floor(value));
    }
    if (top >= std::numeric_limits<qint64>::max() - 1)
        return StoreStatus::Failure(Kind::NoId, QStringLiteral("the highest ID is too large"));
    const qint64 next = top + 1;
    // No record may hold it already, whatever the table holds.
    const ScopedResult count(connection_,
                             connection_.Query(statements::RecordIdCount(User().name, next)));
    if (!connection_.LastStatus().ok())
        return StoreStatus::Failure(Kind::NoId, connection_.LastStatus().reason);
    if (connection_.ReadText(count, 1) != QLatin1String("0"))
        return StoreStatus::Failure(Kind::NoId, QStringLiteral("ID %1 is in use").arg(next));
    return next;
}

StoreOutcome<LoginVerdict> UserRecords::MayExport(const QString& typed)
{
    if (!session_->Active())
        return Session::Ended();
    if (!connection_.EnsureOpen())
        return connection_.LastStatus();
    return LoginUsers(connection_).Recheck(*session_, typed);
}

StoreOutcome<QString> UserRecords::NextId()
{
    if (StoreStatus ready = Prepare(false); !ready.ok())
        return ready;
    const StoreOutcome<qint64> id = ChooseId();
    const StoreStatus status = Finish(id.status);
    if (!status.ok())
        return status;
    return QString::number(*id);
}

} // namespace kv
