#pragma once

#include "TBitmap.h"

#include <string>

// Reading and writing pictures as BMP files.

// Loads the whole file; only a wholly read file replaces the picture's
// pixels, so on any error (a BmpError for the content, a FileError from the
// file system) the picture is as it was. The pen and brush are kept.
void LoadFromFile(TBitmap& picture, const std::string& fileName);

// Writes the picture as a 24-bit BMP file, or, while it has not been drawn
// on since it was loaded, as the very bytes it was loaded from. An existing
// file is replaced only once the new one is whole.
void SaveToFile(const TBitmap& picture, const std::string& fileName);
