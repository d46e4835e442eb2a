/*
 * Loads fontconfig's configuration and caches ahead of the first text layout.
 */
#include "app/FontConfiguration.h"

#include <fontconfig/fontconfig.h>

namespace kv {

void LoadFontConfiguration()
{
    FcInit();
}

} // namespace kv
