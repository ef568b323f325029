#pragma once

#include <QByteArray>
#include <QString>

// Decodes ISO-2022-JP the way Windows does (code page 50221, ISO-2022-JP-MS),
// so that the carrier's emoji and the NEC/IBM extension characters survive:
//
//   ESC ( B  ASCII                      ESC ( J  JIS-Roman (0x5C yen, 0x7E overline)
//   ESC ( I  halfwidth katakana         SO / SI  halfwidth katakana in / out
//   ESC $ @, ESC $ B (also ESC $ ( @, ESC $ ( B)  JIS X 0208 with the windows-31j
//            extensions: row 0x2D NEC specials, rows 0x75..0x7E the private use
//            area U+E000..U+E3AB, where rows 0x79..0x7C first give the IBM
//            extension character windows-31j assigns to the code
//   ESC $ ( D  JIS X 0212, rows 0x75..0x7E the private use area U+E3AC..U+E757
//
// A text that ends outside ASCII is accepted. Undefined codes, broken pairs,
// unknown escapes and 8-bit bytes are errors: they come out as U+FFFD and
// *Ok (when given) is set to false. Never throws.
QString DecodeIso2022JpMs(const QByteArray &Bytes, bool *Ok = nullptr);
