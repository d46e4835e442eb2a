/*
 * Keeps every row's cells in one byte block, each cell as a 7-bits-a-byte length then its UTF-8
 * bytes, with a table of row offsets into the block. The view sees rows_ rows; rows appended by
 * AddPending lie beyond it in the offset table until PublishPending announces them in one
 * insertion or DropPending cuts the table back. Changed cells rewrite their whole row at the
 * block's end, and only Clear gives the block back. Display strings are decoded per request, with
 * masked columns and newlines replaced for showing.
 */
#include "ListModel.h"
#include "ListView.h"

#include <QTextDocument>

#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace kv {

ListModel::ListModel(QObject* parent, const QStringList& headers)
    : QAbstractTableModel(parent), headers_(headers), columns_(int(headers.size()))
{
}

int ListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : rows_;
}

int ListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columns_;
}

QString ShownOnOneLine(QString text)
{
    // CRLF is replaced before the single characters so that it becomes one mark, not two: "a\r\nb"
    // shows as "a⏎b".
    if (text.contains(u'\n') || text.contains(u'\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("⏎"));
        text.replace(u'\n', u'⏎');
        text.replace(u'\r', u'⏎');
    }
    return text;
}

QVariant ListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // Only the first 32 columns can be masked, the width of masked_; the bound also keeps the
    // shift within range.
    const bool masked = index.column() < 32 && (masked_ >> index.column()) & 1u;
    if (role == Qt::DisplayRole) {
        if (masked)
            return QStringLiteral("••••••••");
        return ShownOnOneLine(Cell(index.row(), index.column()));
    }
    if (role == Qt::ToolTipRole && !masked && toolTipColumns_.contains(index.column())) {
        // The whole text, breaks kept, never read as markup.
        const QString text = Cell(index.row(), index.column());
        // An empty cell gives no tooltip at all.
        if (text.isEmpty())
            return {};
        return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
    }
    return {};
}

void ListModel::SetMasked(int column, bool masked)
{
    if (column < 0 || column >= columns_ || column >= 32)
        return;
    // Example: column 3 is bit 8; masking it when masked_ is 1 gives 9, and asking again changes
    // nothing and emits nothing.
    const std::uint32_t bit = 1u << column;
    const std::uint32_t now = masked ? (masked_ | bit) : (masked_ & ~bit);
    if (now == masked_)
        return;
    masked_ = now;
    // With no rows there is no valid index range to report.
    if (rows_ > 0)
        emit dataChanged(index(0, column), index(rows_ - 1, column), {Qt::DisplayRole});
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < headers_.size())
        return headers_.at(section);
    return {};
}

std::uint32_t ListModel::Store(const QByteArrayView* cells, std::size_t count)
{
    std::size_t bytes = 0;
    for (int column = 0; column < columns_; ++column) {
        const std::size_t length =
            std::size_t(column) < count ? std::size_t(cells[column].size()) : 0;
        // Each cell takes its bytes, one length byte, and one more for every further 7 bits the
        // length needs: a length of 200 takes 200 + 1 + 1 = 202 bytes.
        bytes += length + 1 + (length >= 0x80) + (length >= 0x4000) + (length >= 0x200000) +
                 (length >= 0x10000000);
    }
    const std::size_t offset = text_.size();
    // Offsets into the block are 32-bit, so the row must end within that range.
    if (offset + bytes > std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc(); // 4 GiB of text in one list
    char* at = text_.Grow(bytes);
    for (int column = 0; column < columns_; ++column) {
        std::size_t length = std::size_t(column) < count ? std::size_t(cells[column].size()) : 0;
        const char* from = length ? cells[column].data() : nullptr;
        const std::size_t copied = length;
        // Low 7 bits first, the high bit marking that more follow. Example: 200 is written as 0xC8
        // then 0x01.
        for (; length >= 0x80; length >>= 7)
            *at++ = char(0x80 | (length & 0x7f));
        *at++ = char(length);
        if (copied)
            std::memcpy(at, from, copied);
        at += copied;
    }
    return std::uint32_t(offset);
}

QByteArrayView ListModel::CellBytes(int row, int column) const
{
    // The offset table covers pending rows too. The column must be below the stored column count,
    // as nothing else ends the scan.
    const auto* at =
        reinterpret_cast<const unsigned char*>(text_.data() + rowAt_.data()[std::size_t(row)]);
    for (int c = 0;; ++c) {
        std::size_t length = 0;
        for (int shift = 0;; shift += 7) {
            const unsigned char byte = *at++;
            // Decoding reverses Store: 0xC8 then 0x01 gives 0x48 | (1 << 7) = 200.
            length |= std::size_t(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                break;
        }
        if (c == column)
            return QByteArrayView(reinterpret_cast<const char*>(at), qsizetype(length));
        at += length;
    }
}

QString ListModel::Cell(int row, int column) const
{
    return QString::fromUtf8(CellBytes(row, column));
}

void ListModel::Insert(int position, const QString& firstCell)
{
    const QByteArray first = firstCell.toUtf8();
    const QByteArrayView view(first);
    // The text is stored before the offset table is touched; Store may throw, and the table is
    // then left unchanged.
    const std::uint32_t offset = Store(&view, 1);
    const std::size_t after = rowAt_.size() - std::size_t(position);
    rowAt_.Grow(1);
    std::uint32_t* rows = rowAt_.data();
    // Later offsets, pending rows included, move up one place to open the slot at position, which
    // must lie within 0 to the table's size.
    std::memmove(rows + position + 1, rows + position, after * sizeof(std::uint32_t));
    rows[position] = offset;
    beginInsertRows({}, position, position);
    ++rows_;
    endInsertRows();
}

void ListModel::Set(int row, int column, const QString& text)
{
    // The row is written anew at the end of the block; its old bytes stay there unused
    // until the list is emptied: cells are set rarely, and every refill starts afresh.
    std::vector<QByteArray> cells;
    cells.reserve(std::size_t(columns_));
    for (int c = 0; c < columns_; ++c)
        cells.push_back(c == column ? text.toUtf8() : CellBytes(row, c).toByteArray());
    const std::vector<QByteArrayView> views(cells.begin(), cells.end());
    rowAt_.data()[std::size_t(row)] = Store(views.data(), views.size());
    const QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
}

void ListModel::Clear()
{
    // The reset lets the view forget every row before the block is zeroed and freed.
    beginResetModel();
    rows_ = 0;
    rowAt_.Release();
    text_.Release();
    endResetModel();
}

void ListModel::AddPending(std::span<const QByteArrayView> cells)
{
    // Only the offset table grows here; rows_ is untouched, so the view does not see the row yet.
    const std::uint32_t offset = Store(cells.data(), cells.size());
    *rowAt_.Grow(1) = offset;
}

void ListModel::ReservePending(std::size_t rows, std::size_t bytes)
{
    // The counts are added to what is already held, so Reserve asks for an exact block that
    // further appends fill without moving it.
    rowAt_.Reserve(rowAt_.size() + rows);
    text_.Reserve(text_.size() + bytes);
}

void ListModel::PublishPending()
{
    const int total = int(rowAt_.size());
    if (total == rows_)
        return;
    // Every pending row, rows_ to the end of the table, is announced as one range.
    beginInsertRows({}, rows_, total - 1);
    rows_ = total;
    endInsertRows();
}

// Cutting the table back to rows_ removes exactly the rows not yet published.
void ListModel::DropPending()
{
    // Text of dropped rows stays unused in the block until the list is emptied.
    rowAt_.Resize(std::size_t(rows_));
}

} // namespace kv
