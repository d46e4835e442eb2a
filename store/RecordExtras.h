#pragma once

// What a record may hold beyond its described texts: a web address, a one-time-code URI,
// tags and custom fields. Kept in the fields table's `more`, in a small binary form of its
// own (a version byte, then tagged entries), so that new kinds of entry can follow.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

// A sealed user's further fields are sealed as one value, bound to the user, the record's
// ID and this byte (beside the sealedAs bytes of kRecordFields).
inline constexpr unsigned char kExtrasSealedAs = 64;

struct CustomField
{
    QString name;
    QString value;
    bool secret = false; // shown masked until asked for

    friend bool operator==(const CustomField&, const CustomField&) = default;
};

// An earlier version of a record, kept with it: its history.
struct RecordVersion
{
    qint64 when = 0;   // seconds since 1970 (UTC) of the version's last change
    QStringList texts; // in the order of kRecordFields
    QByteArray more;   // its further fields in their stored form, without a history
    friend bool operator==(const RecordVersion&, const RecordVersion&) = default;
};

// A record keeps this many earlier versions at most, the latest ones.
inline constexpr qsizetype kHistoryVersions = 10;

struct RecordExtras
{
    QString address;     // a web address
    QString oneTimeCode; // an otpauth:// URI, or another kind kept as written
    QStringList tags;
    QList<CustomField> custom;
    QList<RecordVersion> history = {}; // oldest first

    bool IsEmpty() const
    {
        return address.isEmpty() && oneTimeCode.isEmpty() && tags.isEmpty() && custom.isEmpty() &&
               history.isEmpty();
    }
    friend bool operator==(const RecordExtras&, const RecordExtras&) = default;
};

// The fields after a change of the record: the version before it (its texts, the time of
// its last change, and these fields without their history) added as the latest earlier
// version; the oldest go beyond kHistoryVersions.
RecordExtras WithEarlierVersion(const RecordExtras& extras, const QStringList& texts, qint64 when);

// Tags as a person or another keeper writes them in one line: separated by commas (either
// width) or semicolons, blanks around each taken off, empty ones and repeats left out.
QStringList SplitTags(const QString& typed);

// The stored form; empty for extras that hold nothing.
QByteArray EncodeExtras(const RecordExtras& extras);
// The extras of a stored form; empty when it is not one (damaged, or from a later version
// this program cannot read). An empty form holds nothing.
std::optional<RecordExtras> DecodeExtras(const QByteArray& stored);

} // namespace kv
