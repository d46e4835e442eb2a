/*
 * Reads one named member of an in-memory ZIP archive with libzip. The byte array is wrapped as a
 * read-only zip source and opened. Entries are scanned by the last part of their path, and the
 * first match is read whole into member. IsZip only looks at the leading signature and does not
 * open anything.
 */
#include "tools/CsvArchive.h"

#include <zip.h>

namespace kvcsv {

bool IsZip(const QByteArray& bytes)
{
    // The local file header signature, or the end-of-central-directory signature that an archive
    // with no entries begins with.
    return bytes.startsWith("PK\x03\x04") || bytes.startsWith("PK\x05\x06");
}

bool ReadZipMember(const QByteArray& archive, const QString& name, QByteArray* member,
                   QString* error, bool* absent)
{
    *absent = false;
    zip_error_t problem;
    zip_error_init(&problem);
    zip_source_t* source =
        zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &problem);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &problem) : nullptr;
    if (!zip) {
        *error = QStringLiteral("the ZIP archive cannot be read: %1")
                     .arg(QString::fromLocal8Bit(zip_error_strerror(&problem)));
        // When opening fails, the source is still owned here; once opened, zip_discard frees it.
        if (source)
            zip_source_free(source);
        zip_error_fini(&problem);
        return false;
    }
    zip_error_fini(&problem);
    bool found = false;
    bool ok = false;
    const zip_int64_t entries = zip_get_num_entries(zip, 0);
    // The scan stops at the first match, so later members with the same name are never read.
    for (zip_int64_t i = 0; i < entries && !found; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE))
            continue;
        const QString path = QString::fromUtf8(stat.name);
        // For example, "export/Credentials.CSV" matches "credentials.csv".
        if (path.section(u'/', -1).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        found = true;
        // The limit is 1,073,741,824 bytes; a larger member is refused before any memory is
        // reserved.
        if (stat.size > zip_uint64_t(1) << 30) {
            *error = QStringLiteral("%1 in the ZIP archive is too large").arg(name);
            break;
        }
        zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(i), 0);
        if (!file) {
            *error = QStringLiteral("%1 in the ZIP archive cannot be read: %2")
                         .arg(name, QString::fromLocal8Bit(zip_strerror(zip)));
            break;
        }
        member->resize(qsizetype(stat.size));
        const zip_int64_t read = zip_fread(file, member->data(), stat.size);
        ok = read == zip_int64_t(stat.size);
        if (!ok)
            *error = QStringLiteral("%1 in the ZIP archive cannot be read: %2")
                         .arg(name, QString::fromLocal8Bit(zip_file_strerror(file)));
        zip_fclose(file);
    }
    // absent is set only when nothing matched; a match that fails to read leaves it false.
    if (!found) {
        *error = QStringLiteral("the ZIP archive holds no %1").arg(name);
        *absent = true;
    }
    zip_discard(zip); // also frees the source
    // On any failure, member ends up empty rather than holding part of the data.
    if (!ok)
        member->clear();
    return ok;
}

} // namespace kvcsv
