#pragma once

// The model under ListView: rows of texts kept compactly. A row is its cells one after
// the other in one growing block of text, each as its length (7 bits a byte) and its
// UTF-8 bytes; the row is found through its offset in the block. Display strings are
// made only when the view asks for a cell. Internal to app/.

#include <QAbstractTableModel>
#include <QByteArrayView>
#include <QStringList>

#include <algorithm>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <span>

namespace kv {

// A growable array of plain values on malloc. It may hold decrypted text, so no copy of it
// is ever left behind: growing moves the values to a new block and zeroes the old one
// before it is freed (realloc would free a moved block as it stands), and the block is
// zeroed when it is given back.
template <typename T> class PlainBuffer
{
public:
    PlainBuffer() = default;
    ~PlainBuffer() { Release(); }
    PlainBuffer(const PlainBuffer&) = delete;
    PlainBuffer& operator=(const PlainBuffer&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }

    // Makes room for `count` more values at the end and returns where they go.
    T* Grow(std::size_t count)
    {
        if (size_ + count > capacity_) {
            std::size_t capacity = capacity_ ? capacity_ * 2 : 256;
            while (capacity < size_ + count)
                capacity *= 2;
            MoveTo(capacity);
        }
        T* at = data_ + size_;
        size_ += count;
        touched_ = std::max(touched_, size_);
        return at;
    }
    // Room for `count` values in all, in a block of exactly that many: a block reserved
    // ahead of a large listing is never moved, and the part never written takes no memory.
    void Reserve(std::size_t count)
    {
        if (count > capacity_)
            MoveTo(count);
    }
    void Resize(std::size_t size) { size_ = size; }
    // Gives the block back, zeroed first (as far as it was ever written).
    void Release()
    {
        if (data_)
            explicit_bzero(data_, touched_ * sizeof(T));
        std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = touched_ = 0;
    }

private:
    void MoveTo(std::size_t capacity)
    {
        T* moved = static_cast<T*>(std::malloc(capacity * sizeof(T)));
        if (!moved)
            throw std::bad_alloc();
        if (data_) {
            std::memcpy(moved, data_, size_ * sizeof(T));
            explicit_bzero(data_, touched_ * sizeof(T));
            std::free(data_);
        }
        data_ = moved;
        capacity_ = capacity;
        touched_ = size_;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t touched_ = 0; // values ever written, the most there is to zero
};

class ListModel : public QAbstractTableModel
{
public:
    ListModel(QObject* parent, const QStringList& headers);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A row at the position whose first cell is the text, the other cells empty.
    void Insert(int position, const QString& firstCell);
    void Set(int row, int column, const QString& text);
    QString Cell(int row, int column) const;
    void Clear();
    // A masked column shows the same mask for every row; Cell still gives the text.
    void SetMasked(int column, bool masked);
    // The columns whose cells show their whole text as a tooltip.
    void SetToolTipColumns(const QList<int>& columns) { toolTipColumns_ = columns; }

    // Rows added at the end that the view does not see yet: a missing cell is empty,
    // extra cells are ignored. Publish shows every pending row in one insertion; Drop
    // forgets them.
    void AddPending(std::span<const QByteArrayView> cells);
    // Room ahead for about `rows` more rows of `bytes` of text in all.
    void ReservePending(std::size_t rows, std::size_t bytes);
    void PublishPending();
    void DropPending();

    // The block the rows' texts are kept in, for checks that it is wiped.
    QByteArrayView TextBlock() const { return {text_.data(), qsizetype(text_.size())}; }

private:
    // Appends the row to the block and returns its offset.
    // Cells past `count` are empty, cells past the columns ignored.
    std::uint32_t Store(const QByteArrayView* cells, std::size_t count);
    QByteArrayView CellBytes(int row, int column) const;

    QStringList headers_;
    QList<int> toolTipColumns_;
    int columns_;
    int rows_ = 0;                     // rows the view knows of
    std::uint32_t masked_ = 0;         // one bit a column
    PlainBuffer<std::uint32_t> rowAt_; // offset of each row, the pending rows last
    PlainBuffer<char> text_;
};

} // namespace kv
