/*
 * Converts between Record, its UTF-8 view and lists of texts by walking kRecordFields, whose
 * member pointers name each field, so none of these functions names a field itself. The ID has no
 * row in that table and is handled apart in each function.
 */
#include "store/Record.h"

#include "store/SecretKey.h"

namespace kv {

QStringList FieldTexts(const Record& record)
{
    QStringList texts;
    texts.reserve(qsizetype(kRecordFieldCount));
    for (const RecordField& field : kRecordFields)
        texts << record.*field.text;
    return texts;
}

Record MakeRecord(const QString& id, const QStringList& texts)
{
    Record record;
    record.id = id;
    for (std::size_t f = 0; f < kRecordFieldCount; ++f)
        record.*kRecordFields[f].text = texts.value(qsizetype(f));
    return record;
}

RecordUtf8 MakeRecordUtf8(QByteArrayView id, const QByteArrayView* texts)
{
    RecordUtf8 record{};
    record.id = id;
    for (std::size_t f = 0; f < kRecordFieldCount; ++f)
        record.*kRecordFields[f].utf8 = texts[f];
    return record;
}

Record ToRecord(const RecordUtf8& utf8)
{
    Record record;
    record.id = QString::fromUtf8(utf8.id);
    for (const RecordField& field : kRecordFields)
        record.*field.text = QString::fromUtf8(utf8.*field.utf8);
    return record;
}

Record WithoutId(Record record)
{
    record.id.clear();
    return record;
}

bool HasRequiredFields(const Record& record)
{
    for (const RecordField& field : kRecordFields)
        if (field.required && (record.*field.text).isEmpty())
            return false;
    return true;
}

size_t qHash(const Record& record, size_t seed)
{
    // Chains the ID and each field in table order, covering the same members the defaulted
    // operator== compares.
    seed = qHash(record.id, seed);
    for (const RecordField& field : kRecordFields)
        seed = qHash(record.*field.text, seed);
    return seed;
}

void Wipe(Record& record)
{
    Wipe(record.id);
    for (const RecordField& field : kRecordFields)
        Wipe(record.*field.text);
}

} // namespace kv
