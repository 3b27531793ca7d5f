// The graphic class for a picture file, chosen by the file's first bytes:
// never by its name or by what the server says it is.
#pragma once

#include <cstdint>
#include <memory>
#include <cstddef>

#include "platform/gui/Graphics.h"

// An empty graphic for the picture whose file starts with the Size bytes at
// Bytes (a dozen are enough): PNG, GIF and WebP by their signatures, JPEG for
// everything else, so bytes of no known kind get libjpeg's own account of
// what is wrong with them.
std::unique_ptr<TGraphic> NewGraphicFor(const uint8_t* Bytes, size_t Size);
