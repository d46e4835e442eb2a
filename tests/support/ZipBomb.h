#pragma once

// A Dashlane-style ZIP archive whose credentials.csv unpacks to far more than it takes:
// the member's rows are made as libzip asks for them, so a member of gigabytes never
// stands in memory, and the archive is a thousandth of its size.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <zip.h>

#include <cstring>

namespace kvtest {

namespace zipbomb {

struct Member
{
    qint64 size = 0;
    qint64 offset = 0;
};

inline zip_int64_t Produce(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* member = static_cast<Member*>(state);
    static const QByteArray header =
        "username,username2,username3,title,password,note,url,category,"
        "otpSecret\n";
    static const QByteArray row = "user,,,site,password,,https://site.example,,\n";
    switch (command) {
    case ZIP_SOURCE_OPEN:
        member->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Copied a run at a time: the member is gigabytes, made byte by byte it takes seconds.
        auto* out = static_cast<char*>(data);
        const qint64 count = qMin(qint64(length), member->size - member->offset);
        for (qint64 done = 0; done < count;) {
            const qint64 at = member->offset;
            const QByteArray& source = at < header.size() ? header : row;
            const qint64 from = at < header.size() ? at : (at - header.size()) % row.size();
            const qint64 run = qMin(source.size() - from, count - done);
            std::memcpy(out + done, source.constData() + from, size_t(run));
            done += run;
            member->offset += run;
        }
        return count;
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = zip_uint64_t(member->size);
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return 2 * sizeof(int);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        return -1;
    }
}

} // namespace zipbomb

// Writes the archive to `path`, its credentials.csv `size` bytes of a Dashlane header and
// rows, deflated. False when libzip refuses.
inline bool WriteZipBomb(const QString& path, qint64 size)
{
    int error = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    zipbomb::Member member{size, 0};
    zip_source_t* source = zip_source_function(archive, zipbomb::Produce, &member);
    const zip_int64_t index =
        source ? zip_file_add(archive, "credentials.csv", source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
        zip_source_free(source);
        zip_discard(archive);
        return false;
    }
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    return zip_close(archive) == 0;
}

} // namespace kvtest
