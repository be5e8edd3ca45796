/*
 * Copies window placements and fonts field by field between the window layer's types and the setup
 * file's records, with one pair of functions for each. A field added to both types is lost on
 * saving or loading until both functions of its pair copy it.
 */
#include "parlix/records.h"

#include <algorithm>
#include <cwchar>

ResPlacement ToRecord(const ui::WindowPlacement& p) {
    ResPlacement r;
    r.length = p.length;
    r.flags = p.flags;
    r.showCmd = p.showCmd;
    r.minPosition = {p.minPosition.x, p.minPosition.y};
    r.maxPosition = {p.maxPosition.x, p.maxPosition.y};
    r.normalPosition = {p.normalPosition.left, p.normalPosition.top, p.normalPosition.right, p.normalPosition.bottom};
    return r;
}

ui::WindowPlacement FromRecord(const ResPlacement& r) {
    ui::WindowPlacement p;
    // The record's length is not taken over; p keeps the one a new WindowPlacement has.
    p.flags = r.flags;
    p.showCmd = r.showCmd;
    p.minPosition = {r.minPosition.x, r.minPosition.y};
    p.maxPosition = {r.maxPosition.x, r.maxPosition.y};
    p.normalPosition = {r.normalPosition.left, r.normalPosition.top, r.normalPosition.right, r.normalPosition.bottom};
    return p;
}

ResFont ToRecord(const ui::LogFont& f) {
    ResFont r;
    r.height = f.height;
    r.width = f.width;
    r.escapement = f.escapement;
    r.orientation = f.orientation;
    r.weight = f.weight;
    r.italic = f.italic;
    r.underline = f.underline;
    r.strikeOut = f.strikeOut;
    r.charSet = f.charSet;
    r.outPrecision = f.outPrecision;
    r.clipPrecision = f.clipPrecision;
    r.quality = f.quality;
    r.pitchAndFamily = f.pitchAndFamily;
    // Leaves room for the closing zero: an 11-character name fills indexes 0 to 10 and the zero
    // goes to 11, while a name too long for the record is cut.
    const size_t n = std::min<size_t>(f.faceName.size(), ui::LF_FACESIZE - 1);
    std::wmemcpy(r.faceName, f.faceName.data(), n);
    r.faceName[n] = L'\0';
    return r;
}

ui::LogFont FromRecord(const ResFont& r) {
    ui::LogFont f;
    f.height = r.height;
    f.width = r.width;
    f.escapement = r.escapement;
    f.orientation = r.orientation;
    f.weight = r.weight;
    f.italic = r.italic;
    f.underline = r.underline;
    f.strikeOut = r.strikeOut;
    f.charSet = r.charSet;
    f.outPrecision = r.outPrecision;
    f.clipPrecision = r.clipPrecision;
    f.quality = r.quality;
    f.pitchAndFamily = r.pitchAndFamily;
    // Reads up to the first zero, so the record's name must be terminated, as ToRecord leaves it.
    f.faceName = r.faceName;
    return f;
}
