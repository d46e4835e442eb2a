#pragma once

namespace kv {

// Reads the system's font configuration and font caches (fontconfig) now, so that the
// first text the toolkit lays out finds them loaded instead of reading them itself. Meant
// for a thread of its own at start, beside the making of the application: fontconfig is
// thread-safe and the toolkit uses the same loaded configuration afterwards.
void LoadFontConfiguration();

} // namespace kv
