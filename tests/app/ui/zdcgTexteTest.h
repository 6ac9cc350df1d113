// Texts of the window tests: the sources hold French captions as UTF-8.
#pragma once

#include <QString>
#include <string>

inline QString Tx(const char* aTexte) { return QString::fromUtf8(aTexte); }
inline std::u16string U(const char* aTexte) { return QString::fromUtf8(aTexte).toStdU16String(); }
