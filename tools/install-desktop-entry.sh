#!/usr/bin/env bash
# install-desktop-entry.sh RUN_DIR: puts Keyvora into the desktop's menu, starting the
# program of RUN_DIR: a desktop entry (keyvora.desktop) in the user's applications folder
# and the icon in the user's icon theme, both under $XDG_DATA_HOME (~/.local/share).
# The last run folder installed is the one the menu starts. A run folder whose name is
# not valid UTF-8 or holds a control character cannot be written into an entry, and one
# holding a % is written correctly (%%) but GLib's launcher then looks for a program of
# that name and finds none: such a folder gets no entry (an entry for an earlier folder is
# removed), and the message says why.
set -euo pipefail
cd "$(dirname "$0")/.."
run=${1:?usage: install-desktop-entry.sh RUN_DIR}
run=$(cd "$run" && pwd -P)
data=${XDG_DATA_HOME:-$HOME/.local/share}
applications=$data/applications
entry=$applications/keyvora.desktop

refuse() {
  rm -f "$entry"
  echo "run.sh: no desktop menu entry for $run: $1; start $run/keyvora instead" >&2
  exit 0
}
printf '%s' "$run" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1 ||
  refuse "its name is not valid UTF-8, which a desktop entry must be"
case $run in
*[[:cntrl:]]*) refuse "its name holds a control character, which a desktop entry cannot" ;;
*%*) refuse "its name holds a %, which the desktop's launcher cannot start" ;;
esac

# A string value escapes the backslash. Exec quotes the program's path as one argument:
# inside the double quotes ", \`, $ and \ take a backslash, and the string's own escaping
# comes on top of that.
string_value() {
  local value=${1//\\/\\\\}
  printf '%s' "$value"
}
program=$run/keyvora
quoted=${program//\\/\\\\}
quoted=${quoted//\"/\\\"}
quoted=${quoted//\`/\\\`}
quoted=${quoted//\$/\\\$}

mkdir -p "$applications" "$data/icons/hicolor/scalable/apps"
install -m 0644 data/keyvora.svg "$data/icons/hicolor/scalable/apps/keyvora.svg"
temporary=$(mktemp "$applications/.keyvora.desktop.XXXXXX")
cat >"$temporary" <<ENTRY
[Desktop Entry]
Type=Application
Version=1.4
Name=Keyvora
GenericName=Password Keeper
GenericName[zh_CN]=账号口令管理
Comment=Keeps each login user's account names and passwords in an encrypted store
Comment[zh_CN]=为每个登录用户保管账号和口令，数据加密保存
Icon=keyvora
Exec=$(string_value "\"$quoted\"")
Path=$(string_value "$run")
Terminal=false
Categories=Utility;
StartupWMClass=keyvora
ENTRY
chmod 0644 "$temporary"
mv -f "$temporary" "$entry"
