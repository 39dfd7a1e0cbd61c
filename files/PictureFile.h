#pragma once

#include "TBitmap.h"

#include <string>

// Reading and writing pictures as BMP files.

// Loads the file: one copy of its bytes, of which the picture's pixels are
// decoded where they are looked at. Whatever the headers (or a run-length
// stream) make invalid is found here, before the picture changes, so on any
// error (a BmpError for the content, a FileError from the file system,
// std::bad_alloc where the file does not fit in memory) the picture is as
// it was. The pen and brush are kept. The corner `shownWidth` x
// `shownHeight` that is shown first is read and decoded here too, so that a
// file whose shown part cannot be read changes nothing either; the rest is
// read when it is looked at, or behind, and a failure there is the opened
// picture's to tell.
void LoadFromFile(TBitmap& picture, const std::string& fileName, int shownWidth = 0, int shownHeight = 0);

// Writes the picture as a 24-bit BMP file, or, while it has not been drawn
// on since it was loaded, as the very bytes it was loaded from. An existing
// file is replaced only once the new one is whole; a file being copied for
// an opened picture is given back first, so the save never waits on it.
void SaveToFile(const TBitmap& picture, const std::string& fileName);
