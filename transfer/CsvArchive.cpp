/*
 * Finds one member of a ZIP archive held in memory by its file name and unpacks it under a byte
 * limit, using libzip. IsZip is the signature test the caller runs first. ReadZipMember opens the
 * buffer, scans the entries in order, stops at the first name that matches and reads that member
 * in chunks, giving an outcome and, on failure, a message in *error.
 */
#include "transfer/CsvArchive.h"

#include <zip.h>

namespace kvcsv {

bool IsZip(const QByteArray& bytes)
{
    // The local file header signature begins an archive with entries; the end-of-central-directory
    // signature begins one with none.
    return bytes.startsWith("PK\x03\x04") || bytes.startsWith("PK\x05\x06");
}

ZipRead ReadZipMember(const QByteArray& archive, const QString& name, qint64 limit,
                      QByteArray* member, QString* error)
{
    member->clear();
    zip_error_t problem;
    zip_error_init(&problem);
    // The freep argument of 0 leaves the buffer to the caller, so archive must outlive zip.
    zip_source_t* source =
        zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &problem);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &problem) : nullptr;
    if (!zip) {
        *error = QStringLiteral("the ZIP archive cannot be read: %1")
                     .arg(QString::fromLocal8Bit(zip_error_strerror(&problem)));
        // A source that could not be opened is still the caller's to free; once opened it belongs
        // to zip.
        if (source)
            zip_source_free(source);
        zip_error_fini(&problem);
        return ZipRead::Unreadable;
    }
    zip_error_fini(&problem);
    const QString tooLarge = QStringLiteral("%1 in the ZIP archive unpacks to more than %2 MiB, "
                                            "too large for a list of accounts")
                                 .arg(name)
                                 .arg(limit / (1024 * 1024));
    bool found = false;
    ZipRead outcome = ZipRead::Unreadable;
    const zip_int64_t entries = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < entries && !found; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(zip, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            continue;
        const QString path = QString::fromUtf8(stat.name);
        // Only the last path component counts: "export/Credentials.CSV" matches "credentials.csv".
        if (path.section(u'/', -1).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        found = true;
        // The size the archive claims refuses at once; the read below does not trust it.
        if ((stat.valid & ZIP_STAT_SIZE) && stat.size > zip_uint64_t(limit)) {
            *error = tooLarge;
            outcome = ZipRead::TooLarge;
            break;
        }
        zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(i), 0);
        // A member that cannot be opened keeps the outcome Unreadable and ends the scan; no later
        // entry of the same name is tried.
        if (!file) {
            *error = QStringLiteral("%1 in the ZIP archive cannot be read: %2")
                         .arg(name, QString::fromLocal8Bit(zip_strerror(zip)));
            break;
        }
        if (stat.valid & ZIP_STAT_SIZE)
            member->reserve(qsizetype(stat.size) + 1);
        constexpr qint64 kChunk = 1024 * 1024;
        outcome = ZipRead::Done;
        for (zip_int64_t read = 1; read > 0 && outcome == ZipRead::Done;) {
            const qsizetype done = member->size();
            if (done > limit) {
                *error = tooLarge;
                outcome = ZipRead::TooLarge;
                break;
            }
            // At most limit + 1 bytes are ever requested, so one byte past the limit shows the
            // excess: with a 64 MiB limit, a member of exactly 64 MiB ends on a zero read as Done,
            // and a larger one reaches done > limit and is TooLarge.
            const qint64 wanted = qMin(kChunk, limit + 1 - done);
            member->resize(done + qsizetype(wanted));
            read = zip_fread(file, member->data() + done, zip_uint64_t(wanted));
            // Shrinks back to the bytes really read; a negative result adds none.
            member->resize(done + qsizetype(qMax<zip_int64_t>(read, 0)));
            if (read < 0) {
                *error = QStringLiteral("%1 in the ZIP archive cannot be read: %2")
                             .arg(name, QString::fromLocal8Bit(zip_file_strerror(file)));
                outcome = ZipRead::Unreadable;
            }
        }
        zip_fclose(file);
    }
    if (!found) {
        *error = QStringLiteral("the ZIP archive holds no %1").arg(name);
        outcome = ZipRead::Absent;
    }
    zip_discard(zip); // also frees the source
    // Every outcome but Done returns an empty member.
    if (outcome != ZipRead::Done)
        member->clear();
    return outcome;
}

} // namespace kvcsv
