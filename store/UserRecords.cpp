#include "store/UserRecords.h"

#include "store/Statements.h"
#include "store/StoreConnection.h"

#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <limits>

namespace kv {
namespace {

using Kind = StoreStatus::Kind;

bool IsWholeNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^-?[0-9]{1,18}$"));
    return number.match(text).hasMatch();
}

} // namespace

size_t qHash(const RecordTexts& texts, size_t seed = 0)
{
    return qHashMulti(seed, texts.user, texts.password, texts.remark);
}

struct UserRecords::Match
{
    qint64 row = -1;      // the record's row
    bool idIsOwn = false; // its ID is a whole number no other record shares
};

UserRecords::UserRecords(StoreConnection& connection, LoginIdentity user)
    : connection_(connection), user_(std::move(user))
{
}

StoreStatus UserRecords::Prepare(bool write)
{
    if (!connection_.EnsureOpen())
        return connection_.LastStatus();
    if (!(write ? connection_.BeginWrite() : connection_.BeginRead()))
        return connection_.LastStatus();
    StoreStatus same = CheckSameUser(connection_, user_);
    if (!same.ok())
        connection_.Rollback();
    return same;
}

StoreStatus UserRecords::Finish(StoreStatus status)
{
    return connection_.EndWrite(std::move(status));
}

StoreStatus UserRecords::Walk(const std::function<void(const RecordUtf8&)>& visit)
{
    if (StoreStatus ready = Prepare(false); !ready.ok())
        return ready;
    StoreStatus status;
    const bool walked = connection_.Walk(statements::RecordList(user_.name), [&](RowView& row) {
        if (!row.IsText(2) || !row.IsText(3) || !row.IsText(4)) {
            status = StoreStatus::Failure(Kind::TypeMismatch,
                                          QStringLiteral("a record holds a value that is "
                                                         "not text"));
            return false;
        }
        visit({row.Utf8(1), row.Utf8(2), row.Utf8(3), row.Utf8(4)});
        return true;
    });
    if (!walked)
        status = connection_.LastStatus();
    return Finish(status);
}

StoreOutcome<QList<Record>> UserRecords::List()
{
    QList<Record> records;
    const StoreStatus status = Walk([&records](const RecordUtf8& r) {
        records.append({QString::fromUtf8(r.id), QString::fromUtf8(r.user),
                        QString::fromUtf8(r.password), QString::fromUtf8(r.remark)});
    });
    if (!status.ok())
        return status;
    return records;
}

StoreOutcome<qint64> UserRecords::ChooseId()
{
    QString highest;
    {
        const ScopedResult found(connection_, connection_.Query(statements::HighestId(user_.name)));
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
                                 connection_.Query(statements::HighestNumericId(user_.name)));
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
                             connection_.Query(statements::RecordIdCount(user_.name, next)));
    if (!connection_.LastStatus().ok())
        return StoreStatus::Failure(Kind::NoId, connection_.LastStatus().reason);
    if (connection_.ReadText(count, 1) != QLatin1String("0"))
        return StoreStatus::Failure(Kind::NoId, QStringLiteral("ID %1 is in use").arg(next));
    return next;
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

StoreOutcome<Record> UserRecords::Add(const QString& user, const QString& password,
                                      const QString& remark)
{
    if (StoreStatus storable = CheckStorable({user, password, remark}); !storable.ok())
        return storable;
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    StoreStatus status;
    Record added;
    const StoreOutcome<qint64> id = ChooseId();
    if (!id.ok()) {
        status = id.status;
    } else {
        added = {QString::number(*id), user, password, remark};
        if (!connection_.Execute(
                statements::RecordInsert(user_.name, added.id, user, password, remark)))
            status = connection_.LastStatus();
    }
    status = Finish(status);
    connection_.Reopen();
    if (!status.ok())
        return status;
    return added;
}

