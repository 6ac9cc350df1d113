// The colours of the application's colour levels, in one place: the grids'
// two scales (direct and reversed), the colours of the référentiel report
// and the colours of the Word report, with the level names and the 13 x 13
// level images shown in the pick lists.
//
// A level is 0 to 3; a NULL level (std::nullopt) or any other value has no
// colour of its own: the functions answer std::nullopt and the caller keeps
// its normal colour. Nothing here guesses a colour for an unknown level.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

#include <optional>

// The two scales of the grids. Direct: 0 is bad (red), 3 good (dark green);
// reversed: the same colours from the other end.
enum class TzdcgScale { Direct, Reversed };

// The grids' background colour of a level on a scale.
std::optional<QColor> zdcgLevelColour(TzdcgScale scale, std::optional<int> level);

// The colour cell of the référentiel report ("Rouge" (202, 0, 0) ... "Vert").
std::optional<QColor> zdcgReportLevelColour(std::optional<int> level);

// The name of a level as the pick lists and the report show it: "Rouge",
// "Orange", "Vert clair", "Vert"; empty for NULL or an unknown level.
QString zdcgLevelName(std::optional<int> level);

// The Word report's shading of a level. The palette is "RV" (red to green)
// or anything else, which reads as "VR" (green to red).
std::optional<QColor> zdcgWordLevelColour(const QString& palette, std::optional<int> level);

// The Word report's colour as hexadecimal "RRGGBB", the form a .docx cell
// shading takes; empty when the level has no colour.
QString zdcgWordLevelHex(const QString& palette, std::optional<int> level);

// The 13 x 13 image of a level's position in an image list: lmg13_RV (direct)
// holds "Rouge", "Orange", "Vert clair", "Vert fonçé"; lmg13_VR the same in
// reverse order. Index i is drawn in the scale's colour of level i; a null
// image for an index outside 0 to 3.
QImage zdcgLevelImage(TzdcgScale scale, int index);
QIcon zdcgLevelIcon(TzdcgScale scale, int index);

inline constexpr int kzdcgLevelImageSize = 13;
inline constexpr int kzdcgLevelCount = 4;
