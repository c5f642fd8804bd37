// The library's log formats that speak in its own terms, and the wording a
// person reads instead of each.
#pragma once

#include <span>

namespace velazip_cli {

// A library format and its plain wording, which takes the same arguments in
// the same order.
struct PlainWording {
  const char16_t* library;
  const char16_t* plain;
};

// The plain wording of a library format; the format itself when it has none
// (the trace, which only --debug shows, is passed on as the library words it).
const char16_t* PlainWordingFor(const char16_t* format);

// Every format with a plain wording, and every format passed on as it stands.
std::span<const PlainWording> PlainWordings();
std::span<const char16_t* const> FormatsPassedOnVerbatim();

}  // namespace velazip_cli
