#pragma once

#include "LittleEndian.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

// Builds small BMP files field by field, so a test can get one field wrong.
struct BmpFixture {
    std::uint32_t headerSize = 40;
    std::int32_t width = 2;
    std::int32_t height = 2;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t colorsUsed = 0;
    std::vector<std::uint32_t> masks;    // written after a 40-byte header, or inside a longer one
    std::vector<std::uint32_t> palette;  // 0x00RRGGBB entries
    QByteArray pixels;                   // the pixel data as stored
    std::int64_t pixelOffset = -1;       // -1: right after the palette

    // A 24-bit picture in which every pixel differs from its neighbours,
    // so that a pixel read from the wrong place shows.
    static BmpFixture busy(int width, int height)
    {
        BmpFixture file;
        file.width = width;
        file.height = height;
        file.pixels.resize(qsizetype((width * 3 + 3) / 4 * 4) * height);
        for (qsizetype i = 0; i < file.pixels.size(); ++i)
            file.pixels[i] = char(i * 7 / 3 + i / 3600);
        return file;
    }

    QByteArray bytes() const
    {
        QByteArray info(int(headerSize), '\0');
        put32(info, 0, headerSize);
        put32(info, 4, std::uint32_t(width));
        put32(info, 8, std::uint32_t(height));
        put16(info, 12, planes);
        put16(info, 14, bitCount);
        if (headerSize >= 40) {
            put32(info, 16, compression);
            put32(info, 20, std::uint32_t(pixels.size()));
            put32(info, 32, colorsUsed);
        }
        QByteArray extra;
        for (std::size_t i = 0; i < masks.size(); ++i) {
            if (headerSize >= 40 + 4 * (i + 1))
                put32(info, int(40 + 4 * i), masks[i]);
            else
                extra.append(le32(masks[i]));
        }
        for (const std::uint32_t entry : palette)
            extra.append(le32(entry));
        const std::uint32_t offset = pixelOffset >= 0 ? std::uint32_t(pixelOffset)
                                                      : std::uint32_t(14 + info.size() + extra.size());
        QByteArray file("BM");
        file.append(le32(std::uint32_t(14 + info.size() + extra.size() + pixels.size())));
        file.append(le32(0));
        file.append(le32(offset));
        return file + info + extra + pixels;
    }

    // A file of 54 bytes, a header and no pixels, that claims to be a
    // 24-bit picture of width x height.
    static QByteArray headerOnly(std::int32_t width, std::int32_t height)
    {
        BmpFixture file;
        file.width = width;
        file.height = height;
        return file.bytes();
    }

    static QByteArray le32(std::uint32_t value)
    {
        QByteArray bytes(4, '\0');
        put32(bytes, 0, value);
        return bytes;
    }
    static void put16(QByteArray& bytes, int at, std::uint16_t value)
    {
        ::put16(reinterpret_cast<std::uint8_t*>(bytes.data()) + at, value);
    }
    static void put32(QByteArray& bytes, int at, std::uint32_t value)
    {
        ::put32(reinterpret_cast<std::uint8_t*>(bytes.data()) + at, value);
    }
};
