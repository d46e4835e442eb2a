#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// A text as pinyin find reads it, for finding Chinese names by Latin letters: one unit per
// character, a Han character standing for every Mandarin reading it has (HanReadings.h:
// 行 is both "xing" and "hang"), any other character for itself in lower case.
class PinyinText
{
public:
    // The text's units; none when it holds no Han character (pinyin adds nothing then).
    static PinyinText Of(const QString& text);
    // Another text after this one; a needle never matches across the two.
    void Append(const PinyinText& other);
    bool IsEmpty() const { return units_.empty(); }

    // Whether the needle (lower-case ASCII, see IsPinyinNeedle) matches a run of the
    // characters, each read by one of its readings on its own (the combinations are never
    // spelled out): as full pinyin, where the needle may begin and end inside a syllable
    // ("yinhang", "inhan" for 银行), or as initials, one letter a character ("yh",
    // "gsyh" for 工商银行). Other characters match themselves.
    bool Matches(std::string_view needle) const;

private:
    bool Initials(std::string_view needle) const;
    bool Full(std::string_view needle) const;

    // A Han character's set of readings by its number, or a character itself with
    // kLiteral set.
    std::vector<std::uint32_t> units_;
};

// True when the text holds a Han character, the only case where pinyin adds anything.
bool HasHan(const QString& text);
// Reads the table of readings ahead (a few milliseconds), so that the first find does not
// wait for it. Main thread only, as everything here.
void PreparePinyin();
// True when a find text is one that pinyin can match: Latin letters (with digits, spaces
// or ASCII signs beside them), nothing else.
bool IsPinyinNeedle(const QString& needle);

} // namespace kv
