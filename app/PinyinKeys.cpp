#include "PinyinKeys.h"

#include <QHash>
#include <QStringView>

#include <future>
#include <mutex>
#include <unicode/translit.h>
#include <unicode/unistr.h>

namespace kv {
namespace {

std::shared_future<icu::Transliterator*>& Maker()
{
    static std::shared_future<icu::Transliterator*> made;
    return made;
}

// Kept for the life of the process: ExitProgram ends it without running destructors
// anyway, and one torn down after ICU's own cleanup would crash. Null when ICU has no
// such transliteration; the keys then hold the characters themselves.
icu::Transliterator* Make()
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Transliterator* made = icu::Transliterator::createInstance("Han-Latin; Latin-ASCII; Lower",
                                                                    UTRANS_FORWARD, status);
    if (U_FAILURE(status)) {
        delete made;
        return nullptr;
    }
    return made;
}

icu::Transliterator* HanLatin()
{
    PreparePinyin();
    return Maker().get();
}

bool IsHan(char32_t c)
{
    return c >= 0x2e80 && QChar::script(c) == QChar::Script_Han;
}

// The syllable of one Han character as ICU reads it alone, in plain lower-case letters;
// the character itself when ICU has no reading for it.
const QString& Syllable(char32_t c)
{
    static QHash<char32_t, QString> known;
    const auto found = known.constFind(c);
    if (found != known.constEnd())
        return *found;
    QString syllable;
    if (icu::Transliterator* latin = HanLatin()) {
        icu::UnicodeString text{UChar32(c)};
        latin->transliterate(text);
        for (int32_t i = 0; i < text.length(); ++i) {
            const char16_t unit = text.charAt(i);
            if (unit >= u'a' && unit <= u'z')
                syllable += QChar(unit);
        }
    }
    if (syllable.isEmpty())
        syllable = QString::fromUcs4(&c, 1);
    return *known.insert(c, syllable);
}

} // namespace

void PreparePinyin()
{
    static std::once_flag once;
    std::call_once(once, [] { Maker() = std::async(std::launch::async, Make).share(); });
}

bool HasHan(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.unicode() < 0x2e80)
            continue;
        char32_t c = unit.unicode();
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            c = QChar::surrogateToUcs4(unit, text.at(i + 1));
        if (IsHan(c))
            return true;
    }
    return false;
}

PinyinKeys PinyinKeysOf(const QString& text)
{
    PinyinKeys keys;
    if (!HasHan(text))
        return keys;
    for (const char32_t c : text.toUcs4()) {
        if (IsHan(c)) {
            const QString& syllable = Syllable(c);
            keys.full += syllable;
            // A character without a reading stands for itself in both keys.
            if (syllable.front().unicode() < 0x80)
                keys.initials += syllable.front();
            else
                keys.initials += syllable;
        } else {
            const QString alone = QString::fromUcs4(&c, 1).toLower();
            keys.full += alone;
            keys.initials += alone;
        }
    }
    return keys;
}

bool IsPinyinNeedle(const QString& needle)
{
    bool letter = false;
    for (const QChar c : needle) {
        if (c.unicode() >= 0x80)
            return false;
        const char16_t folded = c.unicode() | 0x20;
        letter = letter || (folded >= u'a' && folded <= u'z');
    }
    return letter;
}

} // namespace kv
