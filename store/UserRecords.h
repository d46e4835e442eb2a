#pragma once

#include "store/LoginIdentity.h"
#include "store/Session.h"
#include "store/engine/StoreStatus.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace kv {

class StoreConnection;

// One account record as the store lists it: its ID as text and its three texts.
struct Record
{
    QString id;
    QString user;
    QString password;
    QString remark;

    friend bool operator==(const Record&, const Record&) = default;
};

// Zeroes the record's texts (see kv::Wipe) and empties them.
void Wipe(Record& record);

// The three texts of a record to be added.
struct RecordTexts
{
    QString user;
    QString password;
    QString remark;

    friend bool operator==(const RecordTexts&, const RecordTexts&) = default;
};

// What AddMissing did (or, previewed, would do).
struct AddedRecords
{
    QList<Record> added;   // in the order given, with their IDs
    QList<int> duplicates; // positions in the given list of texts already held, or
                           // given earlier in the same list
};

// One record as the store holds it, as UTF-8 read in place: valid only while the visitor
// that receives it runs.
struct RecordUtf8
{
    QByteArrayView id;
    QByteArrayView user;
    QByteArrayView password;
    QByteArrayView remark;
};

// The records of one login user, in the record table named after the user, acting
// through the user's session: for a sealed user the texts are sealed on their way in and
// opened on their way out, and nothing decrypted is ever written. Every operation first
// makes sure the session is still on, the connection is open and the logged-in user is
// still the same user; every change happens in one write transaction and is followed by a
// fresh connection. Nothing here shows anything: failures come back with their reason.
class UserRecords
{
public:
    UserRecords(StoreConnection& connection, std::shared_ptr<Session> session);
    // A plain user's records, in a session of their own.
    UserRecords(StoreConnection& connection, LoginIdentity user);

    const LoginIdentity& User() const { return session_->User(); }
    const std::shared_ptr<Session>& CurrentSession() const { return session_; }

    // Every record, in the order the store returns them.
    StoreOutcome<QList<Record>> List();
    // The same records, handed to the visitor one at a time and kept nowhere, for a
    // caller that keeps them its own way. On failure (the same as List's) the visitor may
    // already have seen some records: the caller throws those away.
    StoreStatus Walk(const std::function<void(const RecordUtf8&)>& visit);
    // Chooses the record's ID and stores it, both inside one write transaction, so two
    // copies adding at once never share an ID. Returns the stored record.
    StoreOutcome<Record> Add(const QString& user, const QString& password, const QString& remark);
    // Adds, in one write transaction, every record whose three texts no record holds yet
    // and no earlier entry of the list repeats; the new records get consecutive IDs after
    // the highest. All or nothing. With `preview` the same work is done and then rolled
    // back, so the result says exactly what adding would do and nothing changes.
    StoreOutcome<AddedRecords> AddMissing(const QList<RecordTexts>& texts, bool preview = false);
    // Rewrites the three texts of exactly the record seen (ID and texts as listed);
    // Changed, with nothing touched, when that record differs now or is gone.
    StoreStatus Change(const Record& seen, const QString& user, const QString& password,
                       const QString& remark);
    // Deletes exactly the record seen; Changed, with nothing touched, as above.
    StoreStatus Delete(const Record& seen);
    StoreStatus DeleteAll();

    // The ID the next record would get now (read only; Add chooses again inside its
    // transaction).
    StoreOutcome<QString> NextId();

    // Seals every record of a plain user and puts the key text in place of both passwords,
    // in one write transaction; WrongPassword when the password is not the user's. The
    // session holds the data key afterwards.
    StoreStatus Seal(const QString& password);
    // Gives a sealed user the described store back: every record plain, both passwords
    // the password as typed; all or nothing, and nothing when a value does not open.
    StoreStatus Unseal(const QString& password);

private:
    StoreStatus Prepare(bool write);
    // Walk's work inside a transaction the caller holds.
    StoreStatus WalkInside(const std::function<void(const RecordUtf8&)>& visit);
    StoreStatus Finish(StoreStatus status);
    StoreOutcome<qint64> ChooseId();
    struct Match;
    StoreOutcome<Match> FindSeen(const Record& seen);

    // The three texts as they go into the store for the record with the ID: sealed for
    // a sealed user, as given otherwise.
    QStringList ForStore(const QString& id, const QString& user, const QString& password,
                         const QString& remark) const;
    // Rewrites every record's three texts inside the caller's write transaction: sealed
    // (the records taken out and put back), or opened (rewritten in place).
    StoreStatus SealAll(const SecretKey& key);
    StoreStatus OpenAll(const SecretKey& key);

    StoreConnection& connection_;
    std::shared_ptr<Session> session_;
};

} // namespace kv
