#pragma once

#include "TColor.h"

#include <cstdint>
#include <vector>

enum class TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum class TPenMode { pmCopy };
enum class TPenJoinStyle { pjsRound, pjsBevel, pjsMiter };
enum class TPenEndCap { pecRound, pecSquare, pecFlat };

// The pen a canvas draws outlines and lines with. Only solid and dotted
// styles and copy mode are drawn; the other settings are carried along so
// that Assign hands every one of them to the next state.
struct TPen {
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = TPenStyle::psSolid;
    TPenMode Mode = TPenMode::pmCopy;
    bool Cosmetic = true;
    TPenJoinStyle JoinStyle = TPenJoinStyle::pjsRound;
    TPenEndCap EndCap = TPenEndCap::pecRound;
    std::vector<std::uint32_t> Pattern;  // dash lengths; empty: the style's own

    void Assign(const TPen& source) { *this = source; }
    bool operator==(const TPen&) const = default;
};
