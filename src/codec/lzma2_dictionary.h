// The LZMA2 dictionary property byte, shared by the encoder that writes it in
// front of every stream and the decoder that reads it back. Byte p (0..39)
// stands for (2 + (p & 1)) << (p / 2 + 11) bytes: 4 KiB, 6 KiB, 8 KiB, 12 KiB
// and so on; byte 40 stands for 0xFFFFFFFF; bytes above 40 are invalid.
#pragma once

#include <cstdint>

namespace velazip::codec {

inline constexpr uint8_t kLargestDictionaryProperty = 40;

// The smallest property byte whose size holds dictionarySize (40 when no
// byte below 40 does). 16 MiB gives 24.
uint8_t DictionaryPropertyByte(uint32_t dictionarySize);

// The dictionary size a property byte stands for; 0 for bytes above 40.
uint64_t DictionarySizeFromProperty(uint8_t property);

}  // namespace velazip::codec
