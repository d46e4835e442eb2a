#pragma once

// One account, one record, when an import brings an account the login user holds already
// (the same account from another keeper, whose remark now says that keeper's title and
// folder). Two records are one account when their account user names and passwords are the
// same and either their web addresses name the same host, or neither names a host and their
// remarks are the same; reused passwords are common, so nothing else counts. What the new
// one brings joins the record held: a web address or one-time code where it has none, tags
// and custom fields it lacks; a different remark goes into the record's history as an
// earlier version, once. Two rows of one file that are one account become one record the
// same way.

#include "store/Record.h"
#include "store/RecordExtras.h"
#include "store/UserRecords.h"

#include <QHash>
#include <QList>

namespace kvtransfer {

struct AccountJoins
{
    QList<kv::JoinedRecord> joined; // records held that take more fields
    QList<int> lines;               // rows that bring more to an account held already
    QList<int> held;                // rows that bring nothing new to an account held
};

// Takes out of `texts`, `extras` and `lines` (the rows to be added, in step) every row that
// is an account already held (`held`) or given earlier in the list, joining what it brings
// into that record; `when` is the time of the versions the remarks become.
AccountJoins JoinAccounts(const kv::UserRecords::Listed& held, QList<kv::Record>& texts,
                          QList<kv::RecordExtras>& extras, QList<int>& lines, qint64 when);

} // namespace kvtransfer
