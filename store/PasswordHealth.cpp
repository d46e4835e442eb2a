/*
 * Judges a list of records for reused passwords, weak passwords and empty remarks, then lays the
 * findings out as an indented outline. CheckHealth makes one pass over the records, scoring each
 * distinct password once with zxcvbn and grouping repeats by their exact text. HealthOutline turns
 * the resulting report into heading lines and record lines, naming records by their non-secret
 * fields only.
 */
#include "PasswordHealth.h"

#include <QHash>

#include <algorithm>
#include <zxcvbn.h>

namespace kv {

double PasswordEntropyBits(const QString& password)
{
    const QByteArray bytes = password.toUtf8();
    // Debian builds zxcvbn-c with its dictionary inside: ZxcvbnInit has nothing to load.
    return ZxcvbnMatch(bytes.constData(), nullptr, nullptr);
}

QString StrengthBand(double bits)
{
    // Below 40 bits and below 75 bits give the two bands. An empty band means the password is
    // strong enough to stay out of the report.
    if (bits < 40)
        return QStringLiteral("很弱");
    if (bits < 75)
        return QStringLiteral("弱");
    return QString();
}

HealthReport CheckHealth(const QList<Record>& records)
{
    HealthReport report;
    // Each distinct password is judged once, and grouped by its exact text.
    QHash<QString, qsizetype> group; // password -> its first record's position
    QHash<QString, double> bits;
    QList<QList<qsizetype>> sharing;
    QHash<QString, qsizetype> sharingAt;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        if (record.remark.isEmpty())
            report.emptyRemarks << record;
        const auto first = group.constFind(record.password);
        // A password's first record only registers its group and scores it. A sharing group is
        // opened when the second record with the same text arrives.
        if (first == group.constEnd()) {
            group.insert(record.password, i);
            bits.insert(record.password, PasswordEntropyBits(record.password));
        } else {
            auto at = sharingAt.constFind(record.password);
            if (at == sharingAt.constEnd()) {
                // The new group starts with the first record's position and then takes the current
                // one, so records 0, 2 and 5 sharing one password end as [0, 2, 5].
                at = sharingAt.insert(record.password, sharing.size());
                sharing.append(QList<qsizetype>{*first});
            }
            sharing[*at].append(i);
        }
        // Every record is banded, repeats included, each with the score computed once for its
        // password.
        const double strength = bits.value(record.password);
        const QString band = StrengthBand(strength);
        if (!band.isEmpty())
            report.weak.append({record, strength, band});
    }
    for (const QList<qsizetype>& positions : sharing) {
        QList<Record> together;
        for (qsizetype i : positions)
            together << records[i];
        report.shared << together;
    }
    // Weakest passwords come first, and the stable sort keeps record order among equal scores.
    std::stable_sort(
        report.weak.begin(), report.weak.end(),
        [](const HealthReport::Weak& a, const HealthReport::Weak& b) { return a.bits < b.bits; });
    return report;
}

namespace {

// A record as the check names it: its first field that is no secret (the account user
// name), then the others that hold something in brackets; a secret is never named.
QString RecordText(const Record& record)
{
    QString name;
    QStringList more;
    bool first = true;
    // The first non-secret field is the name even when it is empty; later fields are added only
    // when they hold text.
    for (const RecordField& field : kRecordFields) {
        if (field.secret)
            continue;
        const QString& text = record.*field.text;
        if (first)
            name = text;
        else if (!text.isEmpty())
            more << text;
        first = false;
    }
    return more.isEmpty() ? name
                          : QStringLiteral("%1（%2）").arg(name, more.join(QStringLiteral("，")));
}

HealthLine RecordLine(int depth, const Record& record, const QString& text)
{
    return {depth, text, true, record};
}

} // namespace

QList<HealthLine> HealthOutline(const HealthReport& report)
{
    QList<HealthLine> lines;
    // Three headings at depth 0 come in a fixed order (shared, weak, empty remarks), each with its
    // count. Heading lines carry no record and the false flag.
    lines.append({0, QStringLiteral("共用的口令（%1 组）").arg(report.shared.size()), false, {}});
    for (qsizetype g = 0; g < report.shared.size(); ++g) {
        const QList<Record>& together = report.shared[g];
        // Groups are numbered from 1 for display.
        lines.append({1,
                      QStringLiteral("第 %1 组：%2 个记录口令相同").arg(g + 1).arg(together.size()),
                      false,
                      {}});
        for (const Record& record : together)
            lines.append(RecordLine(2, record, RecordText(record)));
    }
    lines.append({0, QStringLiteral("弱口令（%1 个）").arg(report.weak.size()), false, {}});
    for (const HealthReport::Weak& weak : report.weak)
        lines.append(RecordLine(1, weak.record,
                                QStringLiteral("%1：%2").arg(weak.band, RecordText(weak.record))));
    lines.append(
        {0, QStringLiteral("备注为空（%1 个）").arg(report.emptyRemarks.size()), false, {}});
    for (const Record& record : report.emptyRemarks)
        lines.append(RecordLine(1, record, RecordText(record)));
    return lines;
}

} // namespace kv
