#pragma once

#include <QString>

namespace kv {

// Qt's own texts (the edit boxes' context menus, standard dialog buttons) in Chinese:
// installs Qt's qtbase_zh_CN translation from the directory, Qt's translations folder
// when none is given. Always Chinese, whatever the machine's locale, since every other
// text of the program is Chinese. Only qtbase is loaded: it holds every text of Qt
// Widgets the program can show. Returns false, leaving Qt's English texts, when the file
// is missing or cannot be read. Called again for the same folder it keeps what it
// installed; for another folder it replaces it.
bool InstallToolkitTranslation(const QString& directory = QString());

// Removes the translation InstallToolkitTranslation installed, if any.
void RemoveToolkitTranslation();

} // namespace kv
