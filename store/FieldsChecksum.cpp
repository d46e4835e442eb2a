#include "store/FieldsTable.h"

// The checksum that ties a row of the fields table to its record.

#include <sodium.h>

#include <array>
#include <cstring>

namespace kv {

qint64 FieldsTable::Checksum(const QString& owner, QByteArrayView id, const QByteArrayView* texts)
{
    return ChecksumUtf8(owner.toUtf8(), id, texts);
}

qint64 FieldsTable::ChecksumUtf8(QByteArrayView owner, QByteArrayView id,
                                 const QByteArrayView* texts)
{
    // SipHash with a fixed key: a check that the row still belongs to the record, not a
    // secret (a sealed user's texts are sealed values already).
    static constexpr std::array<unsigned char, crypto_shorthash_KEYBYTES> kKey{
        'k', 'e', 'y', 'v', 'o', 'r', 'a', ' ', 'r', 'e', 'c', 'o', 'r', 'd', 's', '1'};
    qsizetype size = owner.size() + 1 + id.size();
    for (std::size_t f = 0; f < kRecordFieldCount; ++f)
        size += 1 + texts[f].size();
    // On the stack for a record of everyday size: a merge sums every record of a table.
    std::array<char, 1024> small;
    QByteArray large;
    char* input = small.data();
    if (size > qsizetype(small.size())) {
        large.resize(size);
        input = large.data();
    }
    char* at = input;
    const auto put = [&at](QByteArrayView bytes) {
        if (!bytes.isEmpty())
            std::memcpy(at, bytes.data(), std::size_t(bytes.size()));
        at += bytes.size();
    };
    put(owner);
    *at++ = '\0';
    put(id);
    for (std::size_t f = 0; f < kRecordFieldCount; ++f) {
        *at++ = '\0';
        put(texts[f]);
    }
    unsigned char hash[crypto_shorthash_BYTES];
    crypto_shorthash(hash, reinterpret_cast<const unsigned char*>(input), std::size_t(size),
                     kKey.data());
    sodium_memzero(input, std::size_t(size));
    // 23 bits: three bytes in the row. A leftover row matches a record by chance once in
    // eight million; its identity is then taken for that record's, never its texts.
    return qint64(hash[0]) | qint64(hash[1]) << 8 | qint64(hash[2] & 0x7f) << 16;
}

qint64 FieldsTable::Checksum(const QString& owner, const Record& stored)
{
    const QByteArray id = stored.id.toUtf8();
    std::array<QByteArray, kRecordFieldCount> texts;
    std::array<QByteArrayView, kRecordFieldCount> views;
    for (std::size_t f = 0; f < kRecordFieldCount; ++f) {
        texts[f] = (stored.*kRecordFields[f].text).toUtf8();
        views[f] = texts[f];
    }
    const qint64 sum = Checksum(owner, id, views.data());
    for (QByteArray& text : texts)
        sodium_memzero(text.data(), std::size_t(text.size()));
    return sum;
}

} // namespace kv
