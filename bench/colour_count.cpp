// Counts the pixels of some colours in a rectangle of the X server's
// screen, as it shows now. bench/throttled-open uses it to check from
// outside that no byte another program wrote into an opened file shows in
// the picture: that program writes a colour the picture does not have.
//
//   colour_count X Y WIDTH HEIGHT RRGGBB...
//
// The rectangle is in root window coordinates and is cut to the screen.
// Prints "RRGGBB COUNT" for each colour, then "pixels TOTAL".
#include "ScreenRows.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: colour_count X Y WIDTH HEIGHT RRGGBB...\n");
        return 2;
    }
    std::vector<unsigned long> colours;
    for (int arg = 5; arg < argc; ++arg)
        colours.push_back(std::strtoul(argv[arg], nullptr, 16));
    std::vector<long long> counts(colours.size());
    long long total = 0;
    const int status = readScreenRows(
        "colour_count", argv + 1, [](int, int) {},
        [&](const std::vector<unsigned long>& pixels) {
            for (const unsigned long pixel : pixels) {
                for (std::size_t index = 0; index < colours.size(); ++index)
                    counts[index] += pixel == colours[index];
            }
            total += (long long)pixels.size();
        });
    if (status != 0)
        return status;
    for (std::size_t index = 0; index < colours.size(); ++index)
        std::printf("%06lx %lld\n", colours[index], counts[index]);
    std::printf("pixels %lld\n", total);
    return 0;
}
