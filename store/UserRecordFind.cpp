/*
 * Looks through a user's record rows for the one whose ID and texts equal what was seen. It
 * returns that row's number, its stored form and whether it is held in a block. Rows of the
 * earlier form are opened with the session's data key, one column at a time. Held rows are read
 * from the given blocks, and each block is loaded when a row with that ID turns up. Several rows
 * may share an ID, and the first one whose texts match is the one returned.
 */
#include "store/UserRecords.h"

// Finding the record a window or the store tool has seen, before it is changed or deleted.

#include "store/RecordRow.h"
#include "store/RecordStatements.h"
#include "store/SealedBlocks.h"
#include "store/Sealing.h"
#include "store/engine/Statements.h"
#include "store/engine/StoreConnection.h"

namespace kv {

using Kind = StoreStatus::Kind;

StoreOutcome<UserRecords::Match> UserRecords::FindSeen(const Record& seen, SealedBlocks* blocks)
{
    Match match;
    // Counts every row with the seen ID. idIsOwn holds only when exactly one row has it.
    int sharingId = 0;
    std::optional<sealing::ValueSealer> sealer;
    if (const SecretKey* key = session_->DataKey())
        sealer.emplace(*key, User().name);
    QByteArray opened;
    const ScopedResult rows(connection_, connection_.Query(statements::RecordRows(User().name)));
    if (!connection_.LastStatus().ok())
        return connection_.LastStatus();
    for (; !connection_.AtEnd(rows); connection_.MoveNext(rows)) {
        if (connection_.ReadText(rows, kRowsId) != seen.id)
            continue;
        ++sharingId;
        Record stored;
        stored.id = seen.id;
        Record raw;
        raw.id = seen.id;
        bool opens = true;
        bool held = false;
        // A row counts as held only when blocks were given, the ID fits a block, and all of the
        // row's column texts are empty.
        if (blocks && BlockOf(seen.id.toUtf8())) {
            held = true;
            for (int f = 0; f < int(kRecordFieldCount); ++f)
                held = held && connection_.ReadText(rows, kRowsFirstField + f).isEmpty();
        }
        if (held) {
            const QByteArray id = seen.id.toUtf8();
            if (StoreStatus loaded = blocks->Load(*BlockOf(id)); !loaded.ok())
                return loaded;
            const HeldView* found = blocks->Find(id);
            // A held record that is missing from its block does not match, so its texts are not
            // read.
            opens = found != nullptr;
            for (int f = 0; f < int(kRecordFieldCount) && opens; ++f)
                stored.*kRecordFields[std::size_t(f)].text = QString::fromUtf8(found->texts[f]);
        }
        for (int f = 0; f < int(kRecordFieldCount) && opens && !held; ++f) {
            const RecordField& field = kRecordFields[std::size_t(f)];
            QString& text = stored.*field.text;
            text = connection_.ReadText(rows, kRowsFirstField + f);
            // raw keeps the column text exactly as stored, sealed or not. For a held row, raw's
            // texts stay empty, as the row's columns are.
            raw.*field.text = text;
            if (sealer) {
                // A value that does not open is not the record seen.
                opens = sealer->Open(field.sealedAs, stored.id.toUtf8(), text.toLatin1(), opened);
                text = opens ? QString::fromUtf8(opened) : QString();
                Wipe(opened);
            }
        }
        const bool same = opens && stored == seen;
        Wipe(stored);
        // match.row starts negative, so only the first matching row is taken. Later rows with the
        // same ID still add to sharingId.
        if (match.row < 0 && same) {
            match.stored = raw;
            match.held = held;
            match.row = connection_.ReadText(rows, kRowsRow).toLongLong();
            match.idIsOwn = connection_.ReadText(rows, kRowsIdKind) == QLatin1String("integer") &&
                            IsWholeNumber(seen.id);
        }
    }
    if (match.row < 0)
        return StoreStatus::Failure(Kind::Changed,
                                    QStringLiteral("the record was changed or deleted meanwhile"));
    match.idIsOwn = match.idIsOwn && sharingId == 1;
    return match;
}

} // namespace kv
