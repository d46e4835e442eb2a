/*
 * Turns text into units for matching Latin-letter needles against Chinese names: a Han character
 * found in the readings table becomes the number of a shared set of syllables, any other character
 * its own lower-cased code with the high bit set. The table is built once, on first use, from the
 * entries of HanReadings.h. Matches tries one initial per unit over each window of units, then
 * full pinyin by a memoized recursion over unit and needle position.
 */
#include "PinyinKeys.h"

#include "HanReadings.h"

#include <QHash>

#include <algorithm>

namespace kv {
namespace {

// The high bit tells a literal character from a set number; kBetween, placed by Append, is never
// read as text.
constexpr std::uint32_t kLiteral = 0x80000000u;
// Ends one text and begins the next: matches nothing.
constexpr std::uint32_t kBetween = kLiteral | 0x1u;

// One set of readings, shared by the characters that read alike.
struct Readings
{
    std::vector<std::string> syllables; // the usual one first
    std::string initials;               // their first letters, each once
};

struct Table
{
    std::vector<Readings> sets;
    QHash<char32_t, std::uint32_t> setOf;
};

const Table& ReadingsTable()
{
    static const Table table = [] {
        Table made;
        QHash<QByteArray, std::uint32_t> known;
        made.setOf.reserve(qsizetype(hanreadings::kEntryCount));
        for (std::size_t i = 0; i < hanreadings::kEntryCount; ++i) {
            const hanreadings::Entry& entry = hanreadings::kEntries[i];
            const QByteArray text(entry.readings);
            // Entries with the same readings text share one set, so setOf maps many characters to
            // one index.
            auto found = known.constFind(text);
            if (found == known.cend()) {
                Readings set;
                for (const QByteArray& syllable : text.split(' ')) {
                    set.syllables.push_back(syllable.toStdString());
                    // Syllables are separated by single spaces; for "xing hang" the initials come
                    // out as "xh".
                    if (set.initials.find(syllable.front()) == std::string::npos)
                        set.initials += syllable.front();
                }
                made.sets.push_back(std::move(set));
                found = known.insert(text, std::uint32_t(made.sets.size() - 1));
            }
            made.setOf.insert(entry.code, *found);
        }
        return made;
    }();
    return table;
}

bool IsHan(char32_t c)
{
    // Code points below 0x2e80 are rejected without a script lookup.
    return c >= 0x2e80 && QChar::script(c) == QChar::Script_Han;
}

// The one-letter texts a literal ASCII character is matched by.
constexpr char kAscii[] = "\0\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                          "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f"
                          " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
                          "`abcdefghijklmnopqrstuvwxyz{|}~\x7f";
// 128 entries plus the closing null, so kAscii + c is the one-character text of c for every c
// below 0x80.
static_assert(sizeof(kAscii) == 129);

// Calls `each` with every text the unit is read as, until it returns true.
template <class Each> bool AnyReading(std::uint32_t unit, const Table& table, Each each)
{
    if (unit & kLiteral) {
        const std::uint32_t c = unit & ~kLiteral;
        // A literal at or above 0x80 has no reading here and fails the full match.
        return unit != kBetween && c < 0x80 && each(std::string_view(kAscii + c, 1));
    }
    for (const std::string& syllable : table.sets[unit].syllables)
        if (each(std::string_view(syllable)))
            return true;
    return false;
}

} // namespace

PinyinText PinyinText::Of(const QString& text)
{
    PinyinText made;
    if (!HasHan(text))
        return made;
    const Table& table = ReadingsTable();
    for (const char32_t c : text.toUcs4()) {
        // A Han character the table lacks stays a literal and matches only itself.
        const auto found = IsHan(c) ? table.setOf.constFind(c) : table.setOf.cend();
        if (found != table.setOf.cend())
            made.units_.push_back(*found);
        else
            made.units_.push_back(kLiteral | std::uint32_t(QChar::toLower(c)));
    }
    return made;
}

void PinyinText::Append(const PinyinText& other)
{
    if (other.IsEmpty())
        return;
    // No separator before the first part, so appending to an empty text copies the other.
    if (!IsEmpty())
        units_.push_back(kBetween);
    units_.insert(units_.end(), other.units_.cbegin(), other.units_.cend());
}

bool PinyinText::Matches(std::string_view needle) const
{
    return !needle.empty() && !units_.empty() && (Initials(needle) || Full(needle));
}

bool PinyinText::Initials(std::string_view needle) const
{
    const Table& table = ReadingsTable();
    const auto initial = [&table](std::uint32_t unit, char letter) {
        if (unit & kLiteral)
            return unit != kBetween && (unit & ~kLiteral) == std::uint32_t(std::uint8_t(letter));
        return table.sets[unit].initials.find(letter) != std::string::npos;
    };
    // Each start takes exactly needle.size() units, one letter per unit; units with initials "y"
    // and "xh" match "yh" at start 0.
    for (std::size_t start = 0; start + needle.size() <= units_.size(); ++start) {
        std::size_t i = 0;
        while (i < needle.size() && initial(units_[start + i], needle[i]))
            ++i;
        if (i == needle.size())
            return true;
    }
    return false;
}

bool PinyinText::Full(std::string_view needle) const
{
    const Table& table = ReadingsTable();
    const std::size_t n = units_.size();
    const std::size_t m = needle.size();
    // Whether the needle from `at` on is read by the units from `unit` on, each whole but
    // the last; each pair is worked out once.
    static std::vector<std::uint8_t> known; // 0: not yet, 1: no, 2: yes
    // The memo is static and reset to (n+1)(m+1) zeros on each call, which is why only one thread
    // may use it.
    known.assign((n + 1) * (m + 1), 0);
    const auto rest = [&](auto& self, std::size_t unit, std::size_t at) -> bool {
        if (at == m)
            return true;
        if (unit == n)
            return false;
        std::uint8_t& answer = known[unit * (m + 1) + at];
        if (answer == 0) {
            const std::string_view left = needle.substr(at);
            answer = AnyReading(units_[unit], table,
                                [&](std::string_view reading) {
                                    // If the rest of the needle fits in the reading it may stop
                                    // inside it; otherwise the whole reading must be used up and
                                    // the next unit continues.
                                    return left.size() <= reading.size()
                                               ? reading.substr(0, left.size()) == left
                                               : left.substr(0, reading.size()) == reading &&
                                                     self(self, unit + 1, at + reading.size());
                                })
                         ? 2
                         : 1;
        }
        return answer == 2;
    };
    for (std::size_t start = 0; start < n; ++start) {
        // The first character may be matched by the end of its reading.
        const bool found = AnyReading(units_[start], table, [&](std::string_view reading) {
            for (std::size_t from = 0; from < reading.size(); ++from) {
                const std::string_view end = reading.substr(from);
                // An end at least as long as the needle holds it whole within one reading.
                if (end.size() >= m
                        ? end.substr(0, m) == needle
                        : needle.substr(0, end.size()) == end && rest(rest, start + 1, end.size()))
                    return true;
            }
            return false;
        });
        if (found)
            return true;
    }
    return false;
}

void PreparePinyin()
{
    ReadingsTable();
}

bool HasHan(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.unicode() < 0x2e80)
            continue;
        char32_t c = unit.unicode();
        // A surrogate pair is joined into one code point before the test.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(unit, text.at(i + 1));
        if (IsHan(c))
            return true;
    }
    return false;
}

bool IsPinyinNeedle(const QString& needle)
{
    bool letter = false;
    for (const QChar c : needle) {
        if (c.unicode() >= 0x80)
            return false;
        // OR-ing 0x20 lowers only the ASCII capitals: 'G' becomes 'g', and no non-letter below
        // 0x80 lands in a to z.
        const char16_t folded = c.unicode() | 0x20;
        letter = letter || (folded >= u'a' && folded <= u'z');
    }
    // A needle of digits and signs alone gives false: at least one letter is needed.
    return letter;
}

} // namespace kv
