// Writes a rectangle of the X server's screen, as it shows now, to
// standard output: a line "WIDTH HEIGHT", then the rows top first, each
// pixel as red, green and blue bytes. bench/throttled-open compares what
// the window shows with the file it opened, pixel by pixel.
//
//   screen_rows X Y WIDTH HEIGHT
//
// The rectangle is in root window coordinates and is cut to the screen.
#include "ScreenRows.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: screen_rows X Y WIDTH HEIGHT\n");
        return 2;
    }
    std::vector<unsigned char> line;
    const int status = readScreenRows(
        "screen_rows", argv + 1,
        [&](int width, int height) {
            std::printf("%d %d\n", width, height);
            line.resize(std::size_t(width) * 3);
        },
        [&](const std::vector<unsigned long>& pixels) {
            for (std::size_t x = 0; x < pixels.size(); ++x) {
                line[3 * x] = (pixels[x] >> 16) & 0xff;
                line[3 * x + 1] = (pixels[x] >> 8) & 0xff;
                line[3 * x + 2] = pixels[x] & 0xff;
            }
            std::fwrite(line.data(), 1, line.size(), stdout);
        });
    return std::fflush(stdout) == 0 ? status : 1;
}