StoreOutcome<AddedRecords> UserRecords::AddMissing(const QList<RecordTexts>& texts, bool preview)
{
    // The rule the windows apply to what is typed holds for every added value: nothing
    // is added when one of them could not be stored as given.
    for (const RecordTexts& record : texts)
        if (StoreStatus storable = CheckStorable({record.user, record.password, record.remark});
            !storable.ok())
            return storable;
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    AddedRecords result;
    StoreStatus status;
    QSet<RecordTexts> held;
    {
        const ScopedResult rows(connection_, connection_.Query(statements::RecordList(user_.name)));
        status = connection_.LastStatus();
        for (; status.ok() && !connection_.AtEnd(rows); connection_.MoveNext(rows))
            held.insert({connection_.ReadText(rows, 2), connection_.ReadText(rows, 3),
                         connection_.ReadText(rows, 4)});
    }
    QList<int> fresh;
    for (int i = 0; status.ok() && i < texts.size(); ++i) {
        if (held.contains(texts[i])) {
            result.duplicates.append(i);
        } else {
            held.insert(texts[i]);
            fresh.append(i);
        }
    }
    if (status.ok() && !fresh.isEmpty()) {
        const StoreOutcome<qint64> first = ChooseId();
        status = first.status;
        if (first.ok()) {
            // ChooseId saw the highest ID; the whole range after it must be free as well.
            const qint64 last = *first + fresh.size() - 1;
            if (last >= qint64(9.0e15)) {
                status =
                    StoreStatus::Failure(Kind::NoId, QStringLiteral("the IDs would be too large"));
            } else {
                const ScopedResult count(
                    connection_,
                    connection_.Query(statements::RecordIdCountBetween(user_.name, *first, last)));
                status = connection_.LastStatus();
                if (status.ok() && connection_.ReadText(count, 1) != QLatin1String("0"))
                    status = StoreStatus::Failure(
                        Kind::NoId, QStringLiteral("IDs from %1 to %2 are partly in use")
                                        .arg(*first)
                                        .arg(last));
            }
        }
        if (status.ok()) {
            result.added.reserve(fresh.size());
            for (qsizetype k = 0; k < fresh.size(); ++k) {
                const RecordTexts& t = texts[fresh[k]];
                result.added.append({QString::number(*first + k), t.user, t.password, t.remark});
            }
            if (!connection_.ExecuteForEach(statements::RecordInsertParameters(user_.name),
                                            result.added.size(),
                                            [&](qsizetype k, QStringList& values) {
                                                const Record& r = result.added[k];
                                                values << r.id << r.user << r.password << r.remark;
                                            }))
                status = connection_.LastStatus();
        }
    }
    if (preview && status.ok()) {
        connection_.Rollback();
    } else {
        status = Finish(status);
        connection_.Reopen();
    }
    if (!status.ok())
        return status;
    return result;
}

StoreOutcome<UserRecords::Match> UserRecords::FindSeen(const Record& seen)
{
    Match match;
    int sharingId = 0;
    const ScopedResult rows(connection_, connection_.Query(statements::RecordRows(user_.name)));
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    for (; !connection_.AtEnd(rows); connection_.MoveNext(rows)) {
        if (connection_.ReadText(rows, 3) != seen.id)
            continue;
        ++sharingId;
        const Record stored{connection_.ReadText(rows, 3), connection_.ReadText(rows, 4),
                            connection_.ReadText(rows, 5), connection_.ReadText(rows, 6)};
        if (match.row < 0 && stored == seen) {
            match.row = connection_.ReadText(rows, 1).toLongLong();
            match.idIsOwn =
                connection_.ReadText(rows, 2) == QLatin1String("integer") && IsWholeNumber(seen.id);
        }
    }
    if (match.row < 0)
        return StoreStatus::Failure(Kind::Changed,
                                    QStringLiteral("the record was changed or deleted meanwhile"));
    match.idIsOwn = match.idIsOwn && sharingId == 1;
    return match;
}

StoreStatus UserRecords::Change(const Record& seen, const QString& user, const QString& password,
                                const QString& remark)
{
    if (StoreStatus storable = CheckStorable({user, password, remark}); !storable.ok())
        return storable;
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    const StoreOutcome<Match> found = FindSeen(seen);
    StoreStatus status = found.status;
    if (found.ok() && !connection_.Execute(statements::RecordUpdateRow(user_.name, found->row, user,
                                                                       password, remark)))
        status = connection_.LastStatus();
    status = Finish(status);
    connection_.Reopen();
    return status;
}

StoreStatus UserRecords::Delete(const Record& seen)
{
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    const StoreOutcome<Match> found = FindSeen(seen);
    StoreStatus status = found.status;
    if (found.ok()) {
        // The listed ID names the record when no other record shares it; otherwise
        // its row does, so that a twin is never taken along.
        const QString remove = found->idIsOwn ? statements::RecordDelete(user_.name, seen.id)
                                              : statements::RecordDeleteRow(user_.name, found->row);
        if (!connection_.Execute(remove))
            status = connection_.LastStatus();
        else if (connection_.Changes() != 1)
            status = StoreStatus::Failure(Kind::Changed,
                                          QStringLiteral("the record was changed meanwhile"));
    }
    status = Finish(status);
    connection_.Reopen();
    return status;
}

StoreStatus UserRecords::DeleteAll()
{
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    StoreStatus status;
    if (!connection_.Execute(statements::RecordDeleteAll(user_.name)))
        status = connection_.LastStatus();
    status = Finish(status);
    connection_.Reopen();
    return status;
}

} // namespace kv
