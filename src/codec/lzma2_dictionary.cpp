/*
 * Maps dictionary sizes to property bytes by searching the byte-to-size formula, so both
 * directions agree.
 */
#include "codec/lzma2_dictionary.h"

namespace velazip::codec {

uint64_t DictionarySizeFromProperty(uint8_t property) {
  if (property > kLargestDictionaryProperty) return 0;
  // The formula would give 2 << 31, one more than uint32_t holds.
  if (property == kLargestDictionaryProperty) return 0xFFFFFFFFu;
  return (uint64_t{2} + (property & 1u)) << (property / 2u + 11u);
}

uint8_t DictionaryPropertyByte(uint32_t dictionarySize) {
  for (uint8_t property = 0; property < kLargestDictionaryProperty; ++property) {
    // Sizes rise with the byte, so the first fit is the smallest: 5000 gives 1.
    if (dictionarySize <= DictionarySizeFromProperty(property)) return property;
  }
  return kLargestDictionaryProperty;
}

}  // namespace velazip::codec
