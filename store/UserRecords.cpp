#include "store/UserRecords.h"

#include "store/SealedWalk.h"
#include "store/Sealing.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"

#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace kv {

void Wipe(Record& record)
{
    Wipe(record.id);
    Wipe(record.user);
    Wipe(record.password);
    Wipe(record.remark);
}
namespace {

using Kind = StoreStatus::Kind;

bool IsWholeNumber(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^-?[0-9]{1,18}$"));
    return number.match(text).hasMatch();
}

using sealing::Column;
constexpr Column kColumns[3] = {Column::User, Column::Password, Column::Remark};

StoreStatus NotText()
{
    return StoreStatus::Failure(Kind::TypeMismatch,
                                QStringLiteral("a record holds a value that is not text"));
}

// Takes back the open write when an exception (memory that ran out half way through a
// large import) leaves the scope: the store stays as it was, and the caller, which says
// so, finds the connection out of its transaction.
class RollbackOnThrow
{
public:
    explicit RollbackOnThrow(StoreConnection& connection)
        : connection_(connection), pending_(std::uncaught_exceptions())
    {
    }
    ~RollbackOnThrow()
    {
        if (std::uncaught_exceptions() > pending_)
            connection_.Rollback();
    }
    RollbackOnThrow(const RollbackOnThrow&) = delete;
    RollbackOnThrow& operator=(const RollbackOnThrow&) = delete;

private:
    StoreConnection& connection_;
    const int pending_;
};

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

UserRecords::UserRecords(StoreConnection& connection, std::shared_ptr<Session> session)
    : connection_(connection), session_(std::move(session))
{
}

UserRecords::UserRecords(StoreConnection& connection, LoginIdentity user)
    : UserRecords(connection, Session::Start(std::move(user)))
{
}

StoreStatus UserRecords::Prepare(bool write)
{
    if (!session_->Active())
        return Session::Ended();
    // A sealed user's records are never touched without the key: a plain session made
    // from a sealed row writes nothing.
    if (!session_->Sealed() && sealing::IsKeyText(User().password))
        return StoreStatus::Failure(Kind::NoKey,
                                    QStringLiteral("the records are sealed; the login password "
                                                   "is needed"));
    if (!connection_.EnsureOpen())
        return connection_.LastStatus();
    if (!(write ? connection_.BeginWrite() : connection_.BeginRead()))
        return connection_.LastStatus();
    StoreStatus same = CheckSameUser(connection_, User());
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
    return Finish(WalkInside(visit));
}

StoreStatus UserRecords::WalkInside(const std::function<void(const RecordUtf8&)>& visit)
{
    StoreStatus status;
    const SecretKey* key = session_->DataKey();
    // A sealed user's rows are opened on every core while the engine reads on.
    std::optional<SealedWalk> sealed;
    if (key)
        sealed.emplace(*key, User().name, visit);
    const bool walked = connection_.Walk(statements::RecordList(User().name), [&](RowView& row) {
        if (!row.IsText(2) || !row.IsText(3) || !row.IsText(4)) {
            status = NotText();
            return false;
        }
        if (!sealed) {
            visit({row.Utf8(1), row.Utf8(2), row.Utf8(3), row.Utf8(4)});
            return true;
        }
        return sealed->Add(row.Utf8(1), row.Utf8(2), row.Utf8(3), row.Utf8(4));
    });
    if (sealed && walked && status.ok())
        status = sealed->Finish();
    if (!walked && status.ok())
        status = connection_.LastStatus();
    return status;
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
        const QStringList stored = ForStore(added.id, user, password, remark);
        if (stored.isEmpty())
            status = StoreStatus::Failure(Kind::NoKey, QStringLiteral("the record could not be "
                                                                      "sealed"));
        else if (!connection_.Execute(statements::RecordInsert(User().name, added.id, stored[0],
                                                               stored[1], stored[2])))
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
    const RollbackOnThrow takeBack(connection_);
    AddedRecords result;
    StoreStatus status;
    QSet<RecordTexts> held;
    if (session_->Sealed()) {
        status = WalkInside([&held](const RecordUtf8& r) {
            held.insert({QString::fromUtf8(r.user), QString::fromUtf8(r.password),
                         QString::fromUtf8(r.remark)});
        });
    } else {
        const ScopedResult rows(connection_,
                                connection_.Query(statements::RecordList(User().name)));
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
                    connection_.Query(statements::RecordIdCountBetween(User().name, *first, last)));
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
            bool sealed = true;
            if (!connection_.ExecuteForEach(
                    statements::RecordInsertParameters(User().name), result.added.size(),
                    [&](qsizetype k, QStringList& values) {
                        const Record& r = result.added[k];
                        const QStringList stored = ForStore(r.id, r.user, r.password, r.remark);
                        sealed = sealed && !stored.isEmpty();
                        values << r.id << stored;
                    }))
                status = connection_.LastStatus();
            else if (!sealed)
                status = StoreStatus::Failure(Kind::NoKey,
                                              QStringLiteral("a record could not be sealed"));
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
    std::optional<sealing::ValueSealer> sealer;
    if (const SecretKey* key = session_->DataKey())
        sealer.emplace(*key, User().name);
    QByteArray opened;
    const ScopedResult rows(connection_, connection_.Query(statements::RecordRows(User().name)));
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    for (; !connection_.AtEnd(rows); connection_.MoveNext(rows)) {
        if (connection_.ReadText(rows, 3) != seen.id)
            continue;
        ++sharingId;
        Record stored{connection_.ReadText(rows, 3), connection_.ReadText(rows, 4),
                      connection_.ReadText(rows, 5), connection_.ReadText(rows, 6)};
        if (sealer) {
            // A value that does not open is not the record seen.
            const QByteArray id = stored.id.toUtf8();
            QString* texts[3] = {&stored.user, &stored.password, &stored.remark};
            bool opens = true;
            for (int c = 0; c < 3 && opens; ++c) {
                opens = sealer->Open(kColumns[c], id, texts[c]->toLatin1(), opened);
                *texts[c] = opens ? QString::fromUtf8(opened) : QString();
                Wipe(opened);
            }
            if (!opens)
                continue;
        }
        const bool same = stored == seen;
        for (QString* text : {&stored.user, &stored.password, &stored.remark})
            Wipe(*text);
        if (match.row < 0 && same) {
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
    if (found.ok()) {
        const QStringList stored = ForStore(seen.id, user, password, remark);
        if (stored.isEmpty())
            status =
                StoreStatus::Failure(Kind::NoKey, QStringLiteral("the record could not be sealed"));
        else if (!connection_.Execute(statements::RecordUpdateRow(User().name, found->row,
                                                                  stored[0], stored[1], stored[2])))
            status = connection_.LastStatus();
    }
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
        const QString remove = found->idIsOwn
                                   ? statements::RecordDelete(User().name, seen.id)
                                   : statements::RecordDeleteRow(User().name, found->row);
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
    if (!connection_.Execute(statements::RecordDeleteAll(User().name)))
        status = connection_.LastStatus();
    status = Finish(status);
    connection_.Reopen();
    return status;
}

QStringList UserRecords::ForStore(const QString& id, const QString& user, const QString& password,
                                  const QString& remark) const
{
    const SecretKey* key = session_->DataKey();
    if (!key)
        return {user, password, remark};
    const sealing::ValueSealer sealer(*key, User().name);
    const QByteArray idBytes = id.toUtf8();
    QStringList stored;
    const QString* texts[3] = {&user, &password, &remark};
    for (int c = 0; c < 3; ++c) {
        QByteArray plain = texts[c]->toUtf8();
        const QByteArray sealed = sealer.Seal(kColumns[c], idBytes, plain);
        Wipe(plain);
        if (sealed.isEmpty())
            return {};
        stored << QString::fromLatin1(sealed);
    }
    return stored;
}

StoreStatus UserRecords::OpenAll(const SecretKey& key)
{
    struct Opened
    {
        QByteArray row;
        QByteArray texts[3];
    };
    std::vector<Opened> rows;
    const sealing::ValueSealer sealer(key, User().name);
    StoreStatus status;
    const bool walked = connection_.Walk(statements::RecordRows(User().name), [&](RowView& row) {
        if (!row.IsText(4) || !row.IsText(5) || !row.IsText(6)) {
            status = NotText();
            return false;
        }
        Opened opened{row.Utf8(1).toByteArray(), {}};
        const QByteArrayView id = row.Utf8(3);
        for (int c = 0; c < 3; ++c) {
            if (!sealer.Open(kColumns[c], id, row.Utf8(c + 4), opened.texts[c])) {
                for (QByteArray& text : opened.texts)
                    Wipe(text);
                status = NotOpened(id, c);
                return false;
            }
        }
        rows.push_back(std::move(opened));
        return true;
    });
    if (!walked && status.ok())
        status = connection_.LastStatus();
    if (status.ok() &&
        !connection_.ExecuteForEach(statements::RecordTextsUpdateParameters(User().name),
                                    qsizetype(rows.size()), [&](qsizetype k, QStringList& values) {
                                        const Opened& r = rows[std::size_t(k)];
                                        values << QString::fromUtf8(r.texts[0])
                                               << QString::fromUtf8(r.texts[1])
                                               << QString::fromUtf8(r.texts[2])
                                               << QString::fromLatin1(r.row);
                                    }))
        status = connection_.LastStatus();
    for (Opened& r : rows) {
        for (QByteArray& text : r.texts)
            Wipe(text);
    }
    return status;
}

StoreStatus UserRecords::SealAll(const SecretKey& key)
{
    struct Sealed
    {
        QByteArray row;
        QByteArray id;
        QByteArray texts[3]; // plain as read, then sealed
    };
    std::vector<Sealed> rows;
    StoreStatus status;
    const bool walked = connection_.Walk(statements::RecordRows(User().name), [&](RowView& row) {
        if (!row.IsText(4) || !row.IsText(5) || !row.IsText(6)) {
            status = NotText();
            return false;
        }
        rows.push_back(
            {row.Utf8(1).toByteArray(),
             row.Utf8(3).toByteArray(),
             {row.Utf8(4).toByteArray(), row.Utf8(5).toByteArray(), row.Utf8(6).toByteArray()}});
        return true;
    });
    if (!walked && status.ok())
        status = connection_.LastStatus();
    // Sealed on a second thread, in row order, while this one empties the table and puts
    // back each row as soon as it is sealed; each plain text is wiped as soon as its
    // sealed text stands in its place.
    std::atomic<std::size_t> sealedRows{0};
    std::atomic<bool> sealFailed{false};
    std::atomic<bool> stopSealing{false};
    std::thread sealing;
    if (status.ok()) {
        sealing = std::thread([&] {
            const sealing::ValueSealer sealer(key, User().name);
            for (std::size_t k = 0; k < rows.size() && !stopSealing.load(); ++k) {
                for (int c = 0; c < 3; ++c) {
                    QByteArray sealed = sealer.Seal(kColumns[c], rows[k].id, rows[k].texts[c]);
                    Wipe(rows[k].texts[c]);
                    if (sealed.isEmpty())
                        sealFailed.store(true);
                    rows[k].texts[c] = std::move(sealed);
                }
                sealedRows.store(k + 1, std::memory_order_release);
                sealedRows.notify_one();
            }
            // Whatever happened, nobody waits for a row any more.
            sealedRows.store(rows.size(), std::memory_order_release);
            sealedRows.notify_one();
        });
    }
    // Taken out and put back rather than rewritten in place: deleting zeroes every page
    // that held a plain text, and the sealed rows go back in the order of their rows,
    // so no cell of a plain text is ever moved to another page (where a fragment of it
    // could stay behind in the free space).
    if (status.ok()) {
        for (const QString& step : statements::RecordsTakeOut(User().name)) {
            if (!connection_.Execute(step)) {
                status = connection_.LastStatus();
                break;
            }
        }
    }
    if (status.ok() &&
        (!connection_.ExecuteForEachUtf8(
             statements::RecordPutBackParameters(User().name), qsizetype(rows.size()),
             [&](qsizetype k, QList<QByteArrayView>& values) {
                 for (std::size_t done;
                      (done = sealedRows.load(std::memory_order_acquire)) <= std::size_t(k);)
                     sealedRows.wait(done);
                 // A row the sealer did not reach (it failed) is put back empty; the
                 // transaction is rolled back below.
                 const Sealed& r = rows[std::size_t(k)];
                 if (sealFailed.load())
                     values << r.row << QByteArrayView() << QByteArrayView() << QByteArrayView();
                 else
                     values << r.row << r.texts[0] << r.texts[1] << r.texts[2];
             }) ||
         !connection_.Execute(statements::RecordsTakenOutDrop())))
        status = connection_.LastStatus();
    stopSealing.store(true);
    if (sealing.joinable())
        sealing.join();
    if (status.ok() && sealFailed.load())
        status = StoreStatus::Failure(Kind::NoKey, QStringLiteral("a record could not be sealed"));
    for (Sealed& r : rows) {
        for (QByteArray& text : r.texts)
            Wipe(text);
    }
    return status;
}

StoreStatus UserRecords::Seal(const QString& password)
{
    if (!session_->Active())
        return Session::Ended();
    if (session_->Sealed())
        return StoreStatus::Failure(Kind::Failed, QStringLiteral("the records are sealed already"));
    if (password.isEmpty() || password != User().password)
        return StoreStatus::Failure(Kind::WrongPassword,
                                    QStringLiteral("the password is not the login password"));
    // The slow derivation runs before the store is locked.
    SecretKey key = SecretKey::Random();
    const QString keyText =
        key.IsEmpty() ? QString() : sealing::MakeKeyText(User().name, password, key);
    if (keyText.isEmpty())
        return StoreStatus::Failure(Kind::NoKey, QStringLiteral("the key could not be made (out "
                                                                "of memory)"));
    // The IDs kept while the records are taken out stay in memory.
    if (!connection_.EnsureOpen())
        return connection_.LastStatus();
    connection_.Execute(statements::TemporaryInMemory());
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    StoreStatus status = SealAll(key);
    if (status.ok() &&
        !connection_.Execute(statements::PasswordUpdateRow(keyText, keyText, User().row)))
        status = connection_.LastStatus();
    status = Finish(status);
    connection_.Reopen();
    if (status.ok())
        session_->BecomeSealed(keyText, std::move(key));
    return status;
}

StoreStatus UserRecords::Unseal(const QString& password)
{
    if (!session_->Active())
        return Session::Ended();
    if (!session_->Sealed())
        return StoreStatus::Failure(Kind::Failed, QStringLiteral("the records are not sealed"));
    if (StoreStatus storable = CheckStorable({password}); !storable.ok())
        return storable;
    // The password must open the key text to the session's own key; the key opened for the
    // check is wiped at once, and the records open with the session's.
    if (!sealing::OpenKeyText(User().password, User().name, password).Same(*session_->DataKey()))
        return StoreStatus::Failure(Kind::WrongPassword,
                                    QStringLiteral("the password is not the login password"));
    if (StoreStatus ready = Prepare(true); !ready.ok())
        return ready;
    StoreStatus status = OpenAll(*session_->DataKey());
    if (status.ok() &&
        !connection_.Execute(statements::PasswordUpdateRow(password, password, User().row)))
        status = connection_.LastStatus();
    status = Finish(status);
    connection_.Reopen();
    if (status.ok())
        session_->BecomePlain(password);
    return status;
}

} // namespace kv
