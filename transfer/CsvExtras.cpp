/*
 * Converts a record's tags and custom fields to and from single CSV cells in two forms: plain text
 * (tags joined by commas, custom fields as "name: value" lines) for other keepers' layouts, and
 * compact JSON arrays for Keyvora's own. ArrayOf is the parsing step shared by both JSON readers:
 * a blank cell is an empty list. Any cell that is not a fitting JSON array makes a reader return
 * nothing rather than a partial list.
 */
#include "transfer/CsvExtras.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kvcsv {

QString JoinTags(const QStringList& tags)
{
    return tags.join(QStringLiteral(","));
}

QList<kv::CustomField> ReadNamedLines(const QString& cell)
{
    QList<kv::CustomField> fields;
    if (cell.isEmpty())
        return fields;
    // Lines ending "\r\n" lose the "\r": "PIN: 1234\r\nmore" gives one field PIN with value
    // "1234\nmore".
    for (const QString& line : cell.split(u'\n')) {
        QString text = line;
        if (text.endsWith(u'\r'))
            text.chop(1);
        // Only the first ": " splits: "a: b: c" gives name "a" and value "b: c".
        const qsizetype colon = text.indexOf(QStringLiteral(": "));
        if (colon >= 0)
            fields.append({text.left(colon), text.mid(colon + 2), true});
        else if (!fields.isEmpty())
            fields.last().value += u'\n' + text;
        else if (!text.isEmpty())
            fields.append({text, QString(), true});
    }
    return fields;
}

QString WriteNamedLines(const QList<kv::CustomField>& fields)
{
    QStringList lines;
    for (const kv::CustomField& field : fields)
        lines << field.name + QStringLiteral(": ") + field.value;
    return lines.join(u'\n');
}

namespace {

QString Compact(const QJsonArray& array)
{
    // No items give an empty cell rather than "[]".
    return array.isEmpty() ? QString()
                           : QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

std::optional<QJsonArray> ArrayOf(const QString& cell)
{
    // A cell of blanks only counts as an empty list, not as bad JSON.
    if (cell.trimmed().isEmpty())
        return QJsonArray();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(cell.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    return document.array();
}

} // namespace

QString TagsJson(const QStringList& tags)
{
    return Compact(QJsonArray::fromStringList(tags));
}

std::optional<QStringList> TagsFromJson(const QString& cell)
{
    const std::optional<QJsonArray> array = ArrayOf(cell);
    if (!array)
        return std::nullopt;
    QStringList tags;
    for (const QJsonValue& tag : *array) {
        // One non-string element refuses the whole cell.
        if (!tag.isString())
            return std::nullopt;
        tags << tag.toString();
    }
    return tags;
}

QString CustomJson(const QList<kv::CustomField>& fields)
{
    QJsonArray array;
    for (const kv::CustomField& field : fields)
        array.append(
            QJsonObject{{"name", field.name}, {"value", field.value}, {"secret", field.secret}});
    return Compact(array);
}

std::optional<QList<kv::CustomField>> CustomFromJson(const QString& cell)
{
    const std::optional<QJsonArray> array = ArrayOf(cell);
    if (!array)
        return std::nullopt;
    QList<kv::CustomField> fields;
    for (const QJsonValue& item : *array) {
        // toObject gives an empty object for a non-object item, which the isObject test then
        // refuses. A missing "secret" reads as false.
        const QJsonObject field = item.toObject();
        if (!item.isObject() || !field.value("name").isString() || !field.value("value").isString())
            return std::nullopt;
        fields.append({field.value("name").toString(), field.value("value").toString(),
                       field.value("secret").toBool()});
    }
    return fields;
}

} // namespace kvcsv
