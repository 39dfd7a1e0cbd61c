#pragma once

#include "FileProgress.h"
#include "LazyPicture.h"
#include "TBitmap.h"

#include <memory>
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
//
// What is read is told to `progress`, which may cancel the load between
// two reads: FileCancelled, and the picture is as it was.
void LoadFromFile(TBitmap& picture, const std::string& fileName, int shownWidth = 0, int shownHeight = 0,
                  FileProgress* progress = nullptr);

// LoadFromFile's reading alone: the opened picture, for a picture to be
// given later (assignOpened), on the thread that shows it. Touches no
// picture, so it may run on any thread.
std::unique_ptr<LazyPicture> OpenPicture(const std::string& fileName, int shownWidth, int shownHeight,
                                         FileProgress* progress = nullptr);

// Writes the picture as a 24-bit BMP file, or, while it has not been drawn
// on since it was loaded, as the very bytes it was loaded from. An existing
// file is replaced only once the new one is whole. Where the file is
// written in place, the copy still being made of it for the picture, or
// for `opened` (the opened picture's source, or null), gives the file back
// first, so the save never waits on it.
//
// What is read and written is told to `progress`, which may cancel the
// save between two writes, as long as the old file is still whole: the
// old file stays, and no new one is left. A save into the existing file
// itself runs to its end. The picture must not change meanwhile; it may
// be shown.
void SaveToFile(const TBitmap& picture, const std::string& fileName, FileProgress* progress = nullptr,
                const PixelSource* opened = nullptr);

// Whether the file is one a drag may bring for "Openen": decided as Open
// decides what it opens (a plain file, looked at before it is opened, so a
// pipe or a device never is, that starts as a BMP file does). One that
// starts so but is broken is still taken: Open tells what is wrong.
bool StartsAsPicture(const std::string& fileName);

// A small picture of the file for a glance at it, as "Openen" would open
// it, at most about `side` pixels across: every how-manyth row is read, so
// the bytes read stay few whatever the file's size. The file that `opened`
// (an opened picture's source, or null) was read from is not read again:
// its copy is used. Empty where the file is no picture Open takes, or too
// much to read for a glance. Throws only FileCancelled, where `progress`
// is cancelled.
PixelBuffer PreviewOfFile(const std::string& fileName, int side, const PixelSource* opened, FileProgress* progress);
