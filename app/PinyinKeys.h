#pragma once

#include <QString>

namespace kv {

// The pinyin keys of a text, for finding Chinese names by Latin letters: the full key
// gives each Han character its syllable ("支付宝" -> "zhifubao") and the initials key
// its first letter ("zfb"); any other character gives itself, lower case, in both. Each
// Han character is read alone, as ICU's Han-Latin transliteration reads it (one reading
// a character), and the reading is kept for the next time the character comes.
struct PinyinKeys
{
    QString full;
    QString initials;
};

// True when the text holds a Han character, the only case where keys add anything.
bool HasHan(const QString& text);
// The keys; both empty when the text holds no Han character. Main thread only.
PinyinKeys PinyinKeysOf(const QString& text);
// Starts making ICU's transliterator on a thread of its own (it takes a quarter of a
// second), so that it is ready when the first keys are needed. Safe to call again.
void PreparePinyin();
// True when a find text is one that pinyin keys can match: Latin letters (with digits,
// spaces or ASCII signs beside them), nothing else.
bool IsPinyinNeedle(const QString& needle);

} // namespace kv
