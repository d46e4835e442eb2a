#pragma once

// Records as the store holds them, for tests to compare as records rather than as joined
// strings; a failed comparison prints each record's ID and texts.

#include "store/MergePlan.h"
#include "store/Record.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"

#include <QList>
#include <QTest>

#include <algorithm>
#include <tuple>

namespace kvtest {

// Every record of the table in the store's order, each value read as text. Empty when the
// table cannot be read.
inline QList<kv::Record> StoredRecords(kv::StoreConnection& connection, const QString& table)
{
    QList<kv::Record> records;
    const kv::ScopedResult result(connection, connection.Query(kv::statements::RecordList(table)));
    for (; !connection.AtEnd(result); connection.MoveNext(result)) {
        kv::Record record;
        record.id = connection.ReadText(result, 1);
        for (std::size_t f = 0; f < kv::kRecordFieldCount; ++f)
            record.*kv::kRecordFields[f].text = connection.ReadText(result, int(f) + 2);
        records << record;
    }
    return records;
}

// The records ordered by ID, then by their texts: for comparing where the store's order
// does not matter.
inline QList<kv::Record> Sorted(QList<kv::Record> records)
{
    // IDs that are numbers compare as numbers.
    const auto key = [](const kv::Record& r) {
        bool number = false;
        const qlonglong id = r.id.toLongLong(&number);
        return std::make_tuple(!number, number ? id : 0, r.id, kv::FieldTexts(r));
    };
    std::sort(records.begin(), records.end(),
              [&key](const kv::Record& a, const kv::Record& b) { return key(a) < key(b); });
    return records;
}

// Every ID and text of the records on one line each, for checks that a text is (or is
// not) anywhere among them.
inline QString AllTexts(const QList<kv::Record>& records)
{
    QString all;
    for (const kv::Record& record : records)
        all += record.id + u'\n' + kv::FieldTexts(record).join(u'\n') + u'\n';
    return all;
}

// Every record of a copy as a merge reads it, "user|password|remark|uid", sorted: for
// comparing two copies, whose IDs are each their own. Empty when the side was not read.
inline QStringList MergedLines(const kv::StoreOutcome<kv::MergeSide>& side)
{
    QStringList lines;
    if (!side.ok())
        return lines;
    for (const kv::MergeItem& item : side->Items())
        lines << kv::FieldTexts(item.record).join(u'|') + u'|' +
                     QString::fromLatin1(item.identity.uid.toHex());
    lines.sort();
    return lines;
}

} // namespace kvtest

namespace kv {

// How Qt Test prints a record that differs: its ID and texts, each quoted.
inline char* toString(const Record& record)
{
    QString shown = u'{' + record.id;
    for (const QString& text : FieldTexts(record))
        shown += QStringLiteral(", \"%1\"").arg(text);
    return qstrdup((shown + u'}').toUtf8().constData());
}

} // namespace kv

Q_DECLARE_METATYPE(kv::Record)
