#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/Types.h"

// ---- Text ------------------------------------------------------------------------------------------------

// Removes blanks and control characters (every byte up to " ") from both ends.
std::string TrimText(std::string_view text);
// The same without a copy: a view into the text.
std::string_view TrimView(std::string_view text);

// Upper case of a UTF-8 text for ASCII letters and the accented letters of Windows-1252 ("ção" -> "ÇÃO",
// "ÿ" -> "Ÿ"). Other characters, and bytes of ill-formed UTF-8, are kept as they are.
std::string UpperText(std::string_view text);

// Equality ignoring case, with the same folding as UpperText.
bool SameText(std::string_view a, std::string_view b);

// True for one plain address "local@domain": the local part of letters, digits, dots (not first, last or
// doubled) and !#$%&'*+/=?^_`{|}~-, at most 64 characters; the domain of labels of letters, digits and
// inner hyphens separated by dots; no blanks, commas, quotes or display names; at most 254 characters.
// Only ASCII: the server sends 7-bit mail.
bool IsValidEmailAddress(std::string_view address);

// Escapes every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") as %XX: URLs and form
// values.
std::string PercentEncode(std::string_view text);

// ---- Lists -----------------------------------------------------------------------------------------------

// Appends text; with unique set, nothing is appended when an entry equal ignoring case is present.
void AppendText(std::string_view text, TStringArray& list, bool unique);
// AppendText for every entry of source, in order. Source and target may be the same array.
void AppendTexts(const TStringArray& source, TStringArray& target, bool unique);
void AppendInteger(int32_t value, TIntegerArray& list);

std::string IfThenText(bool condition, std::string_view whenTrue, std::string_view whenFalse);

// ---- Key/value texts -------------------------------------------------------------------------------------

// Splits at the first "=" into an untrimmed key and value; true only when both are non-empty. Without "="
// both come back empty.
bool SplitKeyValue(std::string_view text, std::string& key, std::string& value);

// Index of the first line whose SplitKeyValue succeeds with a key equal (case-sensitive) to wantedKey, with
// that line's key and value; -1, with both empty, when there is none.
int IndexOfKey(const TStringArray& lines, std::string_view wantedKey, std::string& key, std::string& value);

// ---- Field splitter --------------------------------------------------------------------------------------

// 0 when the text is blank; otherwise the separators in the trimmed text, plus 1 unless it ends with one.
int CountFields(std::string_view text, char separator);

// Cuts the text at each separator, trims each piece and stores the pieces into fields[0], fields[1], ...
// The array keeps its size and entries past the last piece are left as they were. lastIndex is the highest
// index the caller lets the splitter write, and is capped at fields.size() - 1.
// Returns false, writing nothing, when fewer than CountFields(text, separator) entries may be written.
// A separator followed only by blanks ends the text, so "a, " gives the single piece "a", matching
// CountFields; two adjacent separators give an empty piece.
bool SplitFields(std::string_view text, TStringArray& fields, int lastIndex, char separator);

// Empties words and fills it with the blank-separated words of the text. A double-quoted stretch is one
// word without its quotes, and an opening quote also ends the word in front of it: abc"def ghi" gives abc
// and def ghi. An unterminated quote runs to the end. Words are trimmed and empty words dropped.
void SplitWords(std::string_view text, TStringArray& words);

// Splits at the first separator into the trimmed texts on each side; false, with both empty, when absent.
bool SplitAt(std::string_view text, char separator, std::string& left, std::string& right);

// Looks through the fields of text (cut at fieldSeparator) for the first whose key (before keySeparator)
// equals wantedKey ignoring case, and gives its trimmed value; false, with value empty, when none does.
bool FindKeyedValue(std::string_view text, char fieldSeparator, char keySeparator, std::string& value,
                    std::string_view wantedKey);

// ---- Numbers, dates and durations ------------------------------------------------------------------------

// Nearest integer, ties to the even one (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
int64_t RoundHalfEven(double value);

// "hh:mm", "1 dia e hh:mm" or "N dias e hh:mm" for a count of minutes; Portuguese in both languages.
std::string DurationText(int64_t minutes);

// The same date at 00:00:00.000 and at 23:59:59.000.
TDateTime StartOfDay(TDateTime value);
TDateTime EndOfDay(TDateTime value);

// Top of the row at index among generated editors: index * step + base + 8, and 18 more under a caption.
int LayoutTop(int index, int step, int base, bool withCaption);

// ---- Random ----------------------------------------------------------------------------------------------

// Fills the buffer from the kernel's CSPRNG; throws std::system_error when it cannot.
void FillRandomBytes(std::span<uint8_t> buffer);

// 10 letters drawn uniformly from "a" to "y" (never "z") from the CSPRNG.
std::string RandomPassword();
