// Build tool: turns the Unicode Han database's readings (Unihan_Readings.txt, from Debian's
// unicode-data, on standard input) into the table of every Mandarin reading of each Han
// character that pinyin find matches by (app/HanReadings.h), as C++ on standard output.
// Readings come from kMandarin (the usual one first), kXHC1983 and kHanyuPinyin, each
// written without tone marks in lower case; a reading with ü is also written with v, as
// people type it.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// A reading as typed: tone marks dropped, ü as u (and its v form in *withV).
QString Plain(const QString& reading, QString* withV)
{
    QString plain;
    QString v;
    const QString decomposed = reading.normalized(QString::NormalizationForm_D);
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        const QChar c = decomposed[i];
        if (c.unicode() == 0x0308 && !plain.isEmpty() && plain.back() == u'u') {
            v.back() = u'v';
            continue;
        }
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        const QChar lower = c.toLower();
        if (lower < u'a' || lower > u'z')
            return {};
        plain += lower;
        v += lower;
    }
    *withV = v != plain ? v : QString();
    return plain;
}

// The readings of one field's value, in the order written.
QStringList Readings(const QString& field, const QString& value)
{
    QStringList readings;
    for (const QString& item : value.split(u' ', Qt::SkipEmptyParts)) {
        // kHanyuPinyin and kXHC1983 put where they are found before a colon.
        const QString listed = field == QLatin1String("kMandarin") ? item : item.section(u':', 1);
        readings << listed.split(u',', Qt::SkipEmptyParts);
    }
    return readings;
}

} // namespace

int main()
{
    static const QStringList fields{"kMandarin", "kXHC1983", "kHanyuPinyin"};
    QMap<uint, QMap<int, QStringList>> found; // code point -> field's rank -> readings
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const QStringList parts = QString::fromStdString(line).split(u'\t');
        const int rank = parts.size() == 3 ? int(fields.indexOf(parts[1])) : -1;
        if (rank < 0 || !parts[0].startsWith(QLatin1String("U+")))
            continue;
        bool number = false;
        const uint code = parts[0].mid(2).toUInt(&number, 16);
        if (number)
            found[code][rank] << Readings(parts[1], parts[2]);
    }
    QTextStream out(stdout);
    out << "// Generated at build time by tools/make-han-readings.cpp from Unihan_Readings.txt;\n"
           "// not written by hand.\n"
           "#include \"app/HanReadings.h\"\n\n"
           "namespace kv::hanreadings {\n\n"
           "const Entry kEntries[] = {\n";
    qsizetype count = 0;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        QStringList all;
        for (const QStringList& readings : it.value()) {
            for (const QString& reading : readings) {
                QString withV;
                const QString plain = Plain(reading, &withV);
                for (const QString& form : {plain, withV})
                    if (!form.isEmpty() && !all.contains(form))
                        all << form;
            }
        }
        if (all.isEmpty())
            continue;
        out << "    {0x" << QString::number(it.key(), 16) << ", \"" << all.join(u' ') << "\"},\n";
        ++count;
    }
    out << "};\n\nconst std::size_t kEntryCount = " << count
        << ";\n\n} // namespace kv::hanreadings\n";
    return count > 40000 ? 0 : 1; // the whole file, not a piece of it
}
