// The page's template, src/picture/page/map_page.html with its scripts joined in, as bytes;
// generated at build time.
#pragma once

#include <cstddef>

namespace tazmel {

extern const unsigned char kMapPageTemplate[];
extern const std::size_t kMapPageTemplateSize;

}  // namespace tazmel
