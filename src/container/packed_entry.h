// Layout of a packed entry, shared by the packed writer and reader.
//
// A file entry is stored (method 0); its data is the LZMA2 encoder's output
// (dictionary property byte, then the chunk stream) and its local extra field
// is the file's size as decimal ASCII followed by one NUL, with no tagged
// blocks. A folder entry is the relative folder path ending in '/', with no
// data and no extra field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velazip {

// The size text: decimal digits, no sign, no leading zeros ("0" for 0).
std::string SizeText(uint64_t size);
// The local extra field of a file entry: the size text and its NUL.
std::string SizeExtraField(uint64_t size);

// Reads the stated size from a local extra field: text up to the first NUL (or
// the field's end), read in the manner of atoi (leading white space, an
// optional sign, digits up to the first other character; no digits reads as
// 0). Negative sizes and sizes that do not fit 63 bits give nothing.
std::optional<uint64_t> ParseSizeExtraField(std::string_view field);

// True when the text up to the first NUL (or the field's end) is exactly
// the size text of that size, as the writer makes it: no checksum covers
// the field, so any other spelling is damage.
bool IsSizeTextOf(std::string_view field, uint64_t size);

// True when an entry's local extra field and first stored byte carry a
// packed file entry's signature (the entry being stored): the field is a
// size text and its NUL, as the packed reader reads one (leading blanks and a
// sign allowed, at least one digit, then printable text only; never the
// tagged blocks of other writers, though whole tagged blocks may follow the
// NUL, as the zip layer's Zip64 block does), and the byte is a dictionary
// property (0 to 40).
bool HasPackedSignature(std::string_view localExtraField, int firstStoredByte);
// The first half of it: the field is a size text and its NUL.
bool IsSizeTextField(std::string_view localExtraField);

// The entry name of a folder: its relative path with one trailing '/'.
std::string FolderEntryName(const std::string& relativePath);

}  // namespace velazip
