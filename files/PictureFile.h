#pragma once

#include "TBitmap.h"

#include <string>

// Reading and writing pictures as BMP files.

// Loads the file: one copy of its bytes, of which the picture's pixels are
// decoded where they are looked at. Whatever the headers (or a run-length
// stream) make invalid is found here, before the picture changes, so on any
// error (a BmpError for the content, a FileError from the file system,
// std::bad_alloc where the file does not fit in memory) the picture is as
// it was. The pen and brush are kept.
void LoadFromFile(TBitmap& picture, const std::string& fileName);

// Writes the picture as a 24-bit BMP file, or, while it has not been drawn
// on since it was loaded, as the very bytes it was loaded from. An existing
// file is replaced only once the new one is whole.
void SaveToFile(const TBitmap& picture, const std::string& fileName);
