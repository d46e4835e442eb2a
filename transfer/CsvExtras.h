#pragma once

// A record's further fields as CSV cells: the tags and custom fields each fit in one
// value. Other keepers write tags separated by commas and custom fields as "name: value"
// lines (Bitwarden's `fields` column); Keyvora's own layout writes both as JSON, so that
// any text, and a custom field's secret flag, come back exactly.

#include "store/RecordExtras.h"

namespace kvcsv {

// Tags are read with kv::SplitTags and written separated by commas.
QString JoinTags(const QStringList& tags);

// Custom fields as "name: value" lines. A line without ": " continues the value before it
// (a value with line breaks), or is a field with an empty value when it comes first.
// Fields read so are secret: nothing in such a cell says which were, and a recovery code
// or a PIN must not show unasked.
QList<kv::CustomField> ReadNamedLines(const QString& cell);
QString WriteNamedLines(const QList<kv::CustomField>& fields);

// Keyvora's own cells: a JSON array of the tags, and of the custom fields as objects with
// "name", "value" and "secret". Empty for none; nothing for a cell that is not such JSON.
QString TagsJson(const QStringList& tags);
std::optional<QStringList> TagsFromJson(const QString& cell);
QString CustomJson(const QList<kv::CustomField>& fields);
std::optional<QList<kv::CustomField>> CustomFromJson(const QString& cell);

} // namespace kvcsv
