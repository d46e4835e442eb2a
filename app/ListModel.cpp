#include "ListModel.h"

#include <cstring>
#include <limits>
#include <new>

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

QVariant ListModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return Cell(index.row(), index.column());
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < headers_.size())
        return headers_.at(section);
    return {};
}

ListModel::Span ListModel::Store(QByteArrayView utf8)
{
    if (utf8.isEmpty())
        return {0, 0};
    const std::size_t offset = text_.size();
    if (offset + std::size_t(utf8.size()) > std::numeric_limits<std::uint32_t>::max())
        throw std::bad_alloc(); // 4 GiB of text in one list
    std::memcpy(text_.Grow(std::size_t(utf8.size())), utf8.data(), std::size_t(utf8.size()));
    return {std::uint32_t(offset), std::uint32_t(utf8.size())};
}

const ListModel::Span& ListModel::At(int row, int column) const
{
    return cells_.data()[std::size_t(row) * std::size_t(columns_) + std::size_t(column)];
}

QString ListModel::Cell(int row, int column) const
{
    const Span& span = At(row, column);
    return span.length ? QString::fromUtf8(text_.data() + span.offset, qsizetype(span.length))
                       : QString();
}

void ListModel::Insert(int position, const QString& firstCell)
{
    const Span first = Store(firstCell.toUtf8());
    const std::size_t width = std::size_t(columns_);
    const std::size_t at = std::size_t(position) * width;
    const std::size_t after = cells_.size() - at;
    cells_.Grow(width);
    Span* cells = cells_.data();
    std::memmove(cells + at + width, cells + at, after * sizeof(Span));
    for (std::size_t column = 0; column < width; ++column)
        cells[at + column] = column == 0 ? first : Span{0, 0};
    beginInsertRows({}, position, position);
    ++rows_;
    endInsertRows();
}

void ListModel::Set(int row, int column, const QString& text)
{
    // The old text stays in the block unused until the list is emptied: cells are set
    // rarely, and every refill starts a fresh block.
    const Span span = Store(text.toUtf8());
    cells_.data()[std::size_t(row) * std::size_t(columns_) + std::size_t(column)] = span;
    const QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
}

void ListModel::Clear()
{
    beginResetModel();
    rows_ = 0;
    cells_.Release();
    text_.Release();
    endResetModel();
}

void ListModel::AddPending(std::initializer_list<QByteArrayView> cells)
{
    Span* row = cells_.Grow(std::size_t(columns_));
    auto cell = cells.begin();
    for (int column = 0; column < columns_; ++column)
        row[column] = cell != cells.end() ? Store(*cell++) : Span{0, 0};
}

void ListModel::PublishPending()
{
    const int total = int(cells_.size() / std::size_t(columns_ ? columns_ : 1));
    if (columns_ == 0 || total == rows_)
        return;
    beginInsertRows({}, rows_, total - 1);
    rows_ = total;
    endInsertRows();
}

void ListModel::DropPending()
{
    // Text of dropped rows stays unused in the block until the list is emptied.
    cells_.Resize(std::size_t(rows_) * std::size_t(columns_));
}

} // namespace kv
