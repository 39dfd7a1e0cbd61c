#pragma once

#include "BmpReader.h"
#include "FileCopy.h"
#include "PixelSource.h"

#include <memory>
#include <optional>

// A BMP file's picture, decoded only where it is looked at, from the one
// copy of the file's bytes it keeps.
class BmpPicture final : public PixelSource {
public:
    // Reads the headers, unless `format` is what they were read as
    // already, and a run-length stream once through, so that whatever the
    // file makes invalid is found here: throws BmpError. An empty file is
    // an empty picture. What is read here is told to `progress`, which may
    // cancel it (FileCancelled).
    explicit BmpPicture(std::shared_ptr<const FileCopy> bytes, std::optional<BmpFormat> format = std::nullopt,
                        FileProgress* progress = nullptr);

    int width() const override;
    int height() const override;
    void decode(const PixelRegion& region, const PixelTarget& target) const override;
    std::uint64_t byteCount() const override;
    void forEachStretch(const std::function<void(std::uint64_t at, std::span<const std::uint8_t>)>& use) const override;
    void forEachStretch(const std::function<void(std::uint64_t at, std::span<const std::uint8_t>)>& use,
                        FileProgress* progress) const;

    bool ready(const PixelRegion& region) const override;
    // Has the bytes under `region` read now, telling `progress`: a decode
    // of it then waits on no disk.
    void readUnder(const PixelRegion& region, FileProgress* progress) const override;

    const FileCopy& bytes() const { return *m_bytes; }

private:
    std::shared_ptr<const FileCopy> m_bytes;
    std::optional<BmpReader> m_reader;
};
