// A graph record of words over start..end with the value range top..bottom.
#pragma once

#include "parlix/displays/graphinfo.h"

inline TGraphInfo WordWindow(int32_t start, int32_t end, double top, double bottom) {
    TGraphInfo gi;
    gi.lStAddr = start;
    gi.lFnAddr = end;
    gi.dYTop = top;
    gi.dYBot = bottom;
    return gi;
}
